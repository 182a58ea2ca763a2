// UTF-8 and the wide strings the W functions take, for the Win32 implementation only.
#pragma once
#include "support/text.h"

#include <string>
#include <string_view>

namespace tolvaskern::platform::win {

inline std::wstring wide(std::string_view utf8)
{
    auto units = text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text)
{
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace tolvaskern::platform::win
