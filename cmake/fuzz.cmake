# Fuzz targets (fuzz/targets/<name>.cpp, each an LLVMFuzzerTestOneInput).
#
# fuzz_<name>: a replay program, run by ctest over the committed corpus fuzz/corpus/<name>
# (seeds and the regression cases of crashes found so far).
#
# fuzz_afl_<name> (not built by default; scripts/fuzz builds and runs them): the same target for
# AFL++'s afl-fuzz. The sources that read the outside bytes (FUZZ_SOURCES_<name>) are compiled
# again into it with AddressSanitizer, UndefinedBehaviorSanitizer and GCC's trace-pc coverage;
# their definitions take precedence over the library's plain copies, and the rest of the library
# links uninstrumented, so only a few files are built twice. Made only where AFL++ is installed.

set(FUZZ_SOURCES_json_reader src/support/json_reader.cpp src/data_dir/stored_json.cpp)
set(FUZZ_SOURCES_machine_profile src/platform/machine_profile.cpp src/support/json_reader.cpp)
set(FUZZ_SOURCES_recycle_info src/scanner/junk/recycle_bin.cpp src/support/text.cpp)
set(FUZZ_SOURCES_deep_junk_path src/scanner/junk/deep_junk_classifier.cpp)
set(FUZZ_SOURCES_process_output src/platform/linux/process_decoding.cpp src/support/text.cpp)
set(FUZZ_SOURCES_stdio_lines src/host/stdio.cpp src/support/json_reader.cpp)
set(FUZZ_SOURCES_reg_text src/platform/reg_file.cpp)
set(FUZZ_SOURCES_mft_record src/ntfs/mft_record.cpp src/support/text.cpp)
set(FUZZ_SOURCES_ntfs_volume src/ntfs/mft_volume.cpp src/ntfs/mft_record.cpp)

file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/targets/*.cpp)

find_file(AFL_DRIVER libAFLDriver.a PATHS /usr/lib/afl /usr/local/lib/afl NO_DEFAULT_PATH)
find_file(AFL_RUNTIME afl-compiler-rt.o PATHS /usr/lib/afl /usr/local/lib/afl NO_DEFAULT_PATH)
find_program(AFL_FUZZ afl-fuzz)
if(AFL_DRIVER AND AFL_RUNTIME AND AFL_FUZZ)
  add_library(fuzz_afl_coverage STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/fuzz/afl_coverage.c)
  add_custom_target(fuzz_afl)
endif()
set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

foreach(src ${FUZZ_TARGET_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  if(NOT DEFINED FUZZ_SOURCES_${name})
    message(FATAL_ERROR "fuzz target ${name}: set FUZZ_SOURCES_${name} in cmake/fuzz.cmake")
  endif()
  add_executable(fuzz_${name} ${src} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(fuzz_${name} PRIVATE tolvaskern_core tolvaskern_ntfs)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})

  if(TARGET fuzz_afl_coverage)
    list(TRANSFORM FUZZ_SOURCES_${name} PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE instrumented)
    add_executable(fuzz_afl_${name} EXCLUDE_FROM_ALL ${src} ${instrumented})
    target_compile_options(fuzz_afl_${name} PRIVATE ${FUZZ_SANITIZERS} -fsanitize-coverage=trace-pc)
    target_link_options(fuzz_afl_${name} PRIVATE ${FUZZ_SANITIZERS})
    target_link_libraries(fuzz_afl_${name} PRIVATE ${AFL_DRIVER} fuzz_afl_coverage ${AFL_RUNTIME}
      tolvaskern_core tolvaskern_ntfs)
    set_target_properties(fuzz_afl_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzz_afl fuzz_afl_${name})
  endif()
endforeach()

# Writes the seed corpora from the tests' own builders (synthetic NTFS images and records).
add_executable(fuzz_make_seeds EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp)
target_link_libraries(fuzz_make_seeds PRIVATE tolvaskern_ntfs_image)
set_target_properties(fuzz_make_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
