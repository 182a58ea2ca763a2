// The reg.exe stand-ins' command line: export and import .reg files over the machine's registry
// store, with the Windows tool's exit codes and messages. Each build reaches files its own way.
//
//   reg.exe export <key> <file> [/y] [/reg:32 | /reg:64]
//   reg.exe import <file> [/reg:32 | /reg:64]
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::reg_command {

//! How a build reaches the file argument.
struct Files {
    //! Whether the export target exists (false where the path cannot be resolved).
    std::function<bool(const std::string& path)> exists;
    //! The whole file, or nullopt when it cannot be opened or read.
    std::function<std::optional<std::string>(const std::string& path)> read;
    //! Writes the export; 0, or the exit code after reporting the failure through `fail`.
    std::function<int(const std::string& path, const std::string& bytes)> write;
};

//! Prints "ERROR: <message>" on standard error, as the Windows tool does; returns 1.
int fail(std::string_view message);

//! Runs one command line (the arguments after the program name); the exit code.
int run(const std::vector<std::string>& args, const Files& files);

}  // namespace tolvaskern::reg_command
