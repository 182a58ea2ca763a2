# The Windows build (cross-compiled with cmake/mingw-w64.cmake). Included by the top-level
# CMakeLists.txt in place of the Linux targets.
#
# The platform layer is chosen here: src/platform/linux/ is left out and src/platform/win32/
# comes in; the files directly in src/platform/ are logic rather than system calls and shared.
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Static in the stage; its Cflags carry LIBXML_STATIC.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

file(GLOB_RECURSE WIN_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER WIN_CORE_SOURCES EXCLUDE REGEX "/src/main\\.cpp$")
list(FILTER WIN_CORE_SOURCES EXCLUDE REGEX "/src/host/")  # cmake/windows/host.cmake adds its Windows form
# The Linux platform implementation; the files directly in src/platform/ are shared logic.
list(FILTER WIN_CORE_SOURCES EXCLUDE REGEX "/src/platform/linux/")

add_library(tolvaskern_core STATIC ${WIN_CORE_SOURCES})
target_include_directories(tolvaskern_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
# UNICODE on the project's own targets only: the W functions are the only ones it calls.
target_compile_definitions(tolvaskern_core PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_libraries(tolvaskern_core PUBLIC nlohmann_json::nlohmann_json fmt::fmt PkgConfig::PCRE2 PkgConfig::LIBXML2 Threads::Threads)
# WinHTTP (the AI providers), the TCP table (the taken port's holder), data protection, the
# random generator and the system's environment for elevated tools: system DLLs outside the known ones, so delay-loaded from System32 only.
include(${CMAKE_CURRENT_LIST_DIR}/system_dlls.cmake)
tolvaskern_delay_loaded(tolvaskern_core ${TOLVASKERN_DELAY_LOADED_DLLS})
# The shell's recycle bin, indirect strings and opening calls.
target_link_libraries(tolvaskern_core PUBLIC shell32 ole32 shlwapi)
target_compile_definitions(tolvaskern_core PUBLIC PCRE2_STATIC)
# The seams the Wine suites drive (platform/test_hooks.h): a machine profile from
# TOLVASKERN_MACHINE, stand-in tools, scripted dialogs. Only the files that read the switch get
# it, so the other objects stay the same as the packaged build's and ccache serves them to both.
option(TOLVASKERN_WIN_TEST_HOOKS "Build with the test seams (scripts/test-windows); never for a package" OFF)
if(TOLVASKERN_WIN_TEST_HOOKS)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/win32/process.cpp ${CMAKE_SOURCE_DIR}/src/platform/win32/machine.cpp
    ${CMAKE_SOURCE_DIR}/src/host/dialogs.cpp APPEND PROPERTY COMPILE_DEFINITIONS TOLVASKERN_TEST_HOOKS)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/host.cmake)

# The tests that run under Wine: the Win32 layer's own, the platform-free ones and the subsystem
# tests on the Windows fixture machine (tests/support/win32/).
# Linux-only platform tests, since they test the simulation itself rather than the interface:
# drive_map_test (drives backed by folders), machine_test (the machine profile), reg_tool_test and
# explorer_tool_test (the reg.exe and explorer.exe stand-ins), layering_test (a scan of the
# sources), and cleaner/held_file_lock_churn_test (flock() and the Linux lock list).
set(WIN_TEST_SOURCES
  support/json_reader_test.cpp support/json_stream_reader_test.cpp
  support/os_error_test.cpp support/parallel_test.cpp support/tasks_test.cpp support/text_test.cpp
  platform/win32/process_test.cpp
  platform/win32/shell_test.cpp
  platform/win32/fs_test.cpp
  platform/win32/name_key_test.cpp
  platform/win_path_test.cpp
  platform/explorer_test.cpp
  support/format_size_test.cpp
  scanner/large_files/file_labels_test.cpp
  scanner/hotspot/hotspot_classify_test.cpp
  scanner/junk/deep_junk_classifier_test.cpp
  commands/args_test.cpp
  scanner/hotspot/hotspot_assembly_test.cpp
  ai_models/recognition_test.cpp
  platform/http_client_test.cpp
  platform/win32/registry_test.cpp
  platform/win32/system_test.cpp
  platform/win32/parallel_pool_test.cpp
  data_dir/local_data_names_test.cpp
  cleaner/safety_constants_test.cpp
  driver_cleanup/reports_test.cpp
  logger/cleanup_log_format_test.cpp
  logger/cleanup_log_test.cpp
  scanner/junk/deep_junk_sessions_test.cpp
  scanner/shell_icons/shell_icon_target_test.cpp
  startup_test.cpp
  support/json_writer_test.cpp
  support/json_row_test.cpp
  ai/client_body_test.cpp
  ai/session_test.cpp
  ai/tools_test.cpp
  runtime_test.cpp
  scanner/junk/categories_test.cpp
  scanner/social/scanner_test.cpp
  system_slim/probes_test.cpp
  scanner/leftovers/leftovers_test.cpp
  scanner/leftovers/whitelist_keeps_test.cpp
  scanner/large_files/scan_large_files_command_test.cpp
  scanner/junk/deep_junk_walk_test.cpp
  data_dir/config_test.cpp
  disk_growth/details_test.cpp
  disk_growth/growth_test.cpp
  disk_growth/mft_scan_test.cpp
  commands/builtin_commands_test.cpp
  commands/data_dialogs_test.cpp
  commands/disk_growth_html_test.cpp
  commands/dispatcher_test.cpp
  commands/registered_commands_test.cpp
  commands/system_test.cpp
  commands/tools_test.cpp
  cleaner/delete_engine_test.cpp
  commands/junk_scan_commands_test.cpp
  commands/deep_junk_commands_test.cpp
  commands/ai_profile_commands_test.cpp
  commands/disk_test.cpp
  system_slim/component_store_test.cpp
  system_slim/actions_test.cpp
  data_dir/change_test.cpp
  data_dir/data_folder_choice_test.cpp
  data_dir/stored_folder_test.cpp
  data_dir/local_data_test.cpp
  data_dir/resolution_test.cpp
  disk_growth/snapshot_test.cpp
  host/asset_protocol_test.cpp
  host/assets_test.cpp
  host/bridge_test.cpp
  host/capabilities_test.cpp
  host/dialogs_test.cpp
  host/router_test.cpp
  host/services_test.cpp
  host/stdio_test.cpp
  host/win32/edge_lookup_test.cpp
  host/win32/edge_profile_test.cpp
  platform/fs_test.cpp
  platform/fs_walk_test.cpp
  platform/env_test.cpp
  platform/process_test.cpp
  platform/child_process_test.cpp
  platform/protect_test.cpp
  platform/security_test.cpp
  platform/reboot_delete_test.cpp
  platform/restart_test.cpp
  platform/shell_test.cpp
  platform/system_info_test.cpp
  platform/volume_test.cpp
  platform/crash_safety_test.cpp
  platform/registry_test.cpp
  ntfs/mft_record_test.cpp
  ntfs/mft_volume_test.cpp
  ntfs/mft_pipeline_test.cpp
  ntfs/mft_ntfs_image_test.cpp
  scanner/hotspot/hotspot_mft_test.cpp
  scanner/junk/deep_junk_mft_test.cpp
  ai_models/mft_discovery_test.cpp
  commands/hotspot_commands_test.cpp
  commands/disk_growth_commands_test.cpp
  scanner/hotspot/hotspot_walk_test.cpp
  scanner/large_files/big_files_test.cpp
  cleaner/hostile_corpus.cpp
  cleaner/delete_progress_test.cpp
  cleaner/enhanced_delete_test.cpp
  cleaner/first_removals_test.cpp
  cleaner/folder_cursor_test.cpp
  cleaner/hostile_paths_test.cpp
  cleaner/guarded_delete_test.cpp
  cleaner/permanent_delete_test.cpp
  cleaner/safety_rules_test.cpp
  cleaner/stored_names_test.cpp
  cleaner/tool_folder_test.cpp
  cleaner/user_folders_test.cpp
  commands/shell_icons_commands_test.cpp
  scanner/shell_icons/shell_icons_scan_test.cpp
  scanner/registry/context_menu_test.cpp
  scanner/registry/registry_scan_test.cpp
  scanner/registry/registry_backup_test.cpp
  scanner/junk/recycle_bin_test.cpp
  data_dir/storage_report_test.cpp
  data_dir/wallpaper_test.cpp
  data_dir/own_files_test.cpp
  ai/chat_test.cpp
  ai/config_test.cpp
  ai_models/delete_model_test.cpp
  ai_models/model_scan_test.cpp
  ai_models/model_sources_test.cpp
  scanner/ai_tools/core_test.cpp
  scanner/junk/scan_engine_test.cpp
  scanner/junk/user_variables_test.cpp
  scanner/social/classifier_test.cpp
  disk_health/disk_health_test.cpp
  driver_cleanup/driver_store_test.cpp
  driver_cleanup/pnputil_test.cpp
  health_score/health_score_test.cpp
  support/log_test.cpp
  support/smoke_test.cpp
)
list(TRANSFORM WIN_TEST_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/)
# The Windows form of the fixture machine: real drives, a scratch registry, held handles.
# The NTFS image helper's Windows form reads the volumes scripts/test-windows mounts.
add_executable(tolvaskern_tests ${WIN_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fixture_machine_options.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/win32/fixture_machine.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ntfs_image.cpp ${CMAKE_SOURCE_DIR}/tests/support/win32/ntfs_image.cpp)
target_include_directories(tolvaskern_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# setenv/unsetenv for the tests that pin TZ and the like (the C runtime has neither).
set(WIN_TESTS_USING_SETENV logger/cleanup_log_format_test.cpp logger/cleanup_log_test.cpp
  disk_growth/snapshot_test.cpp
  scanner/shell_icons/shell_icons_scan_test.cpp
  platform/shell_test.cpp platform/process_test.cpp platform/env_test.cpp disk_health/disk_health_test.cpp
  support/log_test.cpp
  ai/chat_test.cpp)
list(TRANSFORM WIN_TESTS_USING_SETENV PREPEND ${CMAKE_SOURCE_DIR}/tests/)
set_property(SOURCE ${WIN_TESTS_USING_SETENV} APPEND PROPERTY COMPILE_OPTIONS
  -include ${CMAKE_SOURCE_DIR}/tests/support/win32/posix_env.h)
# uuid and oleaut32: the shell tests read what Explorer's own windows show.
target_link_libraries(tolvaskern_tests PRIVATE tolvaskern_core GTest::gtest GTest::gmock GTest::gtest_main ws2_32 uuid oleaut32)
# Without its debug information: Wine maps the whole file at every start, once per test.
target_link_options(tolvaskern_tests PRIVATE -Wl,--strip-debug)
include(${CMAKE_SOURCE_DIR}/cmake/test_paths/test_paths.cmake)
tolvaskern_test_paths(tolvaskern_tests)
# The child the process tests start: it reports what it received, floods, sleeps and exits.
add_executable(tolvaskern_process_child ${CMAKE_SOURCE_DIR}/tests/platform/win32/process_child.cpp)
target_compile_definitions(tolvaskern_process_child PRIVATE UNICODE _UNICODE)
target_link_options(tolvaskern_process_child PRIVATE -municode)
target_link_libraries(tolvaskern_process_child PRIVATE shell32)
add_dependencies(tolvaskern_tests tolvaskern_process_child)
# The fake tool the subsystem tests install (copied) into a fixture's tools folder.
add_executable(fake_tool ${CMAKE_SOURCE_DIR}/tools/fake_tool/main.cpp)
target_link_libraries(fake_tool PRIVATE tolvaskern_core)
set_target_properties(fake_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_tools)
add_dependencies(tolvaskern_tests fake_tool)
# reg.exe over the registry a test sees (its fixture's scratch keys), where the program's own
# tools folder holds it, as the Linux build's stand-in is.
add_executable(reg_stand_in ${CMAKE_SOURCE_DIR}/tests/support/win32/reg_stand_in.cpp
  ${CMAKE_SOURCE_DIR}/tools/reg/reg_command.cpp)
target_include_directories(reg_stand_in PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tools)
target_link_options(reg_stand_in PRIVATE -municode)
target_link_libraries(reg_stand_in PRIVATE tolvaskern_core)
set_target_properties(reg_stand_in PROPERTIES OUTPUT_NAME reg RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_dependencies(tolvaskern_tests reg_stand_in)
# The writer the crash tests kill at random moments.
add_executable(crash_writer ${CMAKE_SOURCE_DIR}/tools/crash_writer/main.cpp)
target_link_libraries(crash_writer PRIVATE tolvaskern_core)
set_target_properties(crash_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_tools)
add_dependencies(tolvaskern_tests crash_writer)
# The stateful pnputil stand-in the driver cleanup's tests install as pnputil.exe.
add_executable(pnputil_tool ${CMAKE_SOURCE_DIR}/tools/pnputil/main.cpp)
target_link_libraries(pnputil_tool PRIVATE tolvaskern_core)
set_target_properties(pnputil_tool PROPERTIES OUTPUT_NAME pnputil RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_tools)
add_dependencies(tolvaskern_tests pnputil_tool)
# The Edge stand-in the package checks register under App Paths (tests/windows/package_checks.mjs).
add_executable(msedge_stand_in ${CMAKE_SOURCE_DIR}/tools/msedge/main.cpp)
target_compile_definitions(msedge_stand_in PRIVATE UNICODE _UNICODE)
target_link_options(msedge_stand_in PRIVATE -municode)
set_target_properties(msedge_stand_in PROPERTIES OUTPUT_NAME msedge RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_tools)
add_dependencies(tolvaskern_tests msedge_stand_in)
# The DLL the package checks plant beside the program as bcrypt.dll and the like.
add_library(planted_dll SHARED ${CMAKE_SOURCE_DIR}/tools/planted_dll/main.cpp)
target_link_options(planted_dll PRIVATE -static-libgcc -static-libstdc++)
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_tools)
add_dependencies(tolvaskern_tests planted_dll)
# The AI provider stand-in the chat tests start on loopback.
add_executable(mock_ai_provider ${CMAKE_SOURCE_DIR}/tools/mock_ai_provider/main.cpp)
target_link_libraries(mock_ai_provider PRIVATE nlohmann_json::nlohmann_json Threads::Threads ws2_32)
set_target_properties(mock_ai_provider PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_tools)
add_dependencies(tolvaskern_tests mock_ai_provider)
enable_testing()
# One ctest entry per test suite rather than per test: every entry is a Wine start (about half a
# second), so each start runs a whole suite. The suite names are read from the sources; a last
# entry runs whatever those filters miss, so no test is left out. gtest names each failing test
# and each skip's reason in the entry's output. run_suite.sh starts Wine and runs a suite once
# more when its first start printed nothing at all.
set(win_run_suite sh ${CMAKE_CURRENT_LIST_DIR}/run_suite.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
set(win_test_suites)
foreach(source IN LISTS WIN_TEST_SOURCES)
  file(STRINGS ${source} test_lines REGEX "^[ \t]*TEST(_F)?\\([ \t]*[A-Za-z_][A-Za-z_0-9]*[ \t]*,")
  foreach(line IN LISTS test_lines)
    string(REGEX REPLACE "^[ \t]*TEST(_F)?\\([ \t]*([A-Za-z_][A-Za-z_0-9]*).*" "\\2" suite "${line}")
    list(APPEND win_test_suites ${suite})
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WIN_TEST_SOURCES})
list(REMOVE_DUPLICATES win_test_suites)
list(SORT win_test_suites)
set(win_other_tests)
foreach(suite IN LISTS win_test_suites)
  add_test(NAME ${suite} COMMAND ${win_run_suite} $<TARGET_FILE:tolvaskern_tests> --gtest_filter=${suite}.*)
  set_tests_properties(${suite} PROPERTIES TIMEOUT 600 RESOURCE_GROUPS wine_lanes:1)
  string(APPEND win_other_tests ":${suite}.*")
endforeach()
string(SUBSTRING "${win_other_tests}" 1 -1 win_other_tests)
add_test(NAME other_suites COMMAND ${win_run_suite} $<TARGET_FILE:tolvaskern_tests> --gtest_filter=-${win_other_tests})
set_tests_properties(other_suites PROPERTIES TIMEOUT 600 RESOURCE_GROUPS wine_lanes:1)
