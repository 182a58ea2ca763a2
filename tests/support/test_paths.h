#pragma once
// Where the tests find their build and source trees (defined in a file CMake generates).
namespace tolvaskern::test_support {
const char* build_dir();
const char* source_dir();
}  // namespace tolvaskern::test_support

#define TOLVASKERN_BUILD_DIR (::tolvaskern::test_support::build_dir())
#define TOLVASKERN_SOURCE_DIR (::tolvaskern::test_support::source_dir())
