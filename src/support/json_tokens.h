// The token pieces both strict JSON readers share (the whole-text parse() and the stream
// reader): escapes with their surrogate pairs, and a number's text to its value. Each reader
// keeps its own cursor and positions; the cursor only has to offer:
//   at_end(), peek(), advance(), fail(reason) -> std::unexpected<std::string>,
//   take_escape_u()  true after consuming the "\u" that must follow a leading surrogate,
//   step_back()      back onto the escape letter, where an invalid escape is reported.
#pragma once
#include "support/json.h"
#include "support/text.h"

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::json_reader::tokens {

template <class Cursor>
std::expected<char32_t, std::string> read_hex4(Cursor& in)
{
    char32_t value = 0;
    for (int n = 0; n < 4; ++n) {
        if (in.at_end()) return in.fail("EOF while parsing a string");
        char c = in.peek();
        int digit = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
        if (digit < 0) return in.fail("invalid escape");
        value = value * 16 + static_cast<char32_t>(digit);
        in.advance();
    }
    return value;
}

//! Decodes one escape whose backslash is already taken, appending its text to `out`.
template <class Cursor>
std::expected<void, std::string> read_escape(Cursor& in, std::string& out)
{
    if (in.at_end()) return in.fail("EOF while parsing a string");
    char e = in.peek();
    in.advance();
    switch (e) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': {
        auto unit = read_hex4(in);
        if (!unit) return std::unexpected(std::move(unit).error());
        char32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) return in.fail("lone trailing surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!in.take_escape_u()) return in.fail("unexpected end of hex escape");
            auto low = read_hex4(in);
            if (!low) return std::unexpected(std::move(low).error());
            if (*low < 0xDC00 || *low > 0xDFFF) return in.fail("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        text::append_utf8(out, code);
        break;
    }
    default:
        in.step_back();
        return in.fail("invalid escape");
    }
    return {};
}

//! The value of a number's checked text: a 64-bit integer when it is one, else a double;
//! none when the double is not finite.
std::optional<json> number_value(std::string_view number, bool integral, bool negative);

//! A value that is not an object or an array: a string, a literal or a number, else the error
//! every reader gives there. The reader offers peek(), fail(), parse_string(),
//! parse_literal(word, value) and parse_number().
template <class Reader>
std::expected<json, std::string> read_scalar(Reader& in)
{
    switch (in.peek()) {
    case '"': {
        auto s = in.parse_string();
        if (!s) return std::unexpected(std::move(s).error());
        return json(std::move(*s));
    }
    case 't': return in.parse_literal("true", json(true));
    case 'f': return in.parse_literal("false", json(false));
    case 'n': return in.parse_literal("null", json(nullptr));
    default:
        if (in.peek() == '-' || (in.peek() >= '0' && in.peek() <= '9')) return in.parse_number();
        return in.fail("expected value");
    }
}

}  // namespace tolvaskern::json_reader::tokens
