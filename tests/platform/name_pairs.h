// Pairs of names and whether NTFS takes them for one name: the same table checks the key on
// Linux and, under Wine, the system's own comparison.
#pragma once
#include <string_view>

namespace tolvaskern::test_support {

struct NamePair {
    std::string_view a, b;
    bool same;
};

inline constexpr NamePair kNamePairs[] = {
    {"Users", "USERS", true},
    {"Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", true},
    {"Stra\xC3\x9F" "e", "Strasse", false},                          // never full folding
    {"Program Files", "Program \xEF\xAC\x81les", false},              // the "fi" ligature
    {"Pictures", "P\xC4\xB0" "CTURES", false},                        // dotted capital I is no I
    {"Desktop", "Des\xE2\x84\xAAtop", false},                         // Kelvin sign is no k
    {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", true},  // Σ and σ
    {"Windows", "\xEF\xBC\xB7indows", false},                         // fullwidth W
    {"\xEF\xBD\x97", "\xEF\xBC\xB7", true},                           // fullwidth w and W
    {"r\xC3\xA9sum\xC3\xA9", "re\xCC\x81sume\xCC\x81", false},        // NFC and NFD
    {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},
    {"\xD0\xB4\xD0\xBE\xD0\xBA", "\xD0\x94\xD0\x9E\xD0\x9A", true},   // Cyrillic
};

// Pairs on which upcase tables differ, with what the Linux table says. Letters whose capital is
// ASCII ("ı", "ſ") are kept, as Windows' table keeps them, so that no name outside ASCII ever
// equals an ASCII one; final sigma takes the capital Σ here, while Wine's table keeps it.
inline constexpr NamePair kTableDependentPairs[] = {
    {"Users", "U\xC5\xBF" "ers", false},
    {"Pictures", "P\xC4\xB1" "ctures", false},
    {"\xCF\x82", "\xCF\x83", true},
};

}  // namespace tolvaskern::test_support
