// Value encodings and root names of the registry: logic shared by every implementation.
#include "platform/registry.h"

#include "support/text.h"

namespace tolvaskern::platform {
namespace {

void append_utf16(std::vector<std::uint8_t>& out, std::string_view text)
{
    for (char16_t unit : text::utf8_to_utf16(text)) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

}  // namespace

std::vector<std::uint8_t> encode_sz(std::string_view text)
{
    std::vector<std::uint8_t> out;
    append_utf16(out, text);
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> encode_multi_sz(const std::vector<std::string>& strings)
{
    std::vector<std::uint8_t> out;
    for (const auto& s : strings) {
        append_utf16(out, s);
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string decode_utf16le(const std::uint8_t* data, std::size_t size)
{
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return text::utf16_to_utf8(units);
}

std::optional<Hive> parse_hive(std::string_view root)
{
    std::string upper(root);
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") return Hive::LocalMachine;
    if (upper == "HKCU" || upper == "HKEY_CURRENT_USER") return Hive::CurrentUser;
    if (upper == "HKCR" || upper == "HKEY_CLASSES_ROOT") return Hive::ClassesRoot;
    if (upper == "HKU" || upper == "HKEY_USERS") return Hive::Users;
    return std::nullopt;
}

std::string_view hive_name(Hive hive)
{
    switch (hive) {
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::Users: return "HKEY_USERS";
    }
    return "";
}

View view_from_access(AccessMask access, View fallback)
{
    if (access & access::kKeyWow64_32Key) return View::Bit32;
    if (access & access::kKeyWow64_64Key) return View::Bit64;
    return fallback;
}

}  // namespace tolvaskern::platform
