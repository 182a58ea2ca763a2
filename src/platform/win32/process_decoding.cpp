// Windows code pages: MultiByteToWideChar converts, and the system names the console (OEM) and
// ANSI code pages.
#include "platform/process.h"

#include <windows.h>

#include "support/text.h"

#include <climits>
#include <string>

namespace tolvaskern::platform {

std::optional<std::string> decode_code_page(std::string_view bytes, std::uint32_t code_page)
{
    if (bytes.empty()) return std::nullopt;
    if (code_page == CP_UTF8) return utf8_lossy(bytes);
    // UTF-16 is not a MultiByteToWideChar code page: decode it ourselves.
    if (code_page == 1200 || code_page == 1201) {
        auto text = decode_utf16(bytes, code_page == 1200 ? ByteOrder::LittleEndian : ByteOrder::BigEndian);
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (!IsValidCodePage(code_page) || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS a byte the code page lacks becomes its default character.
    const int units = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(code_page, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(wide.data()), units) !=
        units)
        return std::nullopt;
    auto text = text::utf16_to_utf8(wide);
    if (text.empty()) return std::nullopt;
    return text;
}

std::uint32_t oem_code_page()
{
    return GetOEMCP();
}

std::uint32_t ansi_code_page()
{
    return GetACP();
}

}  // namespace tolvaskern::platform
