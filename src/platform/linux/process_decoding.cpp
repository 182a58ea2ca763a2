// Windows code pages on Linux: iconv stands in for MultiByteToWideChar, and the profile or the
// locale names the console (OEM) and ANSI code pages.
#include "platform/machine.h"
#include "platform/process.h"

#include "support/text.h"

#include <iconv.h>  // code-page conversion stands in for MultiByteToWideChar

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tolvaskern::platform {

namespace {

// Decodes bytes in a numbered Windows code page to UTF-8 and picks the page to use. The two page
// getters ask the machine profile first and then the locale named by the environment. The decoder
// turns the page number into an iconv name, converts chunk by chunk and puts U+FFFD where the
// input is malformed, so one bad byte does not lose the rest of the text.
constexpr char32_t kReplacement = 0xFFFD;

std::string iconv_name(std::uint32_t code_page)
{
    switch (code_page) {
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20936: return "GB2312";
    case 54936: return "GB18030";
    default: break;
    }
    // The ISO pages map by subtraction: 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15.
    if (code_page >= 28591 && code_page <= 28605) return "ISO-8859-" + std::to_string(code_page - 28590);
    return "CP" + std::to_string(code_page);
}

std::optional<std::uint32_t> profile_code_page(const char* key)
{
    const auto& document = machine()->document;
    // Only a positive integer counts. A missing key, a string, zero or a negative number leaves
    // the choice to the locale.
    if (auto it = document.find(key); it != document.end() && it->is_number_integer() && it->get<std::int64_t>() > 0)
        return it->get<std::uint32_t>();
    return std::nullopt;
}

std::string current_locale()
{
    // POSIX precedence: LC_ALL overrides LC_CTYPE, which overrides LANG. An empty variable counts
    // as unset.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "C";
}

}  // namespace

std::optional<std::string> decode_code_page(std::string_view bytes, std::uint32_t code_page)
{
    if (bytes.empty()) return std::nullopt;
    if (code_page == 65001) return utf8_lossy(bytes);
    iconv_t cd = iconv_open("UTF-8", iconv_name(code_page).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        // E2BIG only means that the buffer filled up, so the loop goes on with the remaining
        // input. Other errors, such as a character cut off at the end, use up one byte per pass,
        // which is what lets the loop end.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // Like MultiByteToWideChar without MB_ERR_INVALID_CHARS: a bad byte is replaced, not fatal.
            text::append_utf8(out, kReplacement);
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    if (out.empty()) return std::nullopt;
    return out;
}

std::uint32_t oem_code_page()
{
    if (auto page = profile_code_page("oem_code_page")) return *page;
    return code_pages_for_locale(current_locale()).first;
}

std::uint32_t ansi_code_page()
{
    if (auto page = profile_code_page("ansi_code_page")) return *page;
    return code_pages_for_locale(current_locale()).second;
}

}  // namespace tolvaskern::platform
