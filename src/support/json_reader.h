// The one strict JSON reader: command arguments and stored files are read through it, so
// every caller rejects the same things with the same wording.
//
// Parse errors read "<reason> at line L column C"; value errors read
// "invalid type: <what was found>, expected <what was wanted>" or
// "invalid value: <what was found>, expected <what was wanted>".
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::json_reader {

//! Leading U+FEFF handling: some stored files may start with any number of them.
enum class ByteOrderMarks { Keep, Skip };

//! Parses exactly one JSON value. Rejects duplicate keys in any object, anything but
//! whitespace after the value, ill-formed UTF-8, and nesting deeper than 128 levels.
//! Integers without fraction or exponent stay integers; others become floating point.
std::expected<json, std::string> parse(std::string_view text, ByteOrderMarks marks = ByteOrderMarks::Keep);

//! "integer `-1`", "floating point `1.5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe(const json& value);
//! "invalid type: <describe(value)>, expected <expected>".
std::string invalid_type(const json& value, std::string_view expected);
//! "missing field `<name>`", for record decoders.
std::string missing_field(std::string_view name);

// Typed readers of one value. Integers written with a fraction or exponent, negative
// integers and integers beyond the type's range are rejected.
std::expected<std::string, std::string> read_string(const json& value);
std::expected<std::uint64_t, std::string> read_u64(const json& value);
//! A signed 64-bit integer; fractions, exponents and values outside the range are rejected.
std::expected<std::int64_t, std::string> read_i64(const json& value);
std::expected<std::uint32_t, std::string> read_u32(const json& value);
std::expected<std::uint8_t, std::string> read_u8(const json& value);
std::expected<bool, std::string> read_bool(const json& value);
std::expected<std::vector<std::string>, std::string> read_string_array(const json& value);

//! Reads a required member of a record with one of the readers above:
//! `auto mode = TRY(json_reader::field(object, "mode", json_reader::read_string));`
template <typename Reader>
auto field(const json& object, std::string_view name, Reader reader) -> decltype(reader(object))
{
    auto it = object.find(name);
    if (it == object.end()) return std::unexpected(missing_field(name));
    return reader(*it);
}

//! Reads an optional member: a missing member or null gives nullopt.
template <typename Reader>
auto optional_field(const json& object, std::string_view name, Reader reader)
    -> std::expected<std::optional<typename decltype(reader(object))::value_type>, std::string>
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    auto value = reader(*it);
    if (!value) return std::unexpected(std::move(value).error());
    return std::optional(std::move(*value));
}

}  // namespace tolvaskern::json_reader
