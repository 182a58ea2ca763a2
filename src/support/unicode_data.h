// The Unicode character data the text helpers need: full lower-casing, the file system's
// upper-casing of names and the
// letter/digit class. Linux reads ICU; Windows, which ships no ICU the program can rely on,
// uses its own locale functions. Each build supplies one implementation of this seam.
#pragma once
#include <string>
#include <string_view>

namespace tolvaskern::unicode_data {

//! Full, language-neutral lower-casing of well-formed UTF-8 ("İ" → "i̇", a final "Σ" → "ς").
std::string lower_case(std::string_view valid_utf8);
//! Well-formed UTF-8 with each UTF-16 unit upper-cased one to one, as the file system's upcase
//! table does: never a change of length ("ß" stays "ß"), surrogates kept, and no letter outside
//! ASCII becomes an ASCII one ("ı" and "ſ" stay).
std::string upcase_units(std::string_view valid_utf8);
//! True for letters and decimal digits (general categories L and Nd).
bool is_alphanumeric(char32_t c);

}  // namespace tolvaskern::unicode_data
