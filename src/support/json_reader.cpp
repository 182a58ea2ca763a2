/*
 * Parses JSON text strictly into a tree, and turns tree values into plain C++ types with range
 * checks. parse() runs a Parser, which descends recursively through arrays and objects and hands
 * scalars and string escapes to the shared tokens functions. The first error ends the parse and
 * travels up through std::expected with its line and column. The read_* functions work later, on a
 * finished tree, so their messages describe the offending value but carry no position.
 */
#include "support/json_reader.h"

#include "support/json_tokens.h"
#include "support/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace tolvaskern::json_reader {
namespace {

// Limits the recursion, and with it the stack used by nested input: 128 open arrays and objects
// are accepted, the 129th opening bracket fails.
constexpr int kMaxDepth = 128;

// Serves one parse. The text is only viewed, so it must outlive the parser. pos_ is the next
// unread byte, and on failure it must stand where the error is to be reported.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<json, std::string> parse_document()
    {
        skip_whitespace();
        auto value = parse_value();
        if (!value) return value;
        skip_whitespace();
        if (pos_ != text_.size()) return fail("trailing characters");
        return value;
    }

private:
    // Lets the shared scalar reader use the private cursor and parse functions.
    template <class Reader>
    friend std::expected<json, std::string> tokens::read_scalar(Reader& in);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;

    // Works out the position by rescanning from the start, so successful parsing pays nothing for
    // line counts. Columns count bytes, not characters. For "[1,]" pos_ is 3, giving column 4; for
    // "[1" the text has ended, so the column stays at 2, the last byte read.
    std::unexpected<std::string> fail(std::string_view reason) const
    {
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        if (pos_ < text_.size()) ++column;  // the offending character itself
        return std::unexpected(fmt::format("{} at line {} column {}", reason, line, column));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Needs at_end() to be false; there is no bounds check here.
    char peek() const { return text_[pos_]; }

    void skip_whitespace()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // Does not skip whitespace itself; callers do so first.
    std::expected<json, std::string> parse_value()
    {
        if (at_end()) return fail("EOF while parsing a value");
        switch (peek()) {
        case '{': return parse_object();
        case '[': return parse_array();
        default: return tokens::read_scalar(*this);
        }
    }

    // Stops on the first byte that differs, so "trux" is reported at column 4. What follows the
    // word is left to the caller: in "nullx" the x becomes a trailing character.
    std::expected<json, std::string> parse_literal(std::string_view word, json value)
    {
        for (char c : word) {
            if (at_end()) return fail("EOF while parsing a value");
            if (peek() != c) return fail("expected value");
            ++pos_;
        }
        return value;
    }

    std::expected<json, std::string> parse_number()
    {
        std::size_t start = pos_;
        bool negative = false, integral = true;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        // Returns how many digits it passed, so 0 means a required digit is missing.
        auto digits = [&] {
            std::size_t from = pos_;
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
            return pos_ - from;
        };
        if (at_end()) return fail("EOF while parsing a value");
        // A leading zero must stand alone before the fraction or exponent: "0.5" is accepted, "01"
        // is not.
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else if (digits() == 0) {
            return fail("invalid number");
        }
        if (!at_end() && peek() == '.') {
            integral = false;
            ++pos_;
            if (digits() == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (digits() == 0) return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
        }
        std::string_view number = text_.substr(start, pos_ - start);
        if (auto value = tokens::number_value(number, integral, negative)) return *value;
        // Back to the first character, so that "1e999" is reported where the number begins and not
        // after it.
        pos_ = start;
        return fail("number out of range");
    }

    // Starts on the opening quote and ends just past the closing one, returning the decoded text.
    // Object keys and string values follow the same rules.
    std::expected<std::string, std::string> parse_string()
    {
        ++pos_;  // opening quote
        std::string out;
        // The view of the parser that tokens::read_escape works through. It holds a reference, so
        // each step moves the parser's own pos_.
        struct Cursor {
            Parser& parser;
            bool at_end() const { return parser.at_end(); }
            char peek() const { return parser.peek(); }
            void advance() { ++parser.pos_; }
            std::unexpected<std::string> fail(std::string_view reason) const { return parser.fail(reason); }
            // Takes both characters or neither; after false the position is unchanged.
            bool take_escape_u()
            {
                const auto& text = parser.text_;
                std::size_t& pos = parser.pos_;
                if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
                pos += 2;
                return true;
            }
            void step_back() { --parser.pos_; }
        } cursor{*this};
        while (true) {
            if (at_end()) return fail("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative and pass
            // for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++pos_;
                if (auto escaped = tokens::read_escape(cursor, out); !escaped)
                    return std::unexpected(std::move(escaped).error());
                continue;
            }
            // A run of plain bytes up to the next quote, escape or control character.
            std::size_t start = pos_;
            // The bytes that end a run are all ASCII, so a run never cuts a multi-byte UTF-8
            // character in two and can be validated on its own.
            while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20)
                ++pos_;
            auto run = text_.substr(start, pos_ - start);
            if (!text::is_valid_utf8(run)) {
                // The error points at the start of the run, not at the bad byte within it.
                pos_ = start;
                return fail("invalid unicode code point");
            }
            out.append(run);
        }
    }

    std::expected<json, std::string> parse_array()
    {
        // depth_ goes back down only on success; after an error the whole parse is abandoned, so
        // the count no longer matters. Siblings do not add up: "[[],[]]" reaches depth 2.
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
        ++pos_;
        json array = json::array();
        skip_whitespace();
        if (!at_end() && peek() == ']') {
            ++pos_;
            --depth_;
            return array;
        }
        while (true) {
            skip_whitespace();
            auto element = parse_value();
            if (!element) return element;
            array.push_back(std::move(*element));
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing a list");
            if (peek() == ',') {
                ++pos_;
                skip_whitespace();
                // Checked here so that "[1,]" gets its own message; otherwise the bracket would be
                // read as the start of a value.
                if (!at_end() && peek() == ']') return fail("trailing comma");
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                --depth_;
                return array;
            }
            return fail("expected `,` or `]`");
        }
    }

    std::expected<json, std::string> parse_object()
    {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
        ++pos_;
        json object = json::object();
        // Needed because emplace on the tree silently keeps the first value of a repeated key. The
        // set turns a repeat into an error instead.
        std::unordered_set<std::string> keys;
        skip_whitespace();
        if (!at_end() && peek() == '}') {
            ++pos_;
            --depth_;
            return object;
        }
        while (true) {
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail("key must be a string");
            std::size_t key_start = pos_;
            auto key = parse_string();
            if (!key) return std::unexpected(std::move(key).error());
            if (!keys.insert(*key).second) {
                // Points back at the repeated key: {"a":1,"a":2} fails at column 8. The check
                // comes before the value is read.
                pos_ = key_start;
                return fail(fmt::format("duplicate field `{}`", *key));
            }
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`");
            ++pos_;
            skip_whitespace();
            auto value = parse_value();
            if (!value) return value;
            // The key can be moved now, since the set keeps its own copy.
            object.emplace(std::move(*key), std::move(*value));
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() == ',') {
                ++pos_;
                skip_whitespace();
                if (!at_end() && peek() == '}') return fail("trailing comma");
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                --depth_;
                return object;
            }
            return fail("expected `,` or `}`");
        }
    }
};

// For a value of the right kind but outside the range, such as "invalid value: integer `300`,
// expected u8"; invalid_type covers the wrong kind.
std::unexpected<std::string> invalid_value(const json& value, std::string_view expected)
{
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// Reads a non-negative integer no larger than `max`, naming `type` when it is rejected.
std::expected<std::uint64_t, std::string> read_unsigned(const json& value, std::uint64_t max, std::string_view type)
{
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > max) return invalid_value(value, type);
        return n;
    }
    // is_number_integer() is also true for unsigned values, so those must be handled first. Parsed
    // numbers come here only when written with a minus sign; trees built in code may hold
    // non-negative signed values too.
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0) return invalid_value(value, type);
        // The cast keeps the value because negatives have already been turned away.
        if (static_cast<std::uint64_t>(n) > max) return invalid_value(value, type);
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(invalid_type(value, type));
}

}  // namespace

// Keeps integers exact while they fit 64 bits: 18446744073709551615 stays an unsigned integer, and
// one more becomes a double and loses precision. Returns nullopt only when the double overflows;
// "1e-999" is small enough to become 0 and is accepted.
std::optional<json> tokens::number_value(std::string_view number, bool integral, bool negative)
{
    const char* first = number.data();
    const char* last = number.data() + number.size();
    if (integral) {
        if (!negative) {
            std::uint64_t value = 0;
            auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc() && end == last) return json(value);
        } else {
            std::int64_t value = 0;
            auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc() && end == last) return json(value);
        }
    }
    // Beyond 64 bits, or written with a fraction or exponent: floating point.
    std::string copy(number);
    // strtod needs a terminating null, which a view into the text does not have, hence the copy.
    double value = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return json(value);
}

// Skip removes every leading mark, not just one. They are gone before the Parser sees the text, so
// reported columns do not count them.
std::expected<json, std::string> parse(std::string_view text, ByteOrderMarks marks)
{
    if (marks == ByteOrderMarks::Skip)
        while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Parser(text).parse_document();
}

// Scalars are shown with their value, arrays and objects only by kind, which keeps messages short
// for large input.
std::string describe(const json& value)
{
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float: {
        double d = value.get<double>();
        // Whole numbers keep a ".0", so 5.0 is described as `5.0` and cannot be mistaken for the
        // integer 5.
        if (d == std::floor(d) && std::abs(d) < 1e16) return fmt::format("floating point `{:.1f}`", d);
        return fmt::format("floating point `{}`", d);
    }
    case json::value_t::string: return fmt::format("string {}", json(value.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type(const json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view name)
{
    return fmt::format("missing field `{}`", name);
}

std::expected<std::string, std::string> read_string(const json& value)
{
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The limit is the full range, so only negative integers and non-integers are rejected. A float
// such as 5.0 is refused even though it is whole.
std::expected<std::uint64_t, std::string> read_u64(const json& value)
{
    return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::int64_t, std::string> read_i64(const json& value)
{
    // Unsigned values are kept out of this branch because those above the signed maximum would
    // wrap; 9223372036854775808 must reach the range check below and fail.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(value, "i64");
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::uint32_t, std::string> read_u32(const json& value)
{
    auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return std::unexpected(std::move(n).error());
    // The narrowing loses nothing, as read_unsigned has already applied the 32-bit limit.
    return static_cast<std::uint32_t>(*n);
}

// 255 is accepted and 256 rejected before the narrowing cast.
std::expected<std::uint8_t, std::string> read_u8(const json& value)
{
    auto n = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint8_t>(*n);
}

std::expected<bool, std::string> read_bool(const json& value)
{
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// All or nothing: the first element that is not a string fails the whole read. The message
// describes that element but not its index. An empty array gives an empty vector, while null is an
// error.
std::expected<std::vector<std::string>, std::string> read_string_array(const json& value)
{
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace tolvaskern::json_reader
