#include "support/unicode_data.h"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace tolvaskern::unicode_data {

std::string lower_case(std::string_view valid_utf8)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid_utf8.data(), static_cast<int32_t>(valid_utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string fold_case(std::string_view valid_utf8)
{
    // Opening a case map costs more than folding a name: keep one per thread.
    struct CloseMap {
        void operator()(UCaseMap* m) const { ucasemap_close(m); }
    };
    thread_local std::unique_ptr<UCaseMap, CloseMap> map = [] {
        UErrorCode open_status = U_ZERO_ERROR;
        UCaseMap* opened = ucasemap_open(nullptr, 0, &open_status);
        return std::unique_ptr<UCaseMap, CloseMap>(U_SUCCESS(open_status) ? opened : nullptr);
    }();
    if (map) {
        std::string out(valid_utf8.size() + 16, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t n = ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                              valid_utf8.data(), static_cast<int32_t>(valid_utf8.size()), &status);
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
    }
    return lower_case(valid_utf8);
}

bool is_alphanumeric(char32_t c)
{
    return u_isalnum(static_cast<UChar32>(c)) != 0;
}

}  // namespace tolvaskern::unicode_data
