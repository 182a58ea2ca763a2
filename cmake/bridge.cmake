# The loopback HTTP bridge uses cpp-httplib; Debian ships it as a compiled library found
# through pkg-config rather than a CMake package.
if(NOT httplib_FOUND)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(tolvaskern_core PUBLIC PkgConfig::HTTPLIB)
endif()
