# Cross-compiles tolvaskern.exe for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# Use: cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# (scripts/test-windows adds -DTOLVASKERN_WIN_TEST_HOOKS=ON: the Wine suites need the test seams).
# Libraries come only from the MinGW sysroot and the stage folder that
# scripts/bootstrap-windows fills (TOLVASKERN_WIN_STAGE, default ~/.cache/tolvaskern-win/stage).
# The top-level CMakeLists.txt skips this file when it includes cmake/*.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVASKERN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVASKERN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVASKERN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVASKERN_MINGW_TRIPLE}-windres)

# The stage folder is read from the environment so try_compile projects see the same one.
if(DEFINED ENV{TOLVASKERN_WIN_STAGE})
  set(TOLVASKERN_WIN_STAGE "$ENV{TOLVASKERN_WIN_STAGE}")
else()
  set(TOLVASKERN_WIN_STAGE "$ENV{HOME}/.cache/tolvaskern-win/stage")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVASKERN_MINGW_TRIPLE} ${TOLVASKERN_WIN_STAGE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVASKERN_WIN_STAGE}/lib/pkgconfig:${TOLVASKERN_WIN_STAGE}/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 API level everywhere (dependencies too); UNICODE and NOMINMAX are set on the
# project's own targets only, since some dependencies break under a global UNICODE.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
# Static runtime: the exe imports only system DLLs, so Wine and Windows need nothing beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)

# Debian keeps the 64-bit loader in Wine's library folder, not on the PATH.
find_program(TOLVASKERN_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT TOLVASKERN_WINE64)
  find_program(TOLVASKERN_WINE64 NAMES wine64 wine)
endif()
if(TOLVASKERN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVASKERN_WINE64})
endif()
# Tests are listed when ctest runs (under Wine), not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
