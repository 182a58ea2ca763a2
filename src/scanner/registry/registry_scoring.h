// How an application registration's command line names its program: the program path taken
// from a command (quoted or first token), the shape a path must have to count, and the
// variable expansion with defaults for variables the environment does not set.
#pragma once
#include "platform/env.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! Whether a text is accepted as a program path: ends in ".exe", ".dll" or ".sys" after at least
//! one more character, and is drive-rooted ("X:...") or starts "%A%" followed later by "\".
bool looks_like_executable_path(std::string_view text);

//! Replaces each "%NAME%" by its value in `lookup`'s environment, else the table default (TEMP,
//! WINDIR, PROGRAMFILES, ...), else leaves it as written.
std::string expand_registry_variables(std::string_view text, const platform::VariableLookup& lookup);

//! The program path of a command line with its variables expanded, or nothing; through the
//! process's environment unless `lookup` names another.
std::optional<std::string> extract_command_executable(std::string_view command);
std::optional<std::string> extract_command_executable(std::string_view command,
                                                      const platform::VariableLookup& lookup);

}  // namespace tolvaskern::scanner
