#include "support/unicode_data.h"

#include <windows.h>

#include "support/text.h"

namespace tolvaskern::unicode_data {
namespace {

WORD char_type(DWORD kind, char16_t unit)
{
    WORD type = 0;
    wchar_t wide = static_cast<wchar_t>(unit);
    if (!GetStringTypeW(kind, &wide, 1, &type)) return 0;
    return type;
}

bool is_cased(char16_t unit)
{
    return (char_type(CT_CTYPE1, unit) & (C1_UPPER | C1_LOWER)) != 0;
}

// Marks and the punctuation Unicode lets sit inside a word without breaking its case context.
bool is_case_ignorable(char16_t unit)
{
    switch (unit) {
    case 0x0027: case 0x002E: case 0x003A: case 0x005E: case 0x0060: case 0x00A8: case 0x00AD:
    case 0x00AF: case 0x00B4: case 0x00B7: case 0x00B8: case 0x2018: case 0x2019: case 0x2024:
    case 0x2027:
        return true;
    default:
        return (char_type(CT_CTYPE3, unit) & (C3_NONSPACING | C3_DIACRITIC)) != 0;
    }
}

// Capital sigma ends a word when a cased letter comes before it and none after it (skipping
// case-ignorable characters both ways); there it lower-cases to the final form.
bool is_final_sigma(const std::u16string& text, std::size_t at)
{
    bool cased_before = false;
    for (std::size_t i = at; i-- > 0;) {
        if (is_case_ignorable(text[i])) continue;
        cased_before = is_cased(text[i]);
        break;
    }
    if (!cased_before) return false;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (is_case_ignorable(text[i])) continue;
        return !is_cased(text[i]);
    }
    return true;
}

}  // namespace

// LCMapStringEx maps one UTF-16 unit to one; the two mappings ICU's root locale makes
// differently (dotted capital I to two code points, final sigma) are patched in afterwards.
std::string lower_case(std::string_view valid_utf8)
{
    std::u16string text = text::utf8_to_utf16(valid_utf8);
    if (text.empty()) return {};
    std::u16string lowered(text.size(), u'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, reinterpret_cast<LPCWSTR>(text.data()),
                          static_cast<int>(text.size()), reinterpret_cast<LPWSTR>(lowered.data()),
                          static_cast<int>(lowered.size()), nullptr, nullptr, 0);
    if (n != static_cast<int>(text.size())) lowered = text;
    std::u16string out;
    out.reserve(lowered.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0x0130) {
            out += u"i\u0307";
        } else if (text[i] == 0x03A3) {
            out += is_final_sigma(text, i) ? char16_t{0x03C2} : char16_t{0x03C3};
        } else {
            out += lowered[i];
        }
    }
    return text::utf16_to_utf8(out);
}

// Upper-casing without LCMAP_LINGUISTIC_CASING follows the file system's rules: the system's own
// upcase table, one unit to one.
std::string upcase_units(std::string_view valid_utf8)
{
    std::u16string text = text::utf8_to_utf16(valid_utf8);
    if (text.empty()) return {};
    std::u16string upper(text.size(), u'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(text.data()),
                          static_cast<int>(text.size()), reinterpret_cast<LPWSTR>(upper.data()),
                          static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (n != static_cast<int>(text.size())) return std::string(valid_utf8);
    return text::utf16_to_utf8(upper);
}

bool is_alphanumeric(char32_t c)
{
    if (c > 0xFFFF) {
        // GetStringTypeW classifies UTF-16 units; a surrogate pair is judged by its pair.
        char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                            static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
        WORD types[2] = {0, 0};
        if (!GetStringTypeW(CT_CTYPE1, reinterpret_cast<LPCWSTR>(pair), 2, types)) return false;
        return (types[0] & (C1_ALPHA | C1_DIGIT)) != 0;
    }
    return (char_type(CT_CTYPE1, static_cast<char16_t>(c)) & (C1_ALPHA | C1_DIGIT)) != 0;
}

}  // namespace tolvaskern::unicode_data
