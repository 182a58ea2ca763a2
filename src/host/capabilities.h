// The capability allow-list: which framework and plugin operations ("plugin:<name>|<op>") the
// interface may call from the window or the HTTP bridge. Everything not listed is refused;
// the program's own commands need no entry.
#pragma once

#include "support/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::host {

//! True for names of the form "plugin:<name>|<op>".
bool is_plugin_call(std::string_view name);

//! True when the allow-list grants the operation to the main window.
bool is_allowed_plugin_call(std::string_view name);

//! The framework's refusal text for an operation outside the allow-list.
std::string not_allowed_error(std::string_view name);

//! The opener's link scope: http, https, mailto and tel links only.
bool is_openable_url(std::string_view url);

//! The check a window or bridge call passes before it is routed: plugin operations must be on
//! the allow-list, and a link handed to the opener must be in its scope.
std::expected<void, std::string> check_interface_call(std::string_view name, const json& args);

}  // namespace tolvaskern::host
