#include "support/unicode_data.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "support/text.h"

#include <memory>
#include <optional>
#include <string>

// Only ICU's C functions are called: lazy_libraries.cpp opens ICU on the first of them.

namespace tolvaskern::unicode_data {

namespace {

struct CloseMap {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};
using CaseMap = std::unique_ptr<UCaseMap, CloseMap>;

CaseMap open_map(const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open(locale, 0, &status);
    return CaseMap(U_SUCCESS(status) ? opened : nullptr);
}

using MapUtf8 = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

//! The mapped text, or none when ICU could not map it.
std::optional<std::string> map_utf8(const CaseMap& map, MapUtf8 function, std::string_view valid_utf8)
{
    if (!map) return std::nullopt;
    std::string out(valid_utf8.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = function(map.get(), out.data(), static_cast<int32_t>(out.size()), valid_utf8.data(),
                             static_cast<int32_t>(valid_utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_SUCCESS(status)) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        break;
    }
    return std::nullopt;
}

}  // namespace

std::string lower_case(std::string_view valid_utf8)
{
    if (valid_utf8.empty()) return {};
    // Opening a case map costs more than mapping a name: keep one per thread. The root
    // locale's rules, whatever the process's locale is.
    thread_local CaseMap root = open_map("");
    auto lowered = map_utf8(root, ucasemap_utf8ToLower, valid_utf8);
    return lowered ? std::move(*lowered) : std::string(valid_utf8);
}

std::string upcase_units(std::string_view valid_utf8)
{
    std::u16string units = text::utf8_to_utf16(valid_utf8);
    for (auto& unit : units) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // half of a pair: the table has no entry
        auto upper = u_toupper(static_cast<UChar32>(unit));
        // Windows' table leaves the letters whose capital is ASCII ("ı", "ſ") as they are, so no
        // name outside ASCII ever equals an ASCII one.
        if (upper > 0xFFFF || (unit >= 0x80 && upper < 0x80)) continue;
        unit = static_cast<char16_t>(upper);
    }
    return text::utf16_to_utf8(units);
}

bool is_alphanumeric(char32_t c)
{
    return u_isalnum(static_cast<UChar32>(c)) != 0;
}

}  // namespace tolvaskern::unicode_data
