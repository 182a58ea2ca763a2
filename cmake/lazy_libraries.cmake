# The C libraries (and ICU) opened on their first call (src/platform/linux/lazy_libraries.cpp) are found
# by the names the dynamic loader would have used: the sonames of the libraries found here.
function(tolvaskern_soname out library)
  get_filename_component(library "${library}" REALPATH)
  execute_process(COMMAND ${CMAKE_READELF} -d "${library}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  string(REGEX MATCH "Library soname: \\[([^]]+)\\]" found "${dynamic}")
  if(failed OR NOT found)
    message(FATAL_ERROR "cannot read the soname of ${library}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(tolvaskern_pkg_library out prefix name)
  foreach(library ${${prefix}_LINK_LIBRARIES})
    if(library MATCHES "/lib${name}\\.so$")
      set(${out} "${library}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "lib${name} not found in ${${prefix}_LINK_LIBRARIES}")
endfunction()

tolvaskern_soname(SONAME_ICUUC "${ICU_UC_LIBRARY}")
tolvaskern_soname(SONAME_SQLITE3 "${SQLite3_LIBRARY}")
tolvaskern_pkg_library(sodium_library SODIUM sodium)
tolvaskern_soname(SONAME_SODIUM "${sodium_library}")
tolvaskern_pkg_library(pcre2_library PCRE2 pcre2-8)
tolvaskern_soname(SONAME_PCRE2 "${pcre2_library}")
tolvaskern_pkg_library(brotlidec_library BROTLI brotlidec)
tolvaskern_soname(SONAME_BROTLIDEC "${brotlidec_library}")
tolvaskern_pkg_library(libxml2_library LIBXML2 xml2)
tolvaskern_soname(SONAME_LIBXML2 "${libxml2_library}")

set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/linux/lazy_libraries.cpp TARGET_DIRECTORY tolvaskern_core
  APPEND PROPERTY COMPILE_DEFINITIONS
  TOLVASKERN_SONAME_SQLITE3="${SONAME_SQLITE3}" TOLVASKERN_SONAME_SODIUM="${SONAME_SODIUM}"
  TOLVASKERN_SONAME_PCRE2="${SONAME_PCRE2}" TOLVASKERN_SONAME_BROTLIDEC="${SONAME_BROTLIDEC}"
  TOLVASKERN_SONAME_LIBXML2="${SONAME_LIBXML2}" TOLVASKERN_SONAME_ICUUC="${SONAME_ICUUC}")
