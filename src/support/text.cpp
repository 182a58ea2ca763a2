/*
 * Converts between UTF-8 and UTF-16, repairs ill-formed UTF-8, lower-cases text, and trims or
 * splits it at Unicode white space. Reading UTF-8 goes through decode_one, which moves an index
 * forward and reports ill-formed input through a flag; callers differ in whether they stop,
 * substitute or keep the bytes. Nothing is remembered between calls. Trimming and splitting return
 * views into the caller's bytes, which must outlive the results.
 */
#include "support/text.h"

#include <algorithm>

#include "support/unicode_data.h"

namespace tolvaskern::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at bytes[i]. Returns the scalar and advances i; an ill-formed sequence
// yields kReplacement and advances over its maximal subpart (at least one byte).
char32_t decode_one(std::string_view bytes, std::size_t& i, bool& ok)
{
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    ok = true;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes and leads above 0xF4, they count as one bad byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlongs
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        ok = false;
        ++i;
        return kReplacement;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
        if (k >= bytes.size() || byte(k) < lo || byte(k) > hi) {
            ok = false;
            // The offending byte is not consumed, so it is decoded afresh: E2 82 41 gives one
            // U+FFFD and then 'A'.
            i = k;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(k) & 0x3F);
    }
    i = k;
    return value;
}

}  // namespace

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    bool ok = true;
    while (i < bytes.size()) {
        decode_one(bytes, i, ok);
        if (!ok) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    // The ASCII start (most paths are ASCII throughout) is copied whole, not scalar by scalar.
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    std::string out;
    // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    out.append(bytes.substr(0, i));
    bool ok = true;
    while (i < bytes.size()) {
        std::size_t start = i;
        char32_t c = decode_one(bytes, i, ok);
        // A U+FFFD already present in the input is well-formed and is copied like other text.
        if (ok) out.append(bytes.substr(start, i - start));
        else append_utf8(out, c);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for the whole result, since no sequence yields more units than it has bytes; four
    // bytes give two units.
    out.reserve(utf8.size());
    std::size_t i = 0;
    bool ok = true;
    while (i < utf8.size()) {
        char32_t c = decode_one(utf8, i, ok);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten 0x200
            // give 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // The length test comes before the look at the next unit, so a high surrogate at the very
        // end falls to the branch for unpaired ones.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::optional<char32_t> next_scalar(std::string_view bytes, std::size_t& i)
{
    bool ok = true;
    char32_t c = decode_one(bytes, i, ok);
    if (!ok) return std::nullopt;
    return c;
}

std::string to_lower(std::string_view utf8)
{
    // Most paths are plain ASCII: lower-case them without a round trip through UTF-16.
    if (std::ranges::all_of(utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return to_lower_ascii(utf8);
    // lower_case requires well-formed input, hence the repair first.
    return unicode_data::lower_case(lossy_utf8(utf8));
}

std::string to_lower_ascii(std::string_view bytes)
{
    std::string out(bytes);
    // Bytes of multi-byte sequences are all 0x80 or above, so they can't match here and UTF-8
    // stays intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view utf8)
{
    // Forward from the start, one scalar at a time.
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        // Decoding moves a copy, so begin stays in front of the first scalar that must be kept.
        std::size_t next = begin;
        bool ok = true;
        char32_t c = decode_one(utf8, next, ok);
        if (!ok || !is_unicode_white_space(c)) break;
        begin = next;
    }
    // Backward from the end: step over continuation bytes to the lead byte of the last scalar.
    std::size_t end = utf8.size();
    while (end > begin) {
        // Goes back to at most four bytes before end, the longest UTF-8 sequence, and never past
        // begin.
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(utf8[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
        std::size_t next = lead;
        bool ok = true;
        char32_t c = decode_one(utf8, next, ok);
        // A scalar that ends short of end is followed by stray bytes, so trimming stops: 'a',
        // space, 0x80 keeps all three.
        if (!ok || next != end || !is_unicode_white_space(c)) break;
        end = lead;
    }
    return utf8.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view utf8)
{
    std::vector<std::string_view> pieces;
    // npos means that no piece is open, so a second space in a row adds no empty piece.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < utf8.size()) {
        std::size_t next = i;
        bool ok = true;
        char32_t c = decode_one(utf8, next, ok);
        if (ok && is_unicode_white_space(c)) {
            if (start != std::string_view::npos) pieces.push_back(utf8.substr(start, i - start));
            // Ill-formed bytes don't separate; they open or extend a piece.
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i = next;
    }
    if (start != std::string_view::npos) pieces.push_back(utf8.substr(start));
    return pieces;
}

}  // namespace tolvaskern::text
