// How an application registration's command line names its program: the program path taken
// from a command (quoted or first token), the shape a path must have to count, and the
// variable expansion with defaults for variables the environment does not set.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! Whether a text is accepted as a program path: ends in ".exe", ".dll" or ".sys" after at least
//! one more character, and is drive-rooted ("X:...") or starts "%A%" followed later by "\".
bool looks_like_executable_path(std::string_view text);

//! Replaces each "%NAME%" by the environment's value, else the table default (TEMP, WINDIR,
//! PROGRAMFILES, ...), else leaves it as written.
std::string expand_registry_variables(std::string_view text);

//! The program path of a command line with its variables expanded, or nothing.
std::optional<std::string> extract_command_executable(std::string_view command);

}  // namespace tolvaskern::scanner
