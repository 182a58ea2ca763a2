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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::json_reader {

namespace tokens {
template <class Reader>
std::expected<json, std::string> read_scalar(Reader& in);
}  // namespace tokens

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

//! The same reader over a stream, for stored files too large to hold as one text or as a
//! document: the caller walks the structure it expects and decodes members straight into
//! its records. Refusals and wording are parse()'s and the typed readers' above (duplicate
//! keys, trailing text, ill-formed UTF-8, nesting deeper than 128, wrong types and ranges);
//! positions count lines and columns from the start of the stream.
class StreamReader {
public:
    //! Fills the buffer; answers the bytes given (0 at the end) or a read error, which the
    //! reader passes on unchanged.
    using Source = std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t size)>;

    StreamReader(Source source, std::size_t buffer_bytes = 8192);
    //! Reads a text held in memory (one line of a line-delimited file).
    explicit StreamReader(std::string_view text);

    //! Expects "{"; then call next_member() until it answers false.
    std::expected<void, std::string> begin_object();
    //! The next member's key (true), or the end of the object (false). A key seen before in
    //! the same object is refused.
    std::expected<bool, std::string> next_member(std::string& key);
    //! Expects "["; then call next_element() until it answers false.
    std::expected<void, std::string> begin_array();
    //! True when another element follows (read it next), false at the end of the array.
    std::expected<bool, std::string> next_element();

    std::expected<std::string, std::string> read_string();
    std::expected<std::uint64_t, std::string> read_u64();
    std::expected<std::uint8_t, std::string> read_u8();
    std::expected<std::int64_t, std::string> read_i64();
    //! Any value, as a document (members the caller does not know, and error texts).
    std::expected<json, std::string> read_value();
    //! Any value, checked as read_value() checks it, but not kept: a string is not held
    //! whatever its length. Answers the value's kind.
    std::expected<json::value_t, std::string> skip_value();
    //! Bounds what the reader holds at once for a file another program may have written: a
    //! string it answers, a key, a number's text, together with the keys the open objects
    //! remember. Past `bytes` the read fails ("text too long"). Skipped strings are never held;
    //! read_value() builds a document and is not bounded by this.
    void limit_held_text(std::size_t bytes);
    //! Only whitespace may follow the value read.
    std::expected<void, std::string> finish();

private:
    template <class Reader>
    friend std::expected<json, std::string> tokens::read_scalar(Reader& in);

    bool fill();
    bool at_end();
    char peek() { return buffer_[position_]; }
    void advance();
    void skip_whitespace();
    std::unexpected<std::string> fail(std::string_view reason);
    //! A fault reported where something began (`column` characters before it on its line).
    std::unexpected<std::string> fail_at(std::string_view reason, std::uint64_t line, std::uint64_t column);
    std::expected<void, std::string> expect_separator(char close);
    //! Whether a string read is answered or only checked.
    enum class Keep { Text, Nothing };
    std::expected<std::string, std::string> parse_string(Keep keep = Keep::Text);
    //! A value where a scalar was wanted: a scalar is read; a container is skipped and refused
    //! as not the `expected` type (its kind names it), so that it is never held whole.
    std::expected<json, std::string> read_scalar_for(std::string_view expected);
    //! What a text read may still take under the limit.
    std::size_t held_room() const;
    bool parse_plain_string(const char* close, std::string& out);
    std::expected<json, std::string> parse_number();
    std::expected<json, std::string> parse_value();
    std::expected<json, std::string> parse_literal(std::string_view word, json value);
    std::expected<std::uint64_t, std::string> read_unsigned(std::uint64_t max, std::string_view type);

    Source source_;
    std::string storage_;
    const char* buffer_ = nullptr;
    std::size_t length_ = 0;
    std::size_t position_ = 0;
    bool exhausted_ = false;
    std::optional<std::string> read_error_;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 0;
    //! Per open container: its keys so far (objects), and whether an element has been read.
    struct Level {
        bool object = false;
        bool started = false;
        std::vector<std::string> keys;
        std::size_t held = 0;  //!< what its keys take, counted against the limit
    };
    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    void forget_keys(Level& level);
    std::size_t held_limit_ = static_cast<std::size_t>(-1);
    std::size_t keys_held_ = 0;
};

}  // namespace tolvaskern::json_reader
