# The Windows host (included by targets.cmake): the portable files of src/host/ plus its
# win32/ forms, the built interface embedded as on Linux, and tolvaskern.exe.

# The interface is built and embedded by the same steps as on Linux (cmake/frontend.cmake); its
# embedder, tools/embed_assets, is compiled for the build machine with its own compiler and
# libraries (the generated C++ is the same for both builds).
find_program(TOLVASKERN_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_SYSROOT_DIR --unset=PKG_CONFIG_PATH
          pkg-config --cflags --libs libbrotlienc libsodium fmt
  OUTPUT_VARIABLE EMBED_TOOL_FLAGS OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE EMBED_TOOL_FLAGS_RESULT)
if(NOT EMBED_TOOL_FLAGS_RESULT EQUAL 0)
  message(FATAL_ERROR "The asset embedder needs the build machine's Brotli, libsodium and fmt (scripts/bootstrap)")
endif()
separate_arguments(EMBED_TOOL_FLAGS UNIX_COMMAND "${EMBED_TOOL_FLAGS}")
set(EMBED_TOOL ${CMAKE_BINARY_DIR}/host-tools/embed_assets)
add_custom_command(
  OUTPUT ${EMBED_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${TOLVASKERN_HOST_CXX} -std=c++2b -O1 ${CMAKE_SOURCE_DIR}/tools/embed_assets/main.cpp -o ${EMBED_TOOL}
          ${EMBED_TOOL_FLAGS}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_assets/main.cpp
  COMMENT "Building the asset embedder for the build machine"
  VERBATIM)
include(${CMAKE_SOURCE_DIR}/cmake/frontend.cmake)
tolvaskern_embed_frontend(tolvaskern_core ${EMBED_TOOL})

file(GLOB_RECURSE WIN_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/*.cpp)
list(FILTER WIN_HOST_SOURCES EXCLUDE REGEX "/src/host/(window|linux)/")
list(FILTER WIN_HOST_SOURCES EXCLUDE REGEX "/src/host/win32/main\\.cpp$")
find_library(BROTLIDEC_STATIC NAMES brotlidec-static REQUIRED)
find_library(BROTLICOMMON_STATIC NAMES brotlicommon-static REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
target_sources(tolvaskern_core PRIVATE ${WIN_HOST_SOURCES})
target_include_directories(tolvaskern_core PUBLIC ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(tolvaskern_core PUBLIC ${BROTLIDEC_STATIC} ${BROTLICOMMON_STATIC} ws2_32 shell32 ole32)

add_executable(tolvaskern ${CMAKE_SOURCE_DIR}/src/host/win32/main.cpp)
target_link_libraries(tolvaskern PRIVATE tolvaskern_core)
option(TOLVASKERN_WIN_PACKAGE "Build tolvaskern.exe as it is packaged (scripts/package-windows)" OFF)
if(TOLVASKERN_WIN_PACKAGE)
  include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
endif()
