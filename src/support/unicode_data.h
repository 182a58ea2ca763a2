// The Unicode character data the text helpers need: full lower-casing and the
// letter/digit class. Linux reads ICU; Windows, which ships no ICU the program can rely on,
// uses its own locale functions. Each build supplies one implementation of this seam.
#pragma once
#include <string>
#include <string_view>

namespace tolvaskern::unicode_data {

//! Full, language-neutral lower-casing of well-formed UTF-8 ("İ" → "i̇", a final "Σ" → "ς").
std::string lower_case(std::string_view valid_utf8);
//! Case folding of well-formed UTF-8 for caseless comparison of names.
std::string fold_case(std::string_view valid_utf8);
//! True for letters and decimal digits (general categories L and Nd).
bool is_alphanumeric(char32_t c);

}  // namespace tolvaskern::unicode_data
