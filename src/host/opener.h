// The opener plugin: opens web, mail and telephone links with the system's handler.
#pragma once

#include "support/json.h"

#include <expected>
#include <functional>
#include <string>

namespace tolvaskern::host {

//! Opens a link with the system's handler; start-up installs the platform's opener.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
void set_url_opener(UrlOpener opener);

//! "plugin:opener|open_url" with {"url": ...}: links outside http, https, mailto and tel are
//! refused before anything is started.
std::expected<json, std::string> open_url(const json& args);

}  // namespace tolvaskern::host
