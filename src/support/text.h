// Text helpers: UTF-8 and UTF-16 conversion, lossy decoding, full Unicode lower-casing.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::text {

//! True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
//! Decodes bytes as UTF-8, replacing each ill-formed sequence with U+FFFD (maximal subparts,
//! the replacement policy Unicode recommends), so the result is always valid UTF-8.
std::string lossy_utf8(std::string_view bytes);
//! Decodes the scalar at bytes[i] and moves i past it; an ill-formed sequence gives nullopt and
//! moves i past its maximal subpart (at least one byte). i must be inside bytes.
std::optional<char32_t> next_scalar(std::string_view bytes, std::size_t& i);
//! Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t c);
//! UTF-8 to UTF-16; ill-formed input is decoded lossily first.
std::u16string utf8_to_utf16(std::string_view utf8);
//! UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);
//! Full Unicode lower-casing (language-neutral), e.g. "ÄÖ" → "äö", "İ" → "i̇".
std::string to_lower(std::string_view utf8);
//! Lower-cases ASCII letters only; every other byte is kept.
std::string to_lower_ascii(std::string_view bytes);

//! True for the characters with the Unicode White_Space property (tab to carriage return,
//! space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);
//! The text without leading and trailing White_Space characters, as Rust's str::trim.
//! Ill-formed bytes are never trimmed.
std::string_view trim_unicode_white_space(std::string_view utf8);

//! The pieces between runs of Unicode white space; none for a blank text.
std::vector<std::string_view> split_unicode_whitespace(std::string_view utf8);

}  // namespace tolvaskern::text
