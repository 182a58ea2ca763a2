#include "scanner/leftovers/leftovers_whitelist.h"

#include "platform/open_folder.h"
#include "cleaner/chosen_folder.h"
#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/folder_in_use.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/name_taken.h"
#include "platform/read_whole.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include "platform/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_set>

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

// The drive form of a path through an administrative share of a drive of this machine, else
// the text as given.
std::string this_machine_drive_form(std::string_view text)
{
    if (!text.starts_with("\\\\") && !text.starts_with("//")) return std::string(text);
    return platform::admin_share_drive_path(text, platform::get_env("COMPUTERNAME").value_or("")).value_or(std::string(text));
}

// The compare key of a path's text, or nothing when it names no place on a drive.
std::optional<std::string> drive_key(std::string_view text)
{
    auto canonical = cleaner::canonical_path(whitelist_storage_form(text));
    if (!canonical) return std::nullopt;
    return cleaner::canonical_key(*canonical);
}

// An entry covers itself and what lies below it; a drive root only itself, as its form already
// ends in the separator.
bool entry_covers(std::string_view form, std::string_view key)
{
    return key == form || (key.size() > form.size() && key.starts_with(form) && key[form.size()] == '\\');
}

// The first place covering the key, else the first one the key holds.
std::optional<WhitelistedRemoval> related_place(const std::vector<WhitelistedPlace>& places, std::string_view key)
{
    for (const auto& place : places)
        for (const auto& place_key : place.keys)
            if (entry_covers(place_key, key)) return WhitelistedRemoval{WhitelistedRemoval::Kind::Covered, place.shown, {}};
    for (const auto& place : places)
        for (const auto& place_key : place.keys)
            if (cleaner::key_is_same_or_above(key, place_key)) return WhitelistedRemoval{WhitelistedRemoval::Kind::Holds, place.shown, {}};
    return std::nullopt;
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

namespace {

constexpr std::string_view kDataFolder = "数据目录";
constexpr std::string_view kRefusedFolder = "未使用的数据目录";
constexpr std::string_view kLeftFolder = "本次未能使用的数据目录";

// What a data folder that is not there tells of the whitelist it would hold.
enum class MissingFolder {
    Unreachable,            //!< it may be on a drive that is out, or behind a folder that cannot be read
    NeverMadeIfAboveLists,  //!< a portable copy's folder: nothing at its name in its application
                            //!< folder, which lists, means it was never made (a copy on a disk it
                            //!< cannot write); a link there leading nowhere is still unreachable
};

std::unexpected<std::string> unreachable_folder(std::string_view subject, std::string_view folder, std::string_view why)
{
    return std::unexpected(fmt::format("{} {} 无法访问（不存在、所在磁盘未连接或无法读取），其中的卸载残留白名单无法读取: {}",
                                       subject, folder, why));
}

// The folder holding a whitelist must be there and readable for a missing file to mean an empty
// list: on an unplugged stick, or behind a folder that cannot be read, the user's list may well
// exist. `subject` names the folder in the sentence ("数据目录").
std::expected<void, std::string> require_reachable_folder(const std::string& file, std::string_view subject,
                                                          MissingFolder missing = MissingFolder::Unreachable)
{
    const std::string folder = platform::path_parent(file).value_or(file);
    auto unreachable = [&](std::string_view why) { return unreachable_folder(subject, folder, why); };
    auto metadata = platform::file_metadata(folder, platform::FollowLinks::Yes);
    if (!metadata && missing == MissingFolder::NeverMadeIfAboveLists &&
        (metadata.error() == win32::kFileNotFound || metadata.error() == win32::kPathNotFound))
        if (auto above = platform::path_parent(folder); above && platform::list_folder(*above) && !platform::name_taken(folder))
            return {};
    if (!metadata) return unreachable(describe_os_error(metadata.error()));
    if (!metadata->is_folder()) return unreachable("不是文件夹");
    if (auto listed = platform::list_folder(folder); !listed) return unreachable(describe_os_error(listed.error()));
    return {};
}

// One whitelist file's entries. Only a file that is not there, in a folder that is, means
// "nothing whitelisted": a file that cannot be examined, a name taken by something that is not a
// file (a pipe, a link leading nowhere) or a folder that cannot be reached must not silently
// protect nothing.
std::expected<std::vector<LeftoverWhitelistEntry>, std::string> load_whitelist_file(
    const std::string& file, std::string_view subject = kDataFolder, MissingFolder missing = MissingFolder::Unreachable)
{
    auto not_a_file = [&] { return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: 不是文件（可能是失效的链接）", file)); };
    // The chosen data folder the start did not find: what appears at its name during the run
    // (an empty folder a sync tool made) is not the user's list.
    if (const std::string folder = platform::path_parent(file).value_or(file); data_dir::is_in_missing_data_dir(folder))
        return unreachable_folder(subject, folder, "启动时不存在，本次运行中不再使用；请在设置中重新选择数据目录或重新创建它");
    auto metadata = platform::file_metadata(file, platform::FollowLinks::Yes);
    if (!metadata) {
        const Win32Error code = metadata.error();
        if (code != 2 && code != 3) return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: {}", file, describe_os_error(code)));
        TRY(require_reachable_folder(file, subject, missing));
        // Something at the name itself: a link whose target is missing, or an entry no listing shows.
        if (platform::name_taken(file)) return not_a_file();
        return std::vector<LeftoverWhitelistEntry>{};
    }
    if (!metadata->is_file()) return not_a_file();
    auto bytes = platform::read_file(file, kLeftoverWhitelistMaxBytes);
    if (!bytes)
        return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: {}", file,
                                           platform::describe_read_failure(bytes.error(), kLeftoverWhitelistMaxBytes)));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(fmt::format("读取卸载残留白名单失败 {}: {}", file, "stream did not contain valid UTF-8"));
    auto document = json_reader::parse(*bytes);
    if (!document) return std::unexpected(fmt::format("解析卸载残留白名单失败 {}: {}", file, document.error()));
    auto entries = decode_leftover_whitelist(*document);
    if (!entries) return std::unexpected(fmt::format("解析卸载残留白名单失败 {}: {}", file, entries.error()));
    return entries;
}

// A whitelist kept in a data folder this run does not use, read and never written: the refused
// stored folder's, and the one a fallback left for this run. Each still protects, and one that
// cannot be read stops the deletions as the folder in use would.
struct HeldWhitelist {
    std::expected<std::string, std::string> file;  //!< else why it cannot be told where it lies
    std::string_view subject;
    MissingFolder missing = MissingFolder::Unreachable;
};

std::vector<HeldWhitelist> held_whitelists()
{
    std::vector<HeldWhitelist> held;
    if (auto refused = refused_folder_whitelist_path()) held.push_back({*refused, kRefusedFolder});
    // Only a portable copy falls back. Its own folder, in its application folder, may never have
    // been made; a chosen folder the start did not find was, and is only out of reach.
    if (auto left = data_dir::data_dir_left_this_run())
        held.push_back({platform::join_path(*left, kLeftoverWhitelistFile), kLeftFolder,
                        left == data_dir::data_dir_missing_at_start() ? MissingFolder::Unreachable
                                                                       : MissingFolder::NeverMadeIfAboveLists});
    return held;
}

std::expected<std::vector<LeftoverWhitelistEntry>, std::string> load_held_whitelist(const HeldWhitelist& held)
{
    if (!held.file) return std::unexpected(held.file.error());
    return load_whitelist_file(*held.file, held.subject, held.missing);
}

bool holds_entry(const std::vector<LeftoverWhitelistEntry>& entries, std::string_view key)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& entry) { return normalize_whitelist_path(entry.path) == key; });
}

// Appends the entries of `more` that `entries` lacks, in their order; answers how many. Keyed by
// the comparison form, so a long list merges in one pass over each.
std::size_t append_missing(std::vector<LeftoverWhitelistEntry>& entries, const std::vector<LeftoverWhitelistEntry>& more)
{
    std::unordered_set<std::string> held;
    held.reserve(entries.size() + more.size());
    for (const auto& entry : entries) held.insert(normalize_whitelist_path(entry.path));
    std::size_t added = 0;
    for (const auto& entry : more) {
        if (!held.insert(normalize_whitelist_path(entry.path)).second) continue;
        entries.push_back(entry);
        ++added;
    }
    return added;
}

}  // namespace

std::expected<std::vector<LeftoverWhitelistEntry>, std::string> load_leftover_whitelist()
{
    // The data folder is resolved first: the resolution is what records a refused stored folder.
    auto entries = TRY(load_whitelist_file(leftover_whitelist_path()));
    for (const auto& held : held_whitelists()) append_missing(entries, TRY(load_held_whitelist(held)));
    return entries;
}

std::optional<std::expected<std::string, std::string>> refused_folder_whitelist_path()
{
    auto refused = data_dir::stored_data_dir_refusal();
    if (!refused) return std::nullopt;
    // Read where the judgement resolved the folder: "Desktop.", "\\.\C:\…" and an administrative
    // share of this machine are the Desktop itself, and a link is where it leads. Where that
    // cannot be told (a share that may be this machine, a name no folder has), the list may be
    // anywhere: it cannot be read.
    auto chosen = refused->full ? cleaner::resolve_chosen_folder(*refused->full)
                                : std::unexpected(cleaner::FolderRefusal{cleaner::FolderRefusal::Kind::NotFull, {}});
    if (!chosen)
        return std::unexpected(fmt::format("无法确定{} {} 实际指向的文件夹，其中的卸载残留白名单无法读取；重新选择数据目录后即可删除卸载残留",
                                           kRefusedFolder, refused->folder));
    const std::string& place = chosen->judged.empty() ? chosen->path : chosen->judged.back();
    return platform::join_path(place, kLeftoverWhitelistFile);
}

std::string whitelist_storage_form(std::string_view text)
{
    std::string s(text);
    for (auto& c : s)
        if (c == '/') c = '\\';
    if (s.starts_with("\\\\?\\UNC\\")) s.replace(0, 8, "\\\\");
    else if (s.starts_with("\\\\?\\") || s.starts_with("\\\\.\\")) s.erase(0, 4);
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    // "\\localhost\C$\x" is "C:\x": stored and compared so, an entry protects the folder
    // whichever way it was spelled when added.
    return this_machine_drive_form(s);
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
    std::string key = normalize_whitelist_path(path);
    // Also the canonical forms: "Roaming\.\Kept", "Roaming\\Kept" and "Roaming\Kept." are the
    // folder the user whitelisted as "Roaming\Kept".
    auto canonical_key = drive_key(path);
    for (const auto& entry : entries) {
        if (entry_covers(normalize_whitelist_path(entry.path), key)) return true;
        if (!canonical_key) continue;
        if (auto entry_key = drive_key(entry.path))
            if (entry_covers(*entry_key, *canonical_key)) return true;
    }
    return false;
}

std::vector<WhitelistedPlace> whitelisted_places(const std::vector<LeftoverWhitelistEntry>& entries)
{
    std::vector<WhitelistedPlace> places;
    for (const auto& entry : entries) {
        WhitelistedPlace place{entry.path, {}};
        auto take = [&](std::string_view canonical) {
            std::string key = cleaner::canonical_key(canonical);
            if (std::find(place.keys.begin(), place.keys.end(), key) == place.keys.end()) place.keys.push_back(std::move(key));
        };
        const std::string stored = whitelist_storage_form(entry.path);
        if (auto canonical = cleaner::canonical_path(stored)) take(*canonical);
        // Where it leads now, read as a chosen folder is: the entry may be a link, or a folder on
        // its way may have become one since it was added.
        if (auto chosen = cleaner::resolve_chosen_folder(stored))
            for (const auto& judged : chosen->judged) take(judged);
        if (!place.keys.empty()) places.push_back(std::move(place));
    }
    return places;
}

std::optional<WhitelistedRemoval> whitelisted_removal_of_text(const std::vector<WhitelistedPlace>& places, std::string_view path)
{
    if (places.empty()) return std::nullopt;
    auto key = drive_key(path);
    if (!key) return std::nullopt;
    return related_place(places, *key);
}

std::optional<WhitelistedRemoval> whitelisted_removal(const std::vector<WhitelistedPlace>& places, const cleaner::GuardedEntry& found)
{
    if (places.empty()) return std::nullopt;
    if (auto related = related_place(places, cleaner::canonical_key(found.canonical))) return related;
    // Removing a link leaves what it leads to, but whatever used the entry through the link
    // loses it: a link there is judged by where it leads.
    for (auto& link : cleaner::links_found(found)) {
        if (!link.target) continue;
        auto target = drive_key(*link.target);
        if (!target) continue;
        if (auto related = related_place(places, *target)) {
            related->kind = WhitelistedRemoval::Kind::LinkLeads;
            if (link.path != found.canonical) related->link = std::move(link.path);
            return related;
        }
    }
    return std::nullopt;
}

std::string whitelisted_removal_reason(const WhitelistedRemoval& removal)
{
    switch (removal.kind) {
    case WhitelistedRemoval::Kind::Covered: return fmt::format("路径受用户白名单保护: {}", removal.entry);
    case WhitelistedRemoval::Kind::Holds: return fmt::format("路径内含受用户白名单保护的项目: {}", removal.entry);
    case WhitelistedRemoval::Kind::LinkLeads:
        if (removal.link.empty()) return fmt::format("链接指向受用户白名单保护的项目: {}", removal.entry);
        return fmt::format("其中的链接 {} 指向受用户白名单保护的项目: {}", removal.link, removal.entry);
    }
    return {};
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
    // The data directory the list is kept in, made for its user alone.
    auto folder = cleaner::open_own_folder(*parent, *parent, cleaner::MissingFolders::Create);
    if (!folder)
        return std::unexpected(fmt::format("创建卸载残留白名单目录失败 {}: {}", *parent, describe_os_error(folder.error())));
    json document = json::object();
    document["version"] = 1;
    document["entries"] = json::array();
    for (const auto& entry : entries) document["entries"].push_back(to_json(entry));
    std::string text = dump_pretty(document);
    // Past the read bound the list would be written and then never read, stopping every leftover
    // deletion: the old list stays.
    if (text.size() > kLeftoverWhitelistMaxBytes)
        return std::unexpected(fmt::format("保存卸载残留白名单失败 {}: {}", file, describe_os_error(win32::kFileTooLarge)));
    // Written beside the old file and renamed over it within the folder's handle: a crash
    // mid-write keeps the old list, and a link at the name is replaced, never written through.
    if (auto written = cleaner::replace_own_file(*folder, platform::path_file_name(file), text); !written)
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
        // Through an administrative share of this machine, the drive path it reaches.
        auto resolved = platform::final_path(this_machine_drive_form(path));
        if (!resolved)
            return std::unexpected(fmt::format("无法确认白名单路径 {}: {}", path, describe_os_error(resolved.error())));
        std::string stored = whitelist_storage_form(*resolved);
        // The file in use only: an entry of a refused folder's whitelist added again is kept here
        // after the user chooses a data folder.
        auto entries = TRY(load_whitelist_file(file));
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
        auto entries = TRY(load_whitelist_file(file));
        const std::string key = normalize_whitelist_path(path);
        // Dropping it from the file in use would answer success while it goes on protecting.
        for (const auto& held : held_whitelists())
            if (holds_entry(TRY(load_held_whitelist(held)), key))
                return std::unexpected(fmt::format("此条目来自{}中的卸载残留白名单 {}，该文件只读取、不修改；重新选择数据目录后才能移除: {}",
                                                   held.subject, *held.file, path));
        auto removed = std::erase_if(entries, [&](const auto& entry) { return normalize_whitelist_path(entry.path) == key; });
        // Answering success here would tell the user a folder is no longer protected when the
        // entry that protects it, spelled another way, is still there.
        if (removed == 0) return std::unexpected(fmt::format("卸载残留白名单中没有此路径: {}", path));
        return save_leftover_whitelist(file, entries);
    });
}

std::expected<void, std::string> carry_refused_whitelist(std::string_view folder)
{
    return with_whitelist_lock([&]() -> std::expected<void, std::string> {
        std::vector<LeftoverWhitelistEntry> carried;
        for (const auto& held : held_whitelists()) append_missing(carried, TRY(load_held_whitelist(held)));
        if (carried.empty()) return {};
        const std::string file = platform::join_path(folder, kLeftoverWhitelistFile);
        auto entries = TRY(load_whitelist_file(file));
        if (append_missing(entries, carried) == 0) return {};
        return save_leftover_whitelist(file, entries);
    });
}

}  // namespace tolvaskern::scanner
