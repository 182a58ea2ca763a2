// A fixture machine with the program installed (uninstall.exe beside it) or portable
// (the marker beside it), and the process-wide data directory forgotten around each test.
#pragma once
#include "data_dir/data_dir.h"
#include "support/fixture_machine.h"

#include <string>

namespace tolvaskern::test_support {

enum class RunMode { Installed, Portable };

inline constexpr const char* kExeFolder = "D:\\Apps\\tolvaskern";
inline constexpr const char* kExePath = "D:\\Apps\\tolvaskern\\tolvaskern.exe";
inline constexpr const char* kInstalledRoot = "C:\\Users\\tester\\AppData\\Local\\tolvaskern";

class DataDirMachine {
public:
    explicit DataDirMachine(RunMode mode)
    {
        machine.drive('D').set("exe_path", kExePath);
        machine.install();
        machine.write_file(kExePath, "MZ");
        machine.write_file(std::string(kExeFolder) + (mode == RunMode::Installed ? "\\uninstall.exe" : "\\tolvaskern.portable"),
                           mode == RunMode::Installed ? "MZ" : "portable");
        data_dir::reset_data_dir_for_tests();
    }
    ~DataDirMachine() { data_dir::reset_data_dir_for_tests(); }

    FixtureMachine machine;
};

}  // namespace tolvaskern::test_support
