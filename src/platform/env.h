// The Windows environment of the simulated machine (the profile's "env"), separate from the
// host process's own environment. Names compare without regard to case; values that are host
// paths ("/home/u") are shown in Windows form through the drive map.
#pragma once
#include "support/os_error.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::platform {

//! A variable's value in some environment, or nothing when the name is unset there.
using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

//! The variable's value (GetEnvironmentVariable); nullopt when unset, or when it holds a host
//! path outside every drive (it has no Windows form).
std::optional<std::string> get_env(std::string_view name);

//! Every variable with a Windows value, in profile order, names as the profile spells them.
std::vector<std::pair<std::string, std::string>> env_variables();

//! The machine's variables as the system builds its environment block without a user
//! (CreateEnvironmentBlock with no token): its Windows folder, system drive, program files and
//! program data folders and the Session Manager's Environment key. Nothing of the user's takes
//! part (HKCU\Environment, the profile's env, this process's environment), which any program the
//! user runs can change. A registry that cannot be read is the error.
std::expected<std::vector<std::pair<std::string, std::string>>, Win32Error> machine_environment();

//! Replaces each %NAME% by its value (ExpandEnvironmentStrings); unknown names and a lone "%"
//! stay as written.
std::string expand_env_strings(std::string_view text);
//! The same against another environment than this process's: `lookup` answers a name's value,
//! or nothing when the name is unset there.
std::string expand_env_strings(std::string_view text, const VariableLookup& lookup);

}  // namespace tolvaskern::platform
