/*
 * Lower-cases UTF-8 text and classifies code points through ICU, with results that do not depend
 * on the user's locale.
 */
#include "support/unicode_data.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tolvaskern::unicode_data {

std::string lower_case(std::string_view valid_utf8)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid_utf8.data(), static_cast<int32_t>(valid_utf8.size())));
    // The root locale maps "I" to "i", where a Turkish locale would give a dotless one.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_alphanumeric(char32_t c)
{
    return u_isalnum(static_cast<UChar32>(c)) != 0;
}

}  // namespace tolvaskern::unicode_data
