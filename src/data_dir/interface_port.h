// The user's own port for the interface, kept beside the configuration ("interface_port.json"
// in the configuration folder) by a start that found the usual port held by another program.
// The browser keeps the interface's settings per origin: the same port at every start keeps them.
// A file of its own, because the configuration is rewritten in one of two fixed forms at every
// start.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::data_dir {

//! <application root>\config\interface_port.json, or none.
std::optional<std::string> interface_port_path();
//! The remembered port; none when there is none, or the file is unreadable (logged when it
//! does not parse, and then replaced by the next save).
std::optional<std::uint16_t> read_interface_port();
//! Remembers the port; the error is a sentence for the log.
std::expected<void, std::string> save_interface_port(std::uint16_t port);

//! The file's text, {"port": N}, and its reading (leading byte-order marks skipped).
std::string interface_port_text(std::uint16_t port);
std::expected<std::uint16_t, std::string> parse_interface_port(std::string_view text);

}  // namespace tolvaskern::data_dir
