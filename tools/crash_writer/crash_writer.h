// What the crash writer writes, shared with the crash tests that check what it left.
#pragma once
#include "platform/reg_file.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace tolvaskern::crash_test {

inline constexpr std::size_t kContentBytes = 1 << 20;
inline constexpr int kRegistryValues = 200;
inline constexpr int kRegistrySubkeys = 20;

//! Write number k: a first line naming k, then filler up to `bytes`, so that a file holding
//! part of one write and part of another, or a cut write, never equals any stored_content.
inline std::string stored_content(std::uint64_t k, std::size_t bytes)
{
    std::string text = fmt::format("stored-file {}\n", k);
    text.resize(bytes, static_cast<char>('a' + k % 26));
    text.back() = '\n';
    return text;
}

inline std::string registry_import_text(std::uint64_t k)
{
    std::string text = std::string(platform::kRegFileHeader) + "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Crash]\r\n";
    text += fmt::format("\"Round\"=dword:{:08x}\r\n", static_cast<std::uint32_t>(k));
    for (int i = 0; i < kRegistryValues; ++i) text += fmt::format("\"Value{}\"=\"round {} value {}\"\r\n", i, k, i);
    for (int i = 0; i < kRegistrySubkeys; ++i)
        text += fmt::format("\r\n[HKEY_CURRENT_USER\\Software\\Crash\\Sub{}]\r\n@=\"round {}\"\r\n", i, k);
    return text;
}

inline std::string registry_delete_text()
{
    return std::string(platform::kRegFileHeader) + "\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Crash]\r\n";
}

}  // namespace tolvaskern::crash_test
