/*
 * Decodes the user's leftover whitelist and answers whether a path falls under one of its entries.
 * File bytes pass a UTF-8 check, the JSON parser and the decoder in turn, and a failure in one of
 * them becomes a sentence naming the file. Matching works on text alone: the entry and the path
 * asked about go through the same normalisation at comparison time, so entries keep the spelling
 * the file holds.
 */
#include "scanner/leftovers_whitelist.h"

#include "data_dir.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::scanner {
namespace {

// The array form is positional, path first and addedAt second; elements after the second are
// ignored. An array of one string fails with "invalid length 1". TRY hands the reader's own error
// back to the caller.
std::expected<LeftoverWhitelistEntry, std::string> decode_entry(const json& value)
{
    if (value.is_array()) {
        if (value.size() < 2)
            return std::unexpected(fmt::format("invalid length {}, expected struct LeftoverWhitelistEntry with 2 elements", value.size()));
        return LeftoverWhitelistEntry{TRY(json_reader::read_string(value[0])), TRY(json_reader::read_string(value[1]))};
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct LeftoverWhitelistEntry"));
    auto path = TRY(json_reader::field(value, "path", json_reader::read_string));
    auto added = TRY(json_reader::field(value, "addedAt", json_reader::read_string));
    return LeftoverWhitelistEntry{std::move(path), std::move(added)};
}

// One bad entry fails the whole list. Skipping it instead would return a shorter whitelist that no
// longer protects everything the user listed.
std::expected<std::vector<LeftoverWhitelistEntry>, std::string> decode_entries(const json& value)
{
    if (!value.is_array()) return std::unexpected(json_reader::invalid_type(value, "a sequence"));
    std::vector<LeftoverWhitelistEntry> entries;
    for (const auto& element : value) entries.push_back(TRY(decode_entry(element)));
    return entries;
}

}  // namespace

json to_json(const LeftoverWhitelistEntry& entry)
{
    json out = json::object();
    out["path"] = entry.path;
    out["addedAt"] = entry.addedAt;
    return out;
}

std::string leftover_whitelist_path()
{
    return platform::join_path(data_dir::get_data_dir(), kLeftoverWhitelistFile);
}

std::expected<std::vector<LeftoverWhitelistEntry>, std::string> decode_leftover_whitelist(const json& document)
{
    // The array form is [version, entries]. A version is checked for its type and then dropped,
    // and null passes. Both [] and [1] decode to an empty list.
    if (document.is_array()) {
        if (document.size() >= 1 && !document[0].is_null())
            if (auto version = json_reader::read_u32(document[0]); !version) return std::unexpected(version.error());
        if (document.size() < 2) return std::vector<LeftoverWhitelistEntry>{};
        return decode_entries(document[1]);
    }
    if (!document.is_object()) return std::unexpected(json_reader::invalid_type(document, "struct LeftoverWhitelistFile"));
    if (auto version = json_reader::optional_field(document, "version", json_reader::read_u32); !version)
        return std::unexpected(version.error());
    // An absent "entries" is an empty list, but one holding null is not an array and fails in
    // decode_entries.
    auto entries = document.find("entries");
    if (entries == document.end()) return std::vector<LeftoverWhitelistEntry>{};
    return decode_entries(*entries);
}

std::expected<std::vector<LeftoverWhitelistEntry>, std::string> load_leftover_whitelist()
{
    std::string file = leftover_whitelist_path();
    if (!platform::file_metadata(file, platform::FollowLinks::Yes)) return std::vector<LeftoverWhitelistEntry>{};
    auto bytes = platform::read_file(file);
    if (!bytes) return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: {}", file, describe_os_error(bytes.error())));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: {}", file, "stream did not contain valid UTF-8"));
    auto document = json_reader::parse(*bytes);
    if (!document) return std::unexpected(fmt::format("解析卸载残留白名单失败 {}: {}", file, document.error()));
    auto entries = decode_leftover_whitelist(*document);
    if (!entries) return std::unexpected(fmt::format("解析卸载残留白名单失败 {}: {}", file, entries.error()));
    return entries;
}

std::string whitelist_storage_form(std::string_view text)
{
    std::string s(text);
    // Slashes are turned first, so "//?/C:/x" is recognised by the prefix tests below.
    for (auto& c : s)
        if (c == '/') c = '\\';
    // The UNC prefix has to be tested before the shorter one it begins with: "\\?\UNC\srv\x"
    // becomes "\\srv\x", where the other branch would leave "UNC\srv\x".
    if (s.starts_with("\\\\?\\UNC\\")) s.replace(0, 8, "\\\\");
    else if (s.starts_with("\\\\?\\") || s.starts_with("\\\\.\\")) s.erase(0, 4);
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return s;
}

std::string normalize_whitelist_path(std::string_view text)
{
    return text::to_lower(text::lossy_utf8(whitelist_storage_form(text)));
}

bool is_path_whitelisted(const std::vector<LeftoverWhitelistEntry>& entries, std::string_view path)
{
    if (entries.empty()) return false;
    std::string key = normalize_whitelist_path(path);
    for (const auto& entry : entries) {
        std::string form = normalize_whitelist_path(entry.path);
        if (key == form) return true;
        // The byte after the entry must be a backslash, so "C:\App" covers "C:\App\bin" but not
        // "C:\Apple".
        if (key.size() > form.size() && key.starts_with(form) && key[form.size()] == '\\') return true;
    }
    return false;
}

}  // namespace tolvaskern::scanner
