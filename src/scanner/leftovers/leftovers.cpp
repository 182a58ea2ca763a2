/*
 * Finds what uninstalled programs left in the application-data roots, scores it and deletes what
 * is chosen. build_leftover_context gathers installed programs from the registry and names from
 * earlier runs, and the passes behind analyze_leftover_roots weigh folders, virtual disks and
 * loose executables against it. Deletion takes plain path texts and relies on nothing from the
 * scan: it loads the whitelist again, computes the same roots again and judges each path anew. A
 * whitelist that cannot be read lets a scan go on but stops a deletion entirely.
 */
#include "scanner/leftovers/leftovers.h"

#include "platform/open_folder.h"
#include "cleaner/guarded_delete.h"

#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/float_json.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tolvaskern::scanner::leftovers {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::leftovers";

// These words are the values written to the JSON answer, so renaming one changes what the receiver
// sees. A value outside the enumeration gives an empty text.
std::string_view source_name(LeftoverSource source)
{
    switch (source) {
    case LeftoverSource::LocalAppData: return "LocalAppData";
    case LeftoverSource::RoamingAppData: return "RoamingAppData";
    case LeftoverSource::LocalLowAppData: return "LocalLowAppData";
    case LeftoverSource::ProgramData: return "ProgramData";
    case LeftoverSource::VirtualDiskFile: return "VirtualDiskFile";
    }
    return "";
}

std::string_view type_name(LeftoverType type)
{
    switch (type) {
    case LeftoverType::Normal: return "Normal";
    case LeftoverType::Emulator: return "Emulator";
    case LeftoverType::VirtualDisk: return "VirtualDisk";
    case LeftoverType::LooseFile: return "LooseFile";
    }
    return "";
}

std::string_view category_name(DetectionCategory category)
{
    switch (category) {
    case DetectionCategory::HighConfidenceLeftover: return "HighConfidenceLeftover";
    case DetectionCategory::Suspicious: return "Suspicious";
    case DetectionCategory::LikelyAppData: return "LikelyAppData";
    case DetectionCategory::SystemShared: return "SystemShared";
    case DetectionCategory::UpdaterCache: return "UpdaterCache";
    case DetectionCategory::CacheDir: return "CacheDir";
    }
    return "";
}

// Times before the epoch become 0, so the answer holds no negative seconds.
std::int64_t unix_seconds(const platform::FileTime& time)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

// Links are followed, so the time is the target's. An unreadable path gives 0, which cannot be
// told from a time at the epoch.
std::int64_t modified_seconds(std::string_view path)
{
    auto metadata = platform::file_metadata(path, platform::FollowLinks::Yes);
    return metadata ? unix_seconds(metadata->last_write_time) : 0;
}

// An empty value counts as a missing one, so an uninstall entry with a blank DisplayName is
// skipped like one without any.
std::optional<std::string> read_registry_text(const platform::RegKey& key, std::string_view name)
{
    auto value = key.read_string(name);
    if (!value || value->empty()) return std::nullopt;
    return *value;
}

// Takes the last folder name of an install location and its parent, which is often the vendor.
// "C:\Program Files\Acme\Editor" gives "acme" and "editor"; "C:\Program Files\Editor" gives only
// "editor", as the container names would match unrelated programs.
std::vector<std::string> location_folder_names(std::string_view location)
{
    std::vector<std::string> names;
    auto last = text::to_lower(text::lossy_utf8(platform::path_file_name(location)));
    if (!last.empty()) names.push_back(last);
    auto components = platform::path_components(location);
    if (components.size() >= 2 && !last.empty()) {
        auto parent = text::to_lower(text::lossy_utf8(components[components.size() - 2]));
        static const std::array<std::string_view, 4> kSkipped = {"users", "programdata", "program files",
                                                                 "program files (x86)"};
        if (!parent.empty() && std::find(kSkipped.begin(), kSkipped.end(), parent) == kSkipped.end())
            names.push_back(parent);
    }
    // Duplicates must be adjacent for unique to drop them. Without this, "Acme\Acme" would enter
    // the same program twice under one name in the folder index.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// A history that is missing, too large, not UTF-8 or not an array of strings reads as empty. One
// element of another type discards the whole list. The scan then simply has no earlier names to
// compare with.
std::vector<std::string> read_install_history()
{
    auto bytes = platform::read_file(platform::join_path(data_dir::get_data_dir(), kInstallHistoryFile), kInstallHistoryMaxBytes);
    if (!bytes || !text::is_valid_utf8(*bytes)) return {};
    auto document = json_reader::parse(*bytes);
    if (!document || !document->is_array()) return {};
    std::vector<std::string> names;
    for (const auto& value : *document) {
        if (!value.is_string()) return {};
        names.push_back(value.get<std::string>());
    }
    return names;
}

// Replaces the whole file, so the caller has to pass the old names together with the new ones. A
// failure is logged and the scan goes on.
void store_install_history(const std::set<std::string>& names)
{
    std::string folder = data_dir::get_data_dir();
    auto opened = cleaner::open_own_folder(folder, folder, cleaner::MissingFolders::Create);
    if (!opened) {
        LOG_WARN(kLogTarget, "无法创建数据目录 {}: {}", folder, describe_os_error(opened.error()));
        return;
    }
    json document = json::array();
    for (const auto& name : names) document.push_back(name);
    std::string file = platform::join_path(folder, kInstallHistoryFile);
    std::string text = dump_pretty(document);
    // Past the read bound the history would be written and then read as empty: the names gathered
    // so far stay (registrations a program keeps adding must not wipe them).
    if (text.size() > kInstallHistoryMaxBytes) {
        LOG_WARN(kLogTarget, "无法保存安装历史缓存 {}. {}", file, describe_os_error(win32::kFileTooLarge));
        return;
    }
    // Through a replacement so a crash mid-write keeps the names gathered so far; made through
    // the folder's handle, so a link at the name is replaced itself, never written through.
    if (auto written = cleaner::replace_own_file(*opened, kInstallHistoryFile, text); !written)
        LOG_WARN(kLogTarget, "无法保存安装历史缓存 {}. {}", file, describe_os_error(written.error()));
}

// What one walk of a folder found. Files whose metadata could not be read are missing from size
// and files, but their names still count for executables and uninstaller.
struct FolderCounts {
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    std::uint64_t executables = 0;
    bool uninstaller = false;
};

// Adds up the regular files below the folder, down to max_depth; links are not counted.
FolderCounts count_folder(std::string_view path, std::size_t max_depth)
{
    FolderCounts counts;
    platform::WalkOptions options;
    options.max_depth = max_depth;
    options.metadata = true;
    (void)platform::walk(path, options, [&](const platform::WalkEntry& entry) {
        if (entry.depth == 0 || entry.error || entry.kind != platform::EntryKind::File) return platform::WalkControl::Continue;
        if (entry.metadata) {
            counts.size += entry.metadata->size;
            ++counts.files;
        }
        std::string lower = text::to_lower(text::lossy_utf8(entry.name));
        if (is_executable_extension(platform::path_extension(lower))) ++counts.executables;
        if (is_uninstaller_file_name(lower)) counts.uninstaller = true;
        return platform::WalkControl::Continue;
    });
    return counts;
}

// Both bounds are inclusive: 0.75 is already high confidence and 0.3 already suspicious, while
// 0.74 is suspicious. The folder pass asks this only after its special categories.
DetectionCategory score_category(float score)
{
    if (score >= 0.75f) return DetectionCategory::HighConfidenceLeftover;
    if (score >= 0.3f) return DetectionCategory::Suspicious;
    return DetectionCategory::LikelyAppData;
}

float clamp_score(float score) { return std::min(1.0f, std::max(0.0f, score)); }

// Judges each direct subfolder of one root. Cheap tests on name and path come first, then the walk
// that counts its files, then the score; a folder that fails a step is left out of the list.
void folder_pass(const LeftoverContext& context, const LeftoverRoot& root,
                 const std::vector<LeftoverWhitelistEntry>& whitelist, LeftoverScanResult& result)
{
    if (!platform::file_metadata(root.path, platform::FollowLinks::Yes)) return;
    LOG_INFO(kLogTarget, "扫描残留目录: {}", json(root.path).dump());
    auto listing = platform::list_folder(root.path);
    if (!listing) return;
    for (const auto& child : *listing) {
        std::string path = platform::join_path(root.path, child.name);
        if (child.name.empty() || !platform::is_folder(path)) continue;
        // Counted before the whitelist and name filters, so the number includes folders that are
        // then passed over.
        ++result.scanned_directories;
        const std::string name = text::lossy_utf8(child.name);
        if (is_path_whitelisted(whitelist, path) || matches_known_folder(context.known_folder_rules, name)) continue;
        const std::string lower = text::to_lower(name);
        if (is_reverse_domain_name(lower) || is_version_name(lower)) continue;

        auto emulator = match_emulator(lower);
        if (emulator) LOG_DEBUG(kLogTarget, "检测到模拟器残留: {} (匹配 {})", name, *emulator);

        // Four levels are enough for most folders and bound the work. Only when they show no file
        // at all is the tree walked again without a limit.
        auto counts = count_folder(path, 4);
        // Files lying only below the depth limit must not make the folder look empty: an
        // "empty" folder passes the size gate and its whole tree would be deleted.
        if (counts.files == 0) counts = count_folder(path, SIZE_MAX);
        const std::uint64_t limit = emulator ? 102400 : context.min_leftover_size;
        // Emulator folders need 100 KiB, others the configured minimum. A folder with no files
        // passes whatever the limit, since it is judged as an empty leftover.
        if (counts.files != 0 && counts.size < limit) continue;

        const std::int64_t last_modified = modified_seconds(path);
        const bool updater = is_updater_name(lower);
        // An updater folder is not also counted as a cache, which would add both weights for one
        // fact.
        const bool cache = !updater && is_cache_name(lower);

        float score = 0;
        std::vector<std::string> reasons;
        // A known emulator gets a fixed 0.9 and skips the weighing, so installed-program matches,
        // age and root do not lower it.
        if (emulator) {
            score = 0.9f;
            reasons.push_back(fmt::format("匹配已知模拟器: {}", *emulator));
        } else {
            // Adds a weight together with its sentence, so the reasons shown to the user account
            // for the score. Weights may be negative, and the sum is clamped only at the end.
            auto add = [&](float weight, std::string reason) {
                score += weight;
                reasons.push_back(std::move(reason));
            };
            const std::uint64_t age = age_in_days(path);
            if (counts.uninstaller) add(0.35f, "包含卸载程序残留 (uninstall*.exe)");
            if (updater) add(0.45f, "更新器下载目录（删除后下次更新会重新下载，不影响已安装的程序）");
            if (cache) add(0.35f, "缓存或日志目录（删除后程序会自行重新生成）");
            // An exact match with an earlier folder name is worth more than a shared word, and
            // only one of the two counts.
            if (context.history_candidates.contains(lower)) {
                add(0.25f, fmt::format("匹配已知安装路径但应用已卸载: {}", name));
            } else if (auto history = match_history_app(context.uninstalled_tokens, lower)) {
                add(0.2f, fmt::format("目录名与该应用的历史安装记录吻合（已卸载）: {}", *history));
            }
            if (counts.files == 0) add(0.1f, "目录已空（只剩目录本身）");
            if (counts.executables != 0) add(0.2f, fmt::format("包含 {} 个可执行文件", counts.executables));
            if (age > context.stale_days) add(0.1f, fmt::format("已 {} 天未修改", age));
            // The display names are stored normalized and in lower case, which is why the
            // lower-cased folder name can be looked up directly. Again only one of the two matches
            // counts.
            if (context.installed_display_names.contains(lower)) {
                add(-0.45f, fmt::format("匹配当前已安装应用 DisplayName: {}", name));
            } else if (auto installed = match_installed_app(context.app_token_index, context.installed_apps, lower)) {
                add(-0.35f, fmt::format("目录名与仍在安装的应用吻合: {}", *installed));
            }
            // A folder that an installed program names as its own gets the heaviest deduction, on
            // top of any name match above. Several programs may share it; the reason names the
            // first.
            if (auto it = context.folder_name_index.find(lower); it != context.folder_name_index.end() && !it->second.empty())
                add(-0.6f, fmt::format("映射到已安装应用: {}", context.installed_apps.at(it->second.front()).display_name));
            if (is_generic_folder_name(lower)) add(-0.4f, fmt::format("通用目录名: {}", name));
            if (root.source == LeftoverSource::ProgramData) add(-0.3f, "位于 ProgramData（系统共享目录）");
            // An age that cannot be read comes back as 0 and so counts as recent, which lowers the
            // score. A folder without files gets no such deduction.
            if (counts.files != 0 && age <= 6) add(-0.2f, fmt::format("最近 {} 天内有修改", age));
            if (is_shared_vendor_folder(lower)) add(-0.5f, fmt::format("已知共享厂商目录: {}", name));
        }
        // Example: an uninstaller (0.35), executables (0.2) and a stale date (0.1) make 0.65. The
        // same folder in ProgramData loses 0.3 and ends at 0.35. A negative sum becomes 0.
        score = clamp_score(score);
        // Taken before the threshold test, so the result shows how close the best folder came even
        // when nothing is listed.
        result.highest_confidence = std::max(result.highest_confidence, score);
        if (score < context.confidence_threshold) {
            ++result.below_threshold;
            continue;
        }
        // The kind of folder decides before the score does. The ProgramData example with 0.35
        // becomes SystemShared, while the same score under another root would be Suspicious.
        DetectionCategory category;
        if (emulator) category = DetectionCategory::HighConfidenceLeftover;
        else if (updater) category = DetectionCategory::UpdaterCache;
        else if (cache) category = DetectionCategory::CacheDir;
        else if (score < 0.4f && root.source == LeftoverSource::ProgramData) category = DetectionCategory::SystemShared;
        else category = score_category(score);

        LeftoverItem item;
        item.path = text::lossy_utf8(path);
        item.size = counts.size;
        item.app_name = name;
        item.source = root.source;
        item.last_modified = last_modified;
        item.file_count = static_cast<std::uint32_t>(counts.files);
        item.is_emulator = emulator.has_value();
        item.leftover_type = emulator ? LeftoverType::Emulator : LeftoverType::Normal;
        item.confidence = score;
        item.detection_category = category;
        item.reasons = std::move(reasons);
        // The total grows together with the list. Results of the other two passes are added by the
        // caller instead.
        result.total_size += item.size;
        result.leftovers.push_back(std::move(item));
    }
}

// Looks up to six levels below a root for large disk images that no installed program seems to
// own. The name tests run before the metadata query, so the query is made only for files with a
// matching extension.
void virtual_disk_pass(const LeftoverContext& context, const LeftoverRoot& root,
                       const std::vector<LeftoverWhitelistEntry>& whitelist, std::vector<LeftoverItem>& found)
{
    if (!platform::file_metadata(root.path, platform::FollowLinks::Yes)) return;
    const auto root_components = platform::path_components(root.path).size();
    platform::WalkOptions options;
    options.max_depth = 6;
    (void)platform::walk(root.path, options, [&](const platform::WalkEntry& entry) {
        if (entry.error) return platform::WalkControl::Continue;
        if (entry.kind == platform::EntryKind::Folder) {
            // A folder turned down here is skipped with everything below it; the rule depends on
            // name and depth.
            return should_descend_for_disks(text::to_lower(text::lossy_utf8(entry.name)), entry.depth)
                       ? platform::WalkControl::Continue
                       : platform::WalkControl::SkipFolder;
        }
        // A link is accepted when it leads to a regular file. Size and time are then read through
        // it and are the target's.
        if (entry.kind != platform::EntryKind::File &&
            !(entry.kind == platform::EntryKind::Link && platform::is_regular_file(entry.path)))
            return platform::WalkControl::Continue;
        if (is_path_whitelisted(whitelist, entry.path)) return platform::WalkControl::Continue;
        std::string extension = text::to_lower(text::lossy_utf8(platform::path_extension(entry.name)));
        // The extension comes without its dot, while the list is asked with one.
        if (extension.empty() || !is_virtual_disk_extension("." + extension)) return platform::WalkControl::Continue;
        auto metadata = platform::file_metadata(entry.path, platform::FollowLinks::Yes);
        // Images under 100 MiB (104857600 bytes) are not reported.
        if (!metadata || metadata->size < 104857600) return platform::WalkControl::Continue;

        auto components = platform::path_components(entry.path);
        // Tests the folders strictly between the root and the file. With 3 root components and 6
        // in the path, i runs over 5 and 4 and the names at index 4 and 3 are compared; the root's
        // own names and the file name are left out.
        for (std::size_t i = components.size() - 1; i > root_components; --i) {
            if (matches_known_folder(context.known_folder_rules, components[i - 1])) {
                LOG_INFO(kLogTarget, "虚拟磁盘文件路径命中白名单，跳过: {}", entry.path);
                return platform::WalkControl::Continue;
            }
        }
        std::string parent_name =
            components.size() >= 2 ? text::to_lower(text::lossy_utf8(components[components.size() - 2])) : "";
        // The parent folder's name stands for the owning program: if an installed one uses a
        // folder of that name, the image is not an orphan.
        if (context.installed_folder_names.contains(parent_name)) return platform::WalkControl::Continue;

        LOG_INFO(kLogTarget, "发现孤立虚拟磁盘文件: {} ({} MB)", entry.path, metadata->size / 1048576);
        LeftoverItem item;
        item.path = text::lossy_utf8(entry.path);
        item.app_name = text::lossy_utf8(entry.name);
        item.size = metadata->size;
        item.last_modified = unix_seconds(metadata->last_write_time);
        item.file_count = 1;
        // A fixed value, which is not compared with the confidence threshold: an image that passed
        // the tests above is listed.
        item.confidence = 0.85f;
        item.is_virtual_disk = true;
        item.source = LeftoverSource::VirtualDiskFile;
        item.leftover_type = LeftoverType::VirtualDisk;
        item.detection_category = DetectionCategory::HighConfidenceLeftover;
        item.reasons = {"孤立虚拟磁盘文件，未关联已安装应用"};
        found.push_back(std::move(item));
        return platform::WalkControl::Continue;
    });
}

// Looks at executables lying directly in a root, without going into folders. Their evidence is
// weak: 0.25 for the place, 0.25 for a history match and 0.1 for age make at most 0.6, so none
// reaches high confidence.
void loose_file_pass(const LeftoverContext& context, const LeftoverRoot& root,
                     const std::vector<LeftoverWhitelistEntry>& whitelist, std::vector<LeftoverItem>& found)
{
    auto listing = platform::list_folder_sized(root.path);
    if (!listing) return;
    for (const auto& entry : *listing) {
        if (entry.kind != platform::EntryKind::File) continue;
        std::string path = platform::join_path(root.path, entry.name);
        const std::string name = text::lossy_utf8(entry.name);
        const std::string lower = text::to_lower(name);
        if (!is_executable_extension(platform::path_extension(lower))) continue;
        if (is_path_whitelisted(whitelist, path) || matches_known_folder(context.known_folder_rules, name)) continue;
        // Files under 64 KiB are passed over.
        if (entry.size < 65536) continue;

        float score = 0;
        std::vector<std::string> reasons;
        auto add = [&](float weight, std::string reason) {
            score += weight;
            reasons.push_back(std::move(reason));
        };
        add(0.25f, "直接位于 AppData / ProgramData 根目录下的可执行文件");
        // A match with an installed program rules out the history match. It also outweighs the
        // rest: 0.25 minus 0.45 plus 0.1 for age is below zero and is clamped to 0.
        if (auto installed = match_installed_app(context.app_token_index, context.installed_apps, lower)) {
            add(-0.45f, fmt::format("文件名与仍在安装的应用吻合: {}", *installed));
        } else if (auto history = match_history_app(context.uninstalled_tokens, lower)) {
            add(0.25f, fmt::format("文件名与该应用的历史安装记录吻合（已卸载）: {}", *history));
        }
        const std::uint64_t age = age_in_days(path);
        if (age > context.stale_days) add(0.1f, fmt::format("已 {} 天未修改", age));
        if (root.source == LeftoverSource::ProgramData) add(-0.2f, "位于 ProgramData（系统共享目录）");
        score = clamp_score(score);
        // Files dropped here do not enter below_threshold or highest_confidence, which describe
        // folders only.
        if (score < context.confidence_threshold) continue;

        LOG_INFO(kLogTarget, "发现根目录下的孤立文件: {} ({} KB)", path, entry.size / 1024);
        LeftoverItem item;
        item.path = text::lossy_utf8(path);
        item.app_name = name;
        item.size = entry.size;
        item.last_modified = modified_seconds(path);
        item.file_count = 1;
        item.confidence = score;
        item.source = root.source;
        item.leftover_type = LeftoverType::LooseFile;
        item.detection_category = score_category(score);
        item.reasons = std::move(reasons);
        found.push_back(std::move(item));
    }
}

// Splits a path the way the deletion compares it: prefix as written, then the names; "." names
// are dropped except a leading one of a relative path, ".." is kept.
struct PathParts {
    std::string prefix;
    bool rooted = false;
    std::vector<std::string> components;
    bool has_parent_ref = false;
    bool leading_dot = false;
};

// Works on the text alone and resolves nothing. "C:\Users\.\a\\b" gives the names Users, a and b;
// ".\a" keeps its dot as the first name and sets leading_dot, so the caller can refuse it.
PathParts split_for_deletion(std::string_view path)
{
    auto parsed = platform::parse_path(path);
    PathParts parts;
    parts.prefix = parsed.prefix_text;
    parts.rooted = parsed.has_root;
    std::string_view rest = path.substr(std::min(path.size(), parsed.prefix_text.size()));
    bool first = true;
    std::size_t start = 0;
    // Runs one step past the end so that the last name is closed without a trailing separator.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') continue;
        std::string_view name = rest.substr(start, i - start);
        start = i + 1;
        // Doubled or trailing separators produce empty names, which would upset the comparison by
        // position.
        if (name.empty()) continue;
        if (name == ".") {
            if (first && parsed.prefix == platform::PathPrefix::None && !parsed.has_root) {
                parts.leading_dot = true;
                parts.components.emplace_back(name);
            }
            first = false;
            continue;
        }
        first = false;
        // The name is kept and flagged rather than resolved, because collapsing it as text can
        // give another place than the file system does when a link lies before it.
        if (name == "..") parts.has_parent_ref = true;
        parts.components.emplace_back(name);
    }
    return parts;
}

bool same_component(std::string_view a, std::string_view b) { return platform::equals_ignore_case(a, b); }

// Returns the sentence for refusing a folder, or an empty text when no exe, dll or sys file lies
// within three levels.
std::string executable_message(std::string_view path)
{
    std::string walk_root(path);
    // For a link the contents that matter are the target's, so the walk starts there. If the
    // target cannot be resolved, the walk starts at the path as given.
    if (auto metadata = platform::file_metadata(path, platform::FollowLinks::No); metadata && metadata->is_link())
        if (auto target = platform::final_path(path)) walk_root = *target;
    std::size_t count = 0;
    std::string first;
    platform::WalkOptions options;
    options.max_depth = 3;
    (void)platform::walk(walk_root, options, [&](const platform::WalkEntry& entry) {
        if (entry.depth == 0 || entry.error || entry.kind != platform::EntryKind::File) return platform::WalkControl::Continue;
        std::string extension = text::to_lower(platform::path_extension(entry.name));
        if (extension != "exe" && extension != "dll" && extension != "sys") return platform::WalkControl::Continue;
        if (count == 0) first = entry.name;
        // Stops at the fifth hit, so a message that says 5 means five or more. The example named
        // is the first one the walk met.
        return ++count >= 5 ? platform::WalkControl::Stop : platform::WalkControl::Continue;
    });
    if (count == 0) return {};
    if (count == 1) return fmt::format("文件夹包含可执行文件 (如 {})，已跳过，请使用深度清理手动确认", first);
    return fmt::format("文件夹包含 {} 个可执行文件 (如 {})，已跳过，请使用深度清理手动确认", count, first);
}

// True when a name between the root and the path's last component is a link: a file reached
// through it may lie anywhere, outside every allowed root.
bool passes_through_link(const std::string& root, const PathParts& parts, std::size_t root_count)
{
    std::string current = root;
    // The last component is left out, as the caller judges it separately. With 3 root components
    // and 6 in the path, the folders at index 3 and 4 are looked at.
    for (std::size_t i = root_count; i + 1 < parts.components.size(); ++i) {
        current = platform::join_path(current, parts.components[i]);
        auto metadata = platform::file_metadata(current, platform::FollowLinks::No);
        if (metadata && metadata->is_link()) return true;
    }
    return false;
}

}  // namespace

json to_json(const LeftoverItem& item)
{
    json out = json::object();
    out["path"] = item.path;
    out["size"] = item.size;
    out["app_name"] = item.app_name;
    out["source"] = source_name(item.source);
    out["last_modified"] = item.last_modified;
    out["file_count"] = item.file_count;
    out["is_emulator"] = item.is_emulator;
    out["is_virtual_disk"] = item.is_virtual_disk;
    out["leftover_type"] = type_name(item.leftover_type);
    // The value is a float: widened to double, 0.9 would become about 0.89999998, so confidences
    // go through float32_json.
    out["confidence"] = float32_json(item.confidence);
    out["detection_category"] = category_name(item.detection_category);
    out["reasons"] = item.reasons;
    return out;
}

json to_json(const LeftoverScanResult& result)
{
    json out = json::object();
    out["leftovers"] = json::array();
    for (const auto& item : result.leftovers) out["leftovers"].push_back(to_json(item));
    out["total_size"] = result.total_size;
    out["scan_duration_ms"] = result.scan_duration_ms;
    out["scanned_directories"] = result.scanned_directories;
    out["below_threshold"] = result.below_threshold;
    out["highest_confidence"] = float32_json(result.highest_confidence);
    out["confidence_threshold"] = float32_json(result.confidence_threshold);
    return out;
}

json to_json(const LeftoverDeleteResult& result)
{
    json out = json::object();
    out["deleted_count"] = result.deleted_count;
    out["deleted_size"] = result.deleted_size;
    out["failed_paths"] = result.failed_paths;
    out["errors"] = result.errors;
    out["skipped_executables"] = result.skipped_executables;
    return out;
}

// Brings display names to the form that folder names are compared with: lower case, single spaces,
// no parentheses and no pieces that is_version_name accepts. If it accepts "2.1", then "Acme
// Editor (2.1)" becomes "acme editor". A name made up of such pieces alone becomes empty.
std::string normalize_app_name(std::string_view input)
{
    std::string lower = text::to_lower(input);
    for (auto& c : lower)
        if (c == '(' || c == ')') c = ' ';
    // Split at Unicode white space.
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    while (i < lower.size()) {
        std::size_t start = i;
        // next_scalar moves i past what it read, so start and i bound the bytes to copy. Bytes
        // that yield no scalar are copied as they stand.
        auto c = text::next_scalar(lower, i);
        if (c && text::is_unicode_white_space(*c)) {
            // Runs of white space add no empty pieces. The clear after the move puts the string
            // back into a known state.
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.append(lower, start, i - start);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    std::string out;
    for (const auto& piece : pieces) {
        if (is_version_name(piece)) continue;
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return std::string(text::trim_unicode_white_space(out));
}

// Collects what the passes compare with, in an order that matters: installed programs first, then
// the history measured against them, then the word indexes built from both. It also writes the
// history file, so calling it changes the data folder.
LeftoverContext build_leftover_context()
{
    LeftoverContext context;
    struct UninstallList {
        platform::Hive hive;
        const char* path;
    };
    // Programs register in the 64-bit list, in the 32-bit list under WOW6432Node or in the user's
    // own. One missing from here would look uninstalled and raise the score of its folders.
    static constexpr UninstallList kLists[] = {
        {platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {platform::Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {platform::Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    };
    for (const auto& list : kLists) {
        auto key = platform::open_key(list.hive, list.path, platform::access::kKeyRead);
        // A list, subkey or name that cannot be read is skipped, and the rest is still gathered.
        if (!key) continue;
        auto subkeys = key->enum_subkeys();
        if (!subkeys) continue;
        for (const auto& name : *subkeys) {
            auto sub = key->open(name, platform::access::kKeyRead);
            if (!sub) continue;
            auto display = read_registry_text(*sub, "DisplayName");
            if (!display) continue;
            InstalledApp app;
            app.display_name = *display;
            app.install_location = read_registry_text(*sub, "InstallLocation");
            if (auto normalized = normalize_app_name(*display); !normalized.empty())
                context.installed_display_names.insert(normalized);
            if (app.install_location) app.folder_names = location_folder_names(*app.install_location);
            // Taken before the push, when the size equals the position the program is about to
            // get. The indexes store this number, so installed_apps must not be reordered
            // afterwards.
            const std::size_t index = context.installed_apps.size();
            for (const auto& folder : app.folder_names) {
                context.folder_name_index[folder].push_back(index);
                context.installed_folder_names.insert(folder);
            }
            context.installed_apps.push_back(std::move(app));
        }
    }

    // Folder names seen in earlier runs that no installed program claims now become candidates.
    // With a history of acme and editor, and editor and player installed, acme is the candidate
    // and the three names together are stored.
    auto history = read_install_history();
    std::set<std::string> merged(history.begin(), history.end());
    for (const auto& name : merged)
        if (!context.installed_folder_names.contains(name)) context.history_candidates.insert(name);
    // The union is stored, not just today's names: a program that is gone has to stay in the file
    // to be recognised in later runs.
    merged.insert(context.installed_folder_names.begin(), context.installed_folder_names.end());
    store_install_history(merged);

    // Built only when the list of programs is complete. A word may belong to several programs, so
    // each word keeps a list of positions.
    for (std::size_t i = 0; i < context.installed_apps.size(); ++i)
        for (const auto& token : name_tokens(normalize_app_name(context.installed_apps[i].display_name)))
            context.app_token_index[token].push_back(i);
    // A word keeps the first candidate that brought it in; later candidates with the same word do
    // not replace it.
    for (const auto& candidate : context.history_candidates)
        for (const auto& token : name_tokens(candidate)) context.uninstalled_tokens.try_emplace(token, candidate);

    LOG_INFO(kLogTarget, "已安装应用映射构建完成: {} 个应用, {} 个已知文件夹名, {} 个 DisplayName, {} 个历史残留候选, {} 个已卸载词元",
             context.installed_apps.size(), context.installed_folder_names.size(),
             context.installed_display_names.size(), context.history_candidates.size(),
             context.uninstalled_tokens.size());
    context.known_folder_rules = known_folder_names();
    LOG_INFO(kLogTarget, "置信度评分引擎初始化: {} 个已安装应用, {} 条白名单规则", context.installed_apps.size(),
             context.known_folder_rules.size());
    return context;
}

// Whole days, rounded down: 36 hours are 129600 seconds and give 1. A time in the future or an
// unreadable one gives 0, so a folder is not called stale on missing evidence.
std::uint64_t age_in_days(std::string_view path)
{
    auto metadata = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (!metadata) return 0;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(platform::system_now() - metadata->last_write_time).count();
    return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed) / 86400;
}

// Runs the passes over the given roots and merges their finds into one sorted list. It loads
// nothing itself, so context, roots and whitelist have to be complete when it is called.
LeftoverScanResult analyze_leftover_roots(const LeftoverContext& context, const std::vector<LeftoverRoot>& roots,
                                          const std::vector<LeftoverWhitelistEntry>& whitelist)
{
    const auto start = platform::steady_now();
    LeftoverScanResult result;
    for (const auto& root : roots) folder_pass(context, root, whitelist, result);

    // The search for disk images goes much deeper than the other steps and runs only when a deep
    // scan is asked for.
    if (context.deep_scan) {
        LOG_INFO(kLogTarget, "执行深度扫描: 搜索孤立虚拟磁盘文件...");
        std::vector<LeftoverItem> disks;
        for (const auto& root : roots) virtual_disk_pass(context, root, whitelist, disks);
        for (auto& item : disks) {
            result.total_size += item.size;
            result.leftovers.push_back(std::move(item));
        }
    }
    std::vector<LeftoverItem> loose;
    // Runs in each scan, deep or not. The finds are gathered apart because this pass fills only a
    // list, and the total is added here.
    for (const auto& root : roots) loose_file_pass(context, root, whitelist, loose);
    for (auto& item : loose) {
        result.total_size += item.size;
        result.leftovers.push_back(std::move(item));
    }

    // Most certain first, larger first among equals. The sort is stable, so full ties stay in the
    // order of the passes: folders, disks, loose files.
    std::stable_sort(result.leftovers.begin(), result.leftovers.end(), [](const auto& a, const auto& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return a.size > b.size;
    });
    // Covers the passes and the sort. Building the context happens before this function and is not
    // included.
    result.scan_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steady_now() - start).count());
    result.confidence_threshold = context.confidence_threshold;

    auto high = std::count_if(result.leftovers.begin(), result.leftovers.end(), [](const auto& item) {
        return item.detection_category == DetectionCategory::HighConfidenceLeftover;
    });
    auto suspicious = std::count_if(result.leftovers.begin(), result.leftovers.end(), [](const auto& item) {
        return item.detection_category == DetectionCategory::Suspicious;
    });
    LOG_INFO(kLogTarget, "卸载残留扫描完成: 发现 {} 个条目 (高置信度 {}, 可疑 {}), 总大小 {} 字节, 耗时 {}ms",
             result.leftovers.size(), high, suspicious, result.total_size, result.scan_duration_ms);
    return result;
}

namespace {

// The one source of roots for the scan and for the deletion, so that what the scan lists lies
// under a root the deletion knows. A folder that cannot be found is left out.
std::vector<LeftoverRoot> scan_roots()
{
    std::vector<LeftoverRoot> roots;
    auto local = platform::known_folder_path(platform::KnownFolder::LocalAppData);
    if (local) {
        roots.push_back({*local, LeftoverSource::LocalAppData});
        // LocalLow is found as the neighbour of the local folder: "C:\Users\me\AppData\Local"
        // leads to "C:\Users\me\AppData\LocalLow", and it is added only if it exists.
        if (auto parent = platform::path_parent(*local)) {
            std::string low = platform::join_path(*parent, "LocalLow");
            if (platform::file_metadata(low, platform::FollowLinks::Yes)) roots.push_back({low, LeftoverSource::LocalLowAppData});
        }
    }
    if (auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData))
        roots.push_back({*roaming, LeftoverSource::RoamingAppData});
    // Always drive C, as the deletion's allowed roots are.
    if (platform::file_metadata("C:\\ProgramData", platform::FollowLinks::Yes))
        roots.push_back({"C:\\ProgramData", LeftoverSource::ProgramData});
    return roots;
}

}  // namespace

// An unreadable whitelist is treated as empty here, because a scan only lists. The deletion loads
// the list again and refuses when it cannot.
LeftoverScanResult scan_leftovers(const LeftoverContext& context)
{
    auto whitelist = load_leftover_whitelist();
    if (!whitelist) {
        LOG_WARN(kLogTarget, "读取卸载残留用户白名单失败，将按空白名单继续扫描: {}", whitelist.error());
        whitelist = std::vector<LeftoverWhitelistEntry>{};
    }
    return analyze_leftover_roots(context, scan_roots(), *whitelist);
}

// Computed afresh for each deletion rather than taken from a scan, so a caller cannot supply roots
// of its own.
std::vector<std::string> leftover_allowed_roots()
{
    std::vector<std::string> roots;
    for (auto& root : scan_roots()) roots.push_back(std::move(root.path));
    return roots;
}

// Sums regular files at any depth. Links are skipped, so bytes outside the tree are not counted
// and a link cycle cannot keep the recursion going. A folder that cannot be listed adds 0.
std::uint64_t folder_size(std::string_view path)
{
    auto listing = platform::list_folder_sized(path);
    if (!listing) return 0;
    std::uint64_t total = 0;
    for (const auto& entry : *listing) {
        if (entry.kind == platform::EntryKind::Link) continue;
        if (entry.kind == platform::EntryKind::Folder) total += folder_size(platform::join_path(path, entry.name));
        else if (entry.kind == platform::EntryKind::File) total += entry.size;
    }
    return total;
}

namespace {

// Compares names, not raw text, so "C:\ProgramDataX" does not pass as lying under
// "C:\ProgramData". What is admitted depends on depth and kind: any direct child of a root, and
// deeper down files only.
bool roots_admit_text(const std::vector<std::string>& roots, std::string_view path)
{
    const auto parts = split_for_deletion(path);
    // Text with ".." could match a root by its leading names and still lead elsewhere, as
    // "C:\ProgramData\..\Windows" does. A leading dot depends on the current folder.
    if (parts.has_parent_ref || parts.leading_dot) return false;
    auto first_look = platform::file_metadata(path, platform::FollowLinks::No);
    // A reparse point that is not a name surrogate holds its own data and so counts as a file; one
    // that stands for another place does not. A path whose metadata cannot be read is not taken
    // for a file.
    const bool is_file = first_look && !first_look->is_folder() &&
                         !(first_look->is_link() && platform::is_name_surrogate(first_look->reparse_tag));
    for (const auto& root_text : roots) {
        const auto root = split_for_deletion(root_text);
        // The path has to be longer than the root, so a root itself is not admitted.
        if (root.components.size() >= parts.components.size()) continue;
        if (!same_component(root.prefix, parts.prefix) || root.rooted != parts.rooted) continue;
        bool leading = true;
        for (std::size_t i = 0; i < root.components.size() && leading; ++i)
            leading = same_component(root.components[i], parts.components[i]);
        if (!leading) continue;
        // Under "C:\ProgramData" the folder "C:\ProgramData\Acme" passes here whatever its kind.
        // "C:\ProgramData\Acme\data" does not, and is refused if it is a folder.
        if (parts.components.size() == root.components.size() + 1) return true;
        // Lets through what the disk search finds deep down, such as
        // "C:\ProgramData\Acme\vm\disk.vhdx", provided neither Acme nor vm is a link.
        if (is_file && !passes_through_link(root_text, parts, root.components.size())) return true;
    }
    return false;
}

}  // namespace

// Refuses when no canonical path can be had, so a place that cannot be resolved is not deleted
// from.
bool leftover_roots_admit(const std::vector<std::string>& roots, std::string_view path)
{
    // The text as sent and the place Windows opens for it must both lie where a root admits.
    auto canonical = cleaner::canonical_path(path);
    return canonical && roots_admit_text(roots, path) && roots_admit_text(roots, *canonical);
}

// Handles each path by itself: a refusal or failure is recorded and the next path is tried. The
// checks run from the cheap ones on the text to those on the entry found, and removal comes last.
LeftoverDeleteResult delete_leftover_paths(const std::vector<std::string>& paths)
{
    LeftoverDeleteResult result;
    // Adds to both lists at once, so failed_paths and errors stay the same length and share their
    // positions.
    auto refuse = [&](const std::string& path, std::string sentence) {
        result.failed_paths.push_back(path);
        result.errors.push_back(std::move(sentence));
    };
    auto whitelist = load_leftover_whitelist();
    if (!whitelist) {
        // Without the list nobody can tell what the user wanted kept, so the whole request is
        // refused, with one sentence per path.
        for (const auto& path : paths) refuse(path, fmt::format("无法读取用户白名单，已拒绝删除 {}: {}", path, whitelist.error()));
        return result;
    }
    const auto roots = leftover_allowed_roots();
    const auto places = whitelisted_places(*whitelist);
    auto deleter = cleaner::GuardedDelete::for_this_machine();

    for (const auto& path : paths) {
        // The whitelist comes before the roots, so a protected path is reported as protected even
        // if it also lies outside them.
        if (is_path_whitelisted(*whitelist, path)) {
            refuse(path, fmt::format("路径受用户白名单保护: {}", path));
            continue;
        }
        if (!leftover_roots_admit(roots, path)) {
            refuse(path, fmt::format("路径不在允许的目录内: {}", path));
            continue;
        }
        // Found through its folder's handle, opened from the drive root without passing a link:
        // what is measured and removed below is the entry judged here.
        auto entry = deleter.find(path);
        if (!entry) {
            const auto& error = entry.error();
            // A protected place is reported with the place that caused the refusal, which may
            // differ from the path that was sent.
            if (error.kind == cleaner::GuardError::Kind::Protected)
                refuse(path, fmt::format("已拒绝删除受保护的位置 {}: {}", path, error.place));
            else
                refuse(path, fmt::format("无法读取 {}: {}", path, cleaner::guard_error_text(error)));
            continue;
        }
        // The whitelist and the roots again on the names as stored of what was found.
        if (is_path_whitelisted(*whitelist, entry->canonical)) {
            refuse(path, fmt::format("路径受用户白名单保护: {}", path));
            continue;
        }
        if (!leftover_roots_admit(roots, entry->canonical)) {
            refuse(path, fmt::format("路径不在允许的目录内: {}", path));
            continue;
        }
        // Nothing whitelisted goes with it: an entry inside it, or one a link there leads to.
        if (auto kept = whitelisted_removal(places, *entry)) {
            if (kept->kind == WhitelistedRemoval::Kind::Covered) refuse(path, fmt::format("路径受用户白名单保护: {}", path));
            else refuse(path, fmt::format("已拒绝删除 {}: {}", path, whitelisted_removal_reason(*kept)));
            continue;
        }
        const bool link = entry->state.kind == platform::EntryKind::Link;
        // Folders and links are searched for executables first. Plain files skip that test, so the
        // loose executables that the scan lists can be deleted.
        if (entry->state.kind == platform::EntryKind::Folder || link) {
            if (auto message = executable_message(entry->canonical); !message.empty()) {
                refuse(path, fmt::format("{}: {}", path, message));
                // The path is also in failed_paths through refuse; this list lets the receiver
                // tell these cases apart.
                result.skipped_executables.push_back(path);
                continue;
            }
            // Only the link itself goes, so its target's bytes are not counted as freed.
            const std::uint64_t size = link ? 0 : folder_size(entry->canonical);
            // The size is measured before this call, since nothing is left to measure after it,
            // and it is added only when the removal succeeds.
            if (auto removed = deleter.remove_found(*entry); !removed) {
                refuse(path, fmt::format("删除失败 {}: {}", path, cleaner::guard_error_text(removed.error())));
                continue;
            }
            ++result.deleted_count;
            result.deleted_size += size;
            continue;
        }
        if (auto removed = deleter.remove_found(*entry); !removed) {
            refuse(path, fmt::format("删除失败 {}: {}", path, cleaner::guard_error_text(removed.error())));
            continue;
        }
        ++result.deleted_count;
        // Uses the size read when the entry was found, as the file no longer exists here.
        result.deleted_size += entry->state.size;
    }
    return result;
}

}  // namespace tolvaskern::scanner::leftovers
