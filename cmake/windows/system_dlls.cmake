# The system DLLs the program imports that are not among Windows' known DLLs. Windows looks for
# such a DLL in the program's own folder first, so a copy run from a folder its user can write to
# (Downloads) would load a bcrypt.dll put beside it, with the program's rights. They are
# delay-loaded instead: nothing is loaded at start, and src/host/win32/main.cpp makes System32
# the only folder any later load searches before the first call into one of them.
#
# tolvaskern_delay_loaded(<target> <dll>...) links <target> with a delay-import library of each
# DLL in place of MinGW's ordinary import library; the libraries are made at configure time with
# dlltool from the exports MinGW's import library lists (they depend on the toolchain only).
set(TOLVASKERN_DELAY_LOADED_DLLS bcrypt crypt32 iphlpapi userenv winhttp)

function(tolvaskern_delay_loaded target)
  set(folder ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${folder})
  string(REGEX REPLACE "-gcc(-posix)?$" "-" tool_prefix "${CMAKE_C_COMPILER}")
  if(NOT tool_prefix MATCHES "-$")
    set(tool_prefix ${TOLVASKERN_MINGW_TRIPLE}-)
  endif()
  find_program(TOLVASKERN_DLLTOOL NAMES ${tool_prefix}dlltool ${TOLVASKERN_MINGW_TRIPLE}-dlltool REQUIRED)
  find_program(TOLVASKERN_NM NAMES ${tool_prefix}nm ${TOLVASKERN_MINGW_TRIPLE}-nm REQUIRED)
  foreach(dll IN LISTS ARGN)
    set(delay_library ${folder}/lib${dll}_delay.a)
    if(NOT EXISTS ${delay_library})
      find_file(import_library lib${dll}.a PATHS /usr/${TOLVASKERN_MINGW_TRIPLE}/lib NO_DEFAULT_PATH REQUIRED)
      execute_process(COMMAND ${TOLVASKERN_NM} ${import_library} OUTPUT_VARIABLE symbols RESULT_VARIABLE listed)
      if(NOT listed EQUAL 0)
        message(FATAL_ERROR "Cannot list the exports of ${import_library}")
      endif()
      # "0000000000000000 I __imp_BCryptGenRandom": one line per function the DLL exports.
      string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?]+" imports "${symbols}")
      list(TRANSFORM imports REPLACE "^I __imp_" "")
      list(REMOVE_DUPLICATES imports)
      list(JOIN imports "\n" exports)
      file(WRITE ${folder}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${TOLVASKERN_DLLTOOL} --input-def ${folder}/${dll}.def --dllname ${dll}.dll
                              --output-delaylib ${delay_library}
                      RESULT_VARIABLE made)
      if(NOT made EQUAL 0)
        message(FATAL_ERROR "dlltool could not make the delay-import library of ${dll}.dll")
      endif()
      unset(import_library CACHE)
    endif()
    target_link_libraries(${target} PUBLIC ${delay_library})
  endforeach()
endfunction()
