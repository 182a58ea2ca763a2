# The packaged tolvaskern.exe (scripts/package-windows sets TOLVASKERN_WIN_PACKAGE): a GUI-subsystem
# program with a version resource, an application manifest and an icon drawn from the interface's
# own logo. The test build
# leaves this out and stays a console program.
if(TOLVASKERN_WIN_TEST_HOOKS)
  message(FATAL_ERROR "A packaged tolvaskern.exe is built without test seams: TOLVASKERN_WIN_TEST_HOOKS must be OFF")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/src/host/plugins.h version_line REGEX "kAppVersion = \"")
string(REGEX REPLACE ".*\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\".*" "\\1.\\2.\\3" TOLVASKERN_VERSION "${version_line}")
string(REGEX REPLACE ".*\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\".*" "\\1,\\2,\\3,0" TOLVASKERN_VERSION_COMMAS "${version_line}")
file(STRINGS ${CMAKE_SOURCE_DIR}/src/host/plugins.h identifier_line REGEX "kAppIdentifier = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" TOLVASKERN_IDENTIFIER "${identifier_line}")

find_program(TOLVASKERN_RSVG_CONVERT rsvg-convert REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(TOLVASKERN_ICOTOOL icotool REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(icon_dir ${CMAKE_BINARY_DIR}/icon)
set(logo ${CMAKE_SOURCE_DIR}/frontend/public/logo.svg)
set(icon_pngs)
set(icon_commands)
# The sizes Explorer asks for; 256 is kept as PNG inside the icon, as Windows expects.
foreach(size 16 24 32 48 64 256)
  list(APPEND icon_pngs ${icon_dir}/logo-${size}.png)
  list(APPEND icon_commands COMMAND ${TOLVASKERN_RSVG_CONVERT} -w ${size} -h ${size} -o ${icon_dir}/logo-${size}.png ${logo})
endforeach()
list(REMOVE_AT icon_pngs -1)
add_custom_command(
  OUTPUT ${icon_dir}/tolvaskern.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  ${icon_commands}
  COMMAND ${TOLVASKERN_ICOTOOL} -c -o ${icon_dir}/tolvaskern.ico ${icon_pngs} -r ${icon_dir}/logo-256.png
  DEPENDS ${logo}
  COMMENT "Drawing the program icon from the interface's logo"
  VERBATIM)

if(NOT TOLVASKERN_PROGRAM_MARKER_NAME OR NOT TOLVASKERN_PROGRAM_MARKER_TEXT)
  message(FATAL_ERROR "A packaged tolvaskern.exe carries the setup's marker: TOLVASKERN_PROGRAM_MARKER_NAME and _TEXT must be set")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvaskern.manifest.in ${CMAKE_BINARY_DIR}/tolvaskern.exe.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvaskern.rc.in ${CMAKE_BINARY_DIR}/tolvaskern.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tolvaskern.rc PROPERTIES
  OBJECT_DEPENDS "${icon_dir}/tolvaskern.ico;${CMAKE_BINARY_DIR}/tolvaskern.exe.manifest")
target_sources(tolvaskern PRIVATE ${CMAKE_BINARY_DIR}/tolvaskern.rc)
# No console window when started from Explorer or the Start menu (src/host/win32/main.cpp).
target_link_options(tolvaskern PRIVATE -mwindows)
