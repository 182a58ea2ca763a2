// Value encodings, typed readers, root names and the machine store's shorthands of the
// registry: logic shared by every implementation.
#include "platform/registry.h"

#include "support/text.h"

#include <algorithm>

namespace tolvaskern::platform {
namespace {

// Each unit goes out low byte first, whatever the host's own byte order. A character beyond U+FFFF
// takes two units: U+1F600 becomes D83D DE00 and is stored as 3D D8 00 DE.
void append_utf16(std::vector<std::uint8_t>& out, std::string_view text)
{
    for (char16_t unit : text::utf8_to_utf16(text)) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

}  // namespace

// The terminator is a whole 16-bit unit, hence two zero bytes: "AB" gives 41 00 42 00 00 00, and
// empty text still gives two bytes.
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
    // Closes the list after the last string's own NUL: {"a", "b"} gives 61 00 00 00 62 00 00 00 00
    // 00. An empty list is this one unit alone.
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string decode_utf16le(const std::uint8_t* data, std::size_t size)
{
    // The division rounds down, so 5 bytes give two units. With size 0 the loop never reads
    // through `data`.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return text::utf16_to_utf8(units);
}

std::optional<Hive> parse_hive(std::string_view root)
{
    std::string upper(root);
    // Only ASCII letters are folded, so the result does not depend on the process locale.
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
    // Reached only by a value outside the enumeration; each named hive returns above.
    return "";
}

View view_from_access(AccessMask access, View fallback)
{
    // The 32-bit flag is tested first, so it wins when both flags are set.
    if (access & access::kKeyWow64_32Key) return View::Bit32;
    if (access & access::kKeyWow64_64Key) return View::Bit64;
    return fallback;
}

// The typed readers: each implementation supplies query_value().
std::expected<std::string, Win32Error> RegKey::read_string(std::string_view name) const
{
    auto value = query_value(name);
    if (!value) return std::unexpected(value.error());
    if (value->type != ValueType::Sz && value->type != ValueType::ExpandSz && value->type != ValueType::MultiSz)
        return std::unexpected(win32::kInvalidRegistryType);
    std::string text = decode_utf16le(value->data.data(), value->data.size());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Runs after the trimming, so the NULs left are separators: "a\0b\0\0" becomes "a\nb" with no
    // newline at the end. In the two single-string types an inner NUL stays as it is.
    if (value->type == ValueType::MultiSz) std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

std::expected<std::vector<std::string>, Win32Error> RegKey::read_multi_string(std::string_view name) const
{
    auto value = query_value(name);
    if (!value) return std::unexpected(value.error());
    if (value->type != ValueType::MultiSz) return std::unexpected(win32::kInvalidRegistryType);
    std::string text = decode_utf16le(value->data.data(), value->data.size());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::vector<std::string> strings;
    // Without this return the loop below would turn an empty list into a list of one empty string.
    if (text.empty()) return strings;
    std::size_t start = 0;
    while (true) {
        auto nul = text.find('\0', start);
        // For the last string `nul` is npos, and the huge count makes substr stop at the end of
        // the text: "a\0b" yields "a" from 0 and "b" from 2. Empty strings between others are
        // kept; those at the end went with the trimming.
        strings.push_back(text.substr(start, nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    return strings;
}

std::expected<std::uint32_t, Win32Error> RegKey::read_dword(std::string_view name) const
{
    auto value = query_value(name);
    if (!value) return std::unexpected(value.error());
    if (value->type != ValueType::Dword) return std::unexpected(win32::kInvalidRegistryType);
    if (value->data.size() != 4) return std::unexpected(win32::kInvalidData);
    const auto& d = value->data;
    // Little-endian: 78 56 34 12 reads as 0x12345678. The top byte is widened to unsigned first,
    // because shifted as an int a byte of 0x80 or more would land in the sign bit.
    return static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24));
}

std::expected<std::uint64_t, Win32Error> RegKey::read_qword(std::string_view name) const
{
    auto value = query_value(name);
    if (!value) return std::unexpected(value.error());
    if (value->type != ValueType::Qword) return std::unexpected(win32::kInvalidRegistryType);
    if (value->data.size() != 8) return std::unexpected(win32::kInvalidData);
    std::uint64_t result = 0;
    // Goes from the highest byte down, so each step pushes the earlier bytes up by eight bits and
    // data[0] ends lowest.
    for (int i = 7; i >= 0; --i) result = (result << 8) | value->data[static_cast<std::size_t>(i)];
    return result;
}

std::expected<RegKey, Win32Error> open_key(Hive hive, std::string_view path, AccessMask access)
{
    // The store is looked up on each call, so a changed profile or token takes effect at the next
    // open.
    auto store = machine_registry();
    if (!store) return std::unexpected(store.error());
    return (*store)->open_key(hive, path, access);
}

std::expected<RegKey, Win32Error> create_key(Hive hive, std::string_view path, AccessMask access)
{
    auto store = machine_registry();
    if (!store) return std::unexpected(store.error());
    return (*store)->create_key(hive, path, access);
}

// The typed setters: each implementation's set_value stores the encoded bytes.
std::expected<void, Win32Error> RegKey::set_string(std::string_view name, std::string_view text, ValueType type) const
{
    // The type is stored as given; the bytes are one NUL-terminated string whichever type is
    // named.
    return set_value(name, type, encode_sz(text));
}

std::expected<void, Win32Error> RegKey::set_multi_string(std::string_view name,
                                                         const std::vector<std::string>& strings) const
{
    return set_value(name, ValueType::MultiSz, encode_multi_sz(strings));
}

std::expected<void, Win32Error> RegKey::set_dword(std::string_view name, std::uint32_t value) const
{
    std::vector<std::uint8_t> data(4);
    // Lowest byte first, the order read_dword() expects: 0x12345678 is stored as 78 56 34 12.
    for (std::size_t i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return set_value(name, ValueType::Dword, std::move(data));
}

std::expected<void, Win32Error> RegKey::set_qword(std::string_view name, std::uint64_t value) const
{
    std::vector<std::uint8_t> data(8);
    for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return set_value(name, ValueType::Qword, std::move(data));
}

namespace registry_detail {

constexpr Win32Error kBadPathname = 161;  // ERROR_BAD_PATHNAME

std::expected<std::vector<std::string>, Win32Error> split_path(std::string_view path)
{
    std::vector<std::string> parts;
    // An empty path is no error: it has no components and so names the starting key itself.
    if (path.empty()) return parts;
    if (path.front() == '\\') return std::unexpected(kBadPathname);
    // One trailing backslash is removed, not a run of them: "A\B\" passes, while "A\B\\" leaves an
    // empty last piece and fails with 161.
    if (path.back() == '\\') path.remove_suffix(1);
    while (true) {
        auto slash = path.find('\\');
        // At the last piece `slash` is npos and substr takes all that is left. The limit of 255 is
        // counted in bytes.
        auto piece = path.substr(0, slash);
        if (piece.empty() || piece.size() > 255) return std::unexpected(kBadPathname);
        parts.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return parts;
}

}  // namespace registry_detail

}  // namespace tolvaskern::platform
