// Turning a child's console bytes into text: UTF-16 detection, UTF-8 checks and the decoding
// policies. The code-page conversion itself is the system's (process_decoding.cpp per platform).
#include "platform/process.h"

#include "support/text.h"

#include <string>

namespace tolvaskern::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Each byte pair becomes one unit, and a surrogate pair is joined into one code point before it is
// written as UTF-8. For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string decode_utf16(std::string_view bytes, ByteOrder order)
{
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t k) -> char16_t {
        // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which
        // would set the high bits of the unit.
        const auto a = static_cast<unsigned char>(bytes[2 * k]);
        const auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
        return order == ByteOrder::LittleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // The bound on k + 1 keeps unit() inside the view; a high surrogate in the last unit falls
        // through to the replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t next = unit(k + 1);
            // When the next unit is no low surrogate it is not consumed, so D800 0041 gives U+FFFD
            // and then "A".
            if (next >= 0xDC00 && next <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (next - 0xDC00));
                ++k;
                continue;
            }
        }
        text::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    return text::is_valid_utf8(bytes);
}

std::string utf8_lossy(std::string_view bytes)
{
    return text::lossy_utf8(bytes);
}

std::optional<ByteOrder> detect_utf16(std::string_view& bytes)
{
    if (bytes.size() >= 2) {
        const auto a = static_cast<unsigned char>(bytes[0]);
        const auto b = static_cast<unsigned char>(bytes[1]);
        if (a == 0xFF && b == 0xFE) {
            bytes.remove_prefix(2);
            return ByteOrder::LittleEndian;
        }
        if (a == 0xFE && b == 0xFF) {
            bytes.remove_prefix(2);
            return ByteOrder::BigEndian;
        }
    }
    // Without a mark the view is left whole, since there is nothing to strip.
    if (bytes.size() < 4 || bytes.size() % 2 != 0) return std::nullopt;
    // ASCII text in UTF-16 has a zero in every other byte; the side with the zeros tells the order.
    std::size_t zeros_even = 0, zeros_odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 == 0 ? zeros_even : zeros_odd);
    // One zero per eight bytes is enough, that is one unit in four. Ten bytes of little-endian
    // "dir\r\n" hold five odd zeros against a threshold of 1. Below eight bytes the threshold is
    // 0, and the strict comparisons still reject input without zeros or with equal counts.
    const std::size_t threshold = bytes.size() / 8;
    if (zeros_odd > zeros_even && zeros_odd >= threshold) return ByteOrder::LittleEndian;
    if (zeros_even >= threshold && zeros_even > zeros_odd) return ByteOrder::BigEndian;
    return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> code_pages_for_locale(std::string_view locale)
{
    struct Row { std::string_view prefix; std::uint32_t oem, ansi; };
    // Windows' defaults for the system locale; longer prefixes first.
    static constexpr Row rows[] = {
        {"zh_TW", 950, 950}, {"zh_HK", 950, 950}, {"zh", 936, 936}, {"ja", 932, 932},
        {"ko", 949, 949},    {"ru", 866, 1251},   {"uk", 866, 1251}, {"be", 866, 1251},
        {"bg", 866, 1251},   {"pl", 852, 1250},   {"cs", 852, 1250}, {"sk", 852, 1250},
        {"hu", 852, 1250},   {"ro", 852, 1250},   {"hr", 852, 1250}, {"sl", 852, 1250},
        {"el", 737, 1253},   {"tr", 857, 1254},   {"he", 862, 1255}, {"ar", 720, 1256},
        {"th", 874, 874},    {"vi", 1258, 1258},  {"en_US", 437, 1252},
        {"de", 850, 1252},   {"fr", 850, 1252},   {"es", 850, 1252}, {"it", 850, 1252},
        {"pt", 850, 1252},   {"nl", 850, 1252},   {"en", 850, 1252},
    };
    // The first matching prefix wins, so "zh_TW" must stand before "zh" and "en_US" before "en";
    // "zh_CN.UTF-8" passes both longer rows and gets 936.
    for (const auto& row : rows)
        if (locale.starts_with(row.prefix)) return {row.oem, row.ansi};
    return {437, 1252};
}

std::string decode_output(std::string_view bytes, OutputDecoding decoding)
{
    if (decoding == OutputDecoding::Raw) return std::string(bytes);
    if (bytes.empty()) return {};
    if (decoding == OutputDecoding::Utf8Lossy) return utf8_lossy(bytes);
    // Detection works on a copy because it may strip the mark, while the later steps need the
    // whole input.
    std::string_view rest = bytes;
    // This must come before the UTF-8 check: ASCII text in UTF-16 without a mark is valid UTF-8
    // too, as NUL is a valid character, and would be returned with its zeros.
    if (auto order = detect_utf16(rest)) return decode_utf16(rest, *order);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (decoding == OutputDecoding::Console) {
        for (std::uint32_t page : {oem_code_page(), ansi_code_page(), std::uint32_t{65001}})
            if (auto text = decode_code_page(bytes, page)) return *text;
    }
    return utf8_lossy(bytes);
}

std::string tool_error_text(std::string_view standard_error)
{
    std::string_view rest = standard_error;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = text::trim_unicode_white_space(rest.substr(0, end));
        if (line.starts_with("ERROR:")) return std::string(line);
        // The last line has no newline, and the loop must stop here: npos + 1 wraps to 0, so
        // nothing would be removed and the same line would be read for ever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::string(text::trim_unicode_white_space(standard_error));
}

}  // namespace tolvaskern::platform
