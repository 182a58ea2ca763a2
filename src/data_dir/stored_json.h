// Reading the small JSON files this subsystem keeps (configuration, manifests, migration
// states, cleanup sessions): strict about duplicate keys and trailing text.
#pragma once
#include "support/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::data_dir {

//! Skips any number of leading U+FEFF characters.
std::string_view skip_byte_order_marks(std::string_view text);
//! Parses one JSON value followed only by JSON whitespace; a key repeated in one object
//! is an error. The error is the parser's message.
std::expected<json, std::string> parse_stored_json(std::string_view text);
//! The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);
//! Pretty text with two-space indentation, non-ASCII kept as UTF-8, invalid UTF-8 replaced.
std::string pretty_json(const json& value);

}  // namespace tolvaskern::data_dir
