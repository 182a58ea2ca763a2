/*
 * Turns values into compact JSON text, appended to a string the caller owns. Each JsonWriter
 * method calls separate() before it appends, so one flag decides where commas go; nothing checks
 * that keys and values alternate or that containers are closed. String text takes the cheapest
 * route that fits: a pass for plain ASCII, then a pass that copies runs between escapes, and the
 * library's serializer for ill-formed UTF-8. append_ascii_json is a separate step over JSON text
 * that is already complete.
 */
#include "support/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tolvaskern {
namespace {

// Writes a tree through the library's own serializer, straight into the string.
void dump_tree(std::string& out, const json& tree)
{
    nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                  json::error_handler_t::replace);
    // Neither pretty-printed nor forced to ASCII, so valid UTF-8 passes through unchanged; the
    // replace handler turns ill-formed bytes into U+FFFD where the default one would throw.
    serializer.dump(tree, false, false, 0);
}

// Length of the well-formed UTF-8 sequence starting at `at` (a byte from 0x80 up), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The bounds test comes first, so a sequence cut off by the end of the text yields false
    // without reading past it.
    const auto trail = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(at);
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) return trail(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return trail(at + 1, low, high) && trail(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // The same narrowing for four bytes: 0xF0 excludes overlong forms, 0xF4 excludes values
        // above U+10FFFF.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return trail(at + 1, low, high) && trail(at + 2) && trail(at + 3) ? 4 : 0;
    }
    return 0;
}

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit)
{
    const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                            kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// Printable ASCII, whose only escapes are quotes and backslashes (most paths), written in one
// pass into room for every byte doubled. False, with nothing written, for any other text.
bool append_plain_ascii(std::string& out, std::string_view text)
{
    const std::size_t start = out.size();
    // The worst case is two quotes plus two bytes per character, so the loop can write through a
    // raw pointer without checking for room; the final resize cuts off what was not used.
    out.resize(start + 2 + 2 * text.size());
    char* write = out.data() + start;
    *write++ = '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80) {
            out.resize(start);
            return false;
        }
        if (c == '"' || c == '\\') *write++ = '\\';
        *write++ = ch;
    }
    *write++ = '"';
    out.resize(static_cast<std::size_t>(write - out.data()));
    return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text)
{
    if (append_plain_ascii(out, text)) return;
    const std::size_t start = out.size();
    out.push_back('"');
    std::size_t run = 0;  // first byte not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 0) {
                // Ill-formed UTF-8: the library's own replacement rules, rare enough to pay for.
                out.resize(start);
                dump_tree(out, json(std::string(text)));
                return;
            }
            i += length;
            continue;
        }
        // Copies the pending bytes that need no escape. For a, newline, b: "a" is copied at i = 1,
        // the escape follows, run becomes 2, and the append after the loop copies "b".
        out.append(text.data() + run, i - run);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: append_u_escape(out, c); break;
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// JSON's own syntax is ASCII, so bytes from 0x7F up occur only inside string literals and can be
// replaced in place; escapes already in the text are copied as they are.
void append_ascii_json(std::string& out, std::string_view compact)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < compact.size();) {
        const auto c = static_cast<unsigned char>(compact[i]);
        if (c < 0x7F) {
            ++i;
            continue;
        }
        out.append(compact.data() + run, i - run);
        std::uint32_t point = c;
        std::size_t length = 1;
        if (c >= 0xF0) {
            point = c & 0x07;
            length = 4;
        } else if (c >= 0xE0) {
            point = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            point = c & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < compact.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(compact[i + k]) & 0x3F);
        if (point <= 0xFFFF) {
            append_u_escape(out, point);
        } else {
            // 0xD7C0 is 0xD800 minus 0x10000 >> 10, which folds the surrogate offset into one
            // addition. U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
            append_u_escape(out, 0xD7C0u + (point >> 10));
            append_u_escape(out, 0xDC00u + (point & 0x3FFu));
        }
        i += length;
        run = i;
    }
    out.append(compact.data() + run, compact.size() - run);
}

void JsonWriter::key(std::string_view name)
{
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    // separate() has just set the flag; without clearing it the member's value would get a comma
    // after the colon.
    comma_ = false;
}

void JsonWriter::value(std::string_view text)
{
    separate();
    append_json_string(out_, text);
}

void JsonWriter::value(bool flag)
{
    separate();
    out_.append(flag ? "true" : "false");
}

void JsonWriter::value(std::nullptr_t)
{
    separate();
    out_.append("null");
}

void JsonWriter::value(double number)
{
    separate();
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(number)) {
        out_.append("null");
        return;
    }
    std::array<char, 64> buffer{};
    // The library's own conversion keeps the output equal to a tree dump: 1.0 is written "1.0",
    // where std::to_chars would give "1".
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out_.append(buffer.data(), end);
}

void JsonWriter::value(const json& tree)
{
    separate();
    dump_tree(out_, tree);
}

void JsonWriter::integer(std::int64_t number)
{
    separate();
    // The longest 64-bit value, signed or unsigned, takes 20 characters, so the conversion cannot
    // run out of room and its error code needs no check.
    std::array<char, 24> buffer{};
    auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out_.append(buffer.data(), done.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t number)
{
    separate();
    std::array<char, 24> buffer{};
    auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out_.append(buffer.data(), done.ptr);
}

}  // namespace tolvaskern
