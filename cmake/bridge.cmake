# The loopback HTTP bridge's server uses cpp-httplib; Debian ships it as a compiled library
# (found through pkg-config rather than a CMake package) that links OpenSSL and initialises it
# as it loads. So the server is a module of its own, "tolvaskern-http.so" beside the
# executables, opened only when a bridge starts (src/host/linux/http_server.cpp): --stdio and
# the tools never load httplib or OpenSSL.
add_library(tolvaskern_httplib INTERFACE)
if(httplib_FOUND)
  target_link_libraries(tolvaskern_httplib INTERFACE httplib::httplib)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(tolvaskern_httplib INTERFACE PkgConfig::HTTPLIB)
endif()

add_library(tolvaskern_http MODULE ${CMAKE_SOURCE_DIR}/src/host/http_server/httplib_server.cpp)
set_target_properties(tolvaskern_http PROPERTIES
  PREFIX "" OUTPUT_NAME tolvaskern-http LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tolvaskern_http PRIVATE ${CMAKE_SOURCE_DIR}/src)
# It stands alone: nothing of the program's own is left for the executable to supply.
target_link_options(tolvaskern_http PRIVATE -Wl,--no-undefined)
target_link_libraries(tolvaskern_http PRIVATE tolvaskern_httplib)
