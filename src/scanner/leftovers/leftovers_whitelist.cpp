#include "scanner/leftovers/leftovers_whitelist.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include "platform/clock.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace tolvaskern::scanner {
namespace {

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
    if (document.is_array()) {
        if (document.size() >= 1 && !document[0].is_null())
            if (auto version = json_reader::read_u32(document[0]); !version) return std::unexpected(version.error());
        if (document.size() < 2) return std::vector<LeftoverWhitelistEntry>{};
        return decode_entries(document[1]);
    }
    if (!document.is_object()) return std::unexpected(json_reader::invalid_type(document, "struct LeftoverWhitelistFile"));
    if (auto version = json_reader::optional_field(document, "version", json_reader::read_u32); !version)
        return std::unexpected(version.error());
    auto entries = document.find("entries");
    if (entries == document.end()) return std::vector<LeftoverWhitelistEntry>{};
    return decode_entries(*entries);
}

std::expected<std::vector<LeftoverWhitelistEntry>, std::string> load_leftover_whitelist()
{
    std::string file = leftover_whitelist_path();
    // Only a file that is not there means "nothing whitelisted"; a file that cannot be examined
    // must not silently protect nothing.
    if (auto metadata = platform::file_metadata(file, platform::FollowLinks::Yes); !metadata) {
        if (metadata.error() == 2 || metadata.error() == 3) return std::vector<LeftoverWhitelistEntry>{};
        return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: {}", file, describe_os_error(metadata.error())));
    }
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
    for (auto& c : s)
        if (c == '/') c = '\\';
    if (s.starts_with("\\\\?\\UNC\\")) s.replace(0, 8, "\\\\");
    else if (s.starts_with("\\\\?\\") || s.starts_with("\\\\.\\")) s.erase(0, 4);
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    return s;
}

std::string normalize_whitelist_path(std::string_view text)
{
    // Names compare as the file system and the deletion guard compare them: full lower-casing
    // would take "Kept" and the same word spelled with the Kelvin sign for one folder, and "AOΣ"
    // and "Aoσ" (one folder to the file system) for two.
    return platform::name_key(whitelist_storage_form(text));
}

bool is_path_whitelisted(const std::vector<LeftoverWhitelistEntry>& entries, std::string_view path)
{
    if (entries.empty()) return false;
    auto covers = [](const std::string& form, const std::string& key) {
        return key == form || (key.size() > form.size() && key.starts_with(form) && key[form.size()] == '\\');
    };
    std::string key = normalize_whitelist_path(path);
    // Also the canonical forms: "Roaming\.\Kept", "Roaming\\Kept" and "Roaming\Kept." are the
    // folder the user whitelisted as "Roaming\Kept".
    auto canonical = cleaner::canonical_path(path);
    std::optional<std::string> canonical_key;
    if (canonical) canonical_key = cleaner::canonical_key(*canonical);
    for (const auto& entry : entries) {
        if (covers(normalize_whitelist_path(entry.path), key)) return true;
        if (!canonical_key) continue;
        if (auto entry_form = cleaner::canonical_path(entry.path))
            if (covers(cleaner::canonical_key(*entry_form), *canonical_key)) return true;
    }
    return false;
}

namespace {

std::mutex g_whitelist_mutex;
std::atomic<bool> g_whitelist_broken{false};

// Runs one add or remove under the whitelist lock; an operation that ends by throwing marks the
// lock broken, and every later add and remove refuses at once.
template <typename Fn>
auto with_whitelist_lock(Fn fn) -> decltype(fn())
{
    std::lock_guard guard(g_whitelist_mutex);
    if (g_whitelist_broken.load()) return std::unexpected(std::string("卸载残留白名单锁定失败"));
    try {
        return fn();
    } catch (...) {
        g_whitelist_broken.store(true);
        throw;
    }
}

}  // namespace

std::string whitelist_timestamp(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    auto since_epoch = duration_cast<nanoseconds>(moment.time_since_epoch());
    auto day_start = floor<days>(sys_time<nanoseconds>(since_epoch));
    year_month_day date{day_start};
    auto in_day = since_epoch - duration_cast<nanoseconds>(day_start.time_since_epoch());
    auto secs = duration_cast<seconds>(in_day);
    long long nanos = (in_day - secs).count();
    long long total = secs.count();
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), total / 3600,
                                  total / 60 % 60, total % 60);
    if (nanos != 0) {
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

std::expected<void, std::string> save_leftover_whitelist(std::string_view file, const std::vector<LeftoverWhitelistEntry>& entries)
{
    auto parent = platform::path_parent(file);
    if (!parent || parent->empty()) return std::unexpected(std::string("卸载残留白名单存储路径无效"));
    if (auto created = platform::create_folders(*parent); !created)
        return std::unexpected(fmt::format("创建卸载残留白名单目录失败 {}: {}", *parent, describe_os_error(created.error())));
    json document = json::object();
    document["version"] = 1;
    document["entries"] = json::array();
    for (const auto& entry : entries) document["entries"].push_back(to_json(entry));
    // Written beside the old file and renamed over it: a crash mid-write keeps the old list.
    if (auto written = platform::replace_file(file, dump_pretty(document)); !written)
        return std::unexpected(fmt::format("保存卸载残留白名单失败 {}: {}", file, describe_os_error(written.error())));
    return {};
}

std::expected<LeftoverWhitelistEntry, std::string> add_whitelist_entry(std::string_view path)
{
    return with_whitelist_lock([&]() -> std::expected<LeftoverWhitelistEntry, std::string> {
        std::string file = leftover_whitelist_path();
        auto parsed = platform::parse_path(path);
        bool absolute = parsed.prefix != platform::PathPrefix::None &&
                        (parsed.prefix != platform::PathPrefix::Disk || parsed.has_root);
        if (!absolute) return std::unexpected(fmt::format("白名单路径必须是绝对路径: {}", path));
        auto resolved = platform::final_path(path);
        if (!resolved)
            return std::unexpected(fmt::format("无法确认白名单路径 {}: {}", path, describe_os_error(resolved.error())));
        std::string stored = whitelist_storage_form(*resolved);
        auto entries = TRY(load_leftover_whitelist());
        const std::string key = normalize_whitelist_path(stored);
        for (const auto& entry : entries)
            if (normalize_whitelist_path(entry.path) == key) return entry;
        LeftoverWhitelistEntry added{stored, whitelist_timestamp(platform::system_now())};
        entries.push_back(added);
        TRY(save_leftover_whitelist(file, entries));
        return added;
    });
}

std::expected<void, std::string> remove_whitelist_entry(std::string_view path)
{
    return with_whitelist_lock([&]() -> std::expected<void, std::string> {
        std::string file = leftover_whitelist_path();
        auto entries = TRY(load_leftover_whitelist());
        const std::string key = normalize_whitelist_path(path);
        auto removed = std::erase_if(entries, [&](const auto& entry) { return normalize_whitelist_path(entry.path) == key; });
        // Answering success here would tell the user a folder is no longer protected when the
        // entry that protects it, spelled another way, is still there.
        if (removed == 0) return std::unexpected(fmt::format("卸载残留白名单中没有此路径: {}", path));
        return save_leftover_whitelist(file, entries);
    });
}

}  // namespace tolvaskern::scanner
