/*
 * Builds the list of shell icon rows from live registry keys and from backups of removed nodes.
 * Each hive and view in the table is read for This PC nodes and then for navigation-pane entries,
 * all appending to one shared vector; nodes known from backups follow. The combined list is then
 * de-duplicated, with the first row of a key winning, and sorted by name. An item that cannot be
 * read is skipped, so the scan itself reports no error.
 */
#include "scanner/shell_icons/shell_icons_scan.h"

#include "scanner/shell_icons/shell_icons_backup.h"
#include "scanner/shell_icons/shell_icons_lock.h"
#include "platform/fs.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::scanner::shell_icons";
constexpr platform::AccessMask kKeyRead = platform::access::kKeyRead;

// The two texts go into the rows and backup targets, while the root and flag decide which key is
// really opened; each table line must keep the pairs in agreement.
struct ScanConfig {
    const char* hive;
    const char* view;
    platform::Hive root;
    platform::AccessMask view_flag;
};
// Table order is visible in the result: rows with equal names stay in this order after the stable
// sort.
constexpr ScanConfig kScanConfigs[] = {
    {"HKCU", "default", platform::Hive::CurrentUser, 0},
    {"HKLM", "64", platform::Hive::LocalMachine, platform::access::kKeyWow64_64Key},
    {"HKLM", "32", platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key},
};

// These texts are for display; the code makes its decisions on riskLevel, so wording can change
// without altering which rows are kept.
constexpr const char* kReasonProtected = "Windows 系统外壳节点或系统组件，禁止清理";
constexpr const char* kReasonLocked = "该节点已由 tolvaskern 清空并限制写入，可解锁恢复";
constexpr const char* kReasonUnknown = "无法确认关联应用，默认不展示";
constexpr const char* kReasonNoComponent = "已根据外壳图标名称确认第三方应用，组件路径暂不可读，清理前会自动备份";
constexpr const char* kReasonSafe = "已确认第三方应用关联，清理前会自动备份";
constexpr const char* kReasonPinned = "已确认第三方导航窗格入口，操作前会自动备份固定状态";
constexpr const char* kReasonUnpinned = "该导航窗格入口已由 tolvaskern 移除，可从备份恢复";
constexpr const char* kReasonRemoved = "已彻底删除并锁定防复活，可恢复或解锁";

//! The default value trimmed, when it is text and not blank.
std::optional<std::string> default_text(const platform::RegKey& key)
{
    // The empty name asks for the key's default value. A failed read and a blank text both give
    // nothing, which lets callers fall through to their next source.
    auto value = key.read_string("");
    if (!value) return std::nullopt;
    auto trimmed = text::trim_unicode_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

//! A candidate resolved; the CLSID when it resolves to blank text.
std::string name_from(const std::optional<std::string>& candidate, const std::string& clsid)
{
    if (!candidate) return clsid;
    auto resolved = resolve_indirect_name(*candidate);
    // Trimming serves the blank test alone; the resolved name is returned with its spaces intact.
    return text::trim_unicode_white_space(resolved).empty() ? clsid : resolved;
}

// A component in a system path hides the entry unless a known application matched. Without a
// component path this test hides nothing.
bool hides_as_system(const std::optional<std::string>& component, const std::optional<std::string>& known)
{
    return component && is_system_component_path(*component) && !known;
}

std::optional<platform::RegKey> open_classes_clsid(const std::string& clsid, platform::AccessMask view_flag)
{
    // Goes through the classes root, not the hive being scanned, so a node in one hive can take
    // its name and component from a registration in another.
    auto key = platform::open_key(platform::Hive::ClassesRoot, "CLSID\\" + clsid, view_flag | kKeyRead);
    if (!key) return std::nullopt;
    return std::move(*key);
}

//! "System.IsPinnedToNameSpaceTree" as a 4-byte DWORD (either byte order) is non-zero.
bool is_pinned(const platform::RegKey& key)
{
    auto value = key.query_value("System.IsPinnedToNameSpaceTree");
    // Both 01 00 00 00 and 00 00 00 01 count as pinned, as one non-zero byte is enough. A missing
    // value, another type or another size counts as unpinned.
    if (!value || value->data.size() != 4) return false;
    if (value->type != platform::ValueType::Dword && value->type != platform::ValueType::DwordBigEndian) return false;
    return std::ranges::any_of(value->data, [](std::uint8_t byte) { return byte != 0; });
}

void scan_my_computer(const ScanConfig& config, std::vector<ShellIconEntry>& rows)
{
    auto namespace_key = platform::open_key(config.root, kMyComputerNamespaceKey, config.view_flag | kKeyRead);
    if (!namespace_key) return;
    auto names = namespace_key->enum_subkeys();
    if (!names) return;
    for (const auto& name : *names) {
        auto clsid = normalize_clsid(name);
        if (!clsid) continue;
        auto entry = classify_my_computer_entry(*namespace_key, *clsid, config.hive, config.view, config.view_flag);
        if (!entry) {
            LOG_DEBUG(kTarget, "跳过无法读取的外壳节点 {}: {}", *clsid, entry.error());
            continue;
        }
        // The classifier also returns "protected" and "unknown" rows, which are dropped here so
        // that the list holds what can be cleaned or unlocked.
        if (entry->riskLevel == "safe" || entry->riskLevel == "locked") rows.push_back(std::move(*entry));
    }
}

void scan_navigation_pane(const ScanConfig& config, std::vector<ShellIconEntry>& rows)
{
    auto desktop = platform::open_key(config.root, kDesktopNamespaceKey, config.view_flag | kKeyRead);
    auto classes = platform::open_key(config.root, kClassesClsidKey, config.view_flag | kKeyRead);
    // Both keys are needed: the Desktop key supplies the CLSIDs, and the classes key of the same
    // hive holds each one's pin value, name and component.
    if (!desktop || !classes) return;
    auto names = desktop->enum_subkeys();
    if (!names) return;
    for (const auto& name : *names) {
        auto clsid = normalize_clsid(name);
        if (!clsid) continue;
        auto key = classes->open(*clsid, config.view_flag | kKeyRead);
        if (!key) {
            LOG_DEBUG(kTarget, "跳过无法读取的导航窗格入口 {}: {}", *clsid,
                      fmt::format("打开导航窗格 CLSID 失败 {}: {}", *clsid, describe_os_error(key.error())));
            continue;
        }
        const bool pinned = is_pinned(*key);
        // An unpinned entry may never have been pinned at all, so it is listed only if a backup
        // shows it can be restored. Pinned entries skip the backup lookup.
        if (!pinned) {
            ShellIconTarget target{*clsid, config.hive, config.view, ShellEntryKind::NavigationPane};
            auto backups = find_shell_icon_backups(target);
            if (!backups) {
                LOG_DEBUG(kTarget, "跳过无法读取的导航窗格入口 {}: {}", *clsid, backups.error());
                continue;
            }
            // One usable backup suffices: it must carry a recorded pin value, and its export must
            // resolve to a path in the backup folder and exist as a regular file.
            const bool restorable = std::ranges::any_of(*backups, [](const ShellIconBackup& backup) {
                auto path = backup_export_in_folder(backup.backupPath);
                return backup.navigationPinValue && path && platform::is_regular_file(*path);
            });
            if (!restorable) continue;
        }
        const std::string display = name_from(default_text(*key), *clsid);
        const auto component = read_server_path(*key);
        const auto known = match_known_shell_app(*clsid, display, component);
        auto application = shell_app_name(*clsid, display, component);
        // An entry without a recognised application is dropped here, as this pass has no "unknown"
        // level to give it.
        if (is_protected_shell_clsid(*clsid) || hides_as_system(component, known) || !application) continue;
        ShellIconEntry row;
        row.entryKind = ShellEntryKind::NavigationPane;
        row.clsid = *clsid;
        row.name = display;
        row.applicationName = std::move(application);
        row.regPath = fmt::format("{}\\{}\\{}", config.hive, kClassesClsidKey, *clsid);
        row.hive = config.hive;
        row.registryView = config.view;
        row.sourcePath = component;
        // Locked here means unpinned with a usable backup; no access rule is examined, unlike for
        // This PC nodes.
        row.riskLevel = pinned ? "safe" : "locked";
        row.riskReason = pinned ? kReasonPinned : kReasonUnpinned;
        row.isLocked = !pinned;
        rows.push_back(std::move(row));
    }
}

// Works from backup descriptions because a deleted node leaves no key to enumerate. Several
// backups of the same node each add a row, and the caller's de-duplication reduces them to one.
void scan_removed_nodes(std::vector<ShellIconEntry>& rows)
{
    const std::string folder = shell_icon_backup_dir();
    auto listing = platform::list_folder(folder);
    if (!listing) return;
    for (const auto& entry : *listing) {
        auto dot = entry.name.rfind('.');
        // The extension test is case-sensitive: "a.json" is read, while "a.JSON" and a name
        // without a dot are passed over.
        if (dot == std::string::npos || entry.name.substr(dot + 1) != "json") continue;
        auto backup = read_shell_icon_backup(folder + "\\" + entry.name);
        if (!backup) continue;
        const ShellIconTarget& target = backup->target;
        if (target.entryKind != ShellEntryKind::MyComputer) continue;
        auto root = resolve_target_root(target);
        if (!root) continue;
        if (open_target_key(target, root->hive, root->view_flag | kKeyRead)) continue;  // still there

        auto clsid_key = open_classes_clsid(target.clsid, root->view_flag);
        // The node's own default value went with its key, so the name comes from the CLSID
        // registration, or is the bare CLSID when that is gone too.
        const std::string display = clsid_key ? name_from(default_text(*clsid_key), target.clsid) : target.clsid;
        const auto component = clsid_key ? read_server_path(*clsid_key) : std::nullopt;
        const auto known = match_known_shell_app(target.clsid, display, component);
        // A missing application does not drop the row, so a removed node stays listed for restore
        // even after its program was uninstalled.
        if (is_protected_shell_clsid(target.clsid) || hides_as_system(component, known)) continue;
        ShellIconEntry row;
        row.entryKind = ShellEntryKind::MyComputer;
        row.clsid = target.clsid;
        row.name = display;
        row.applicationName = shell_app_name(target.clsid, display, component);
        row.regPath = target_reg_path(target);
        row.hive = target.hive;
        row.registryView = target.registryView;
        row.sourcePath = component;
        row.riskLevel = "locked";
        row.riskReason = kReasonRemoved;
        row.isLocked = true;
        rows.push_back(std::move(row));
    }
}

}  // namespace

// Absent optional values are written as null, so every key is present in each object.
json to_json(const ShellIconEntry& entry)
{
    auto optional_text = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
    json out = json::object();
    out["entryKind"] = shell_entry_kind_name(entry.entryKind);
    out["clsid"] = entry.clsid;
    out["name"] = entry.name;
    out["applicationName"] = optional_text(entry.applicationName);
    out["regPath"] = entry.regPath;
    out["hive"] = entry.hive;
    out["registryView"] = entry.registryView;
    out["sourcePath"] = optional_text(entry.sourcePath);
    out["riskLevel"] = entry.riskLevel;
    out["riskReason"] = entry.riskReason;
    out["isSystemProtected"] = entry.isSystemProtected;
    out["isLocked"] = entry.isLocked;
    return out;
}

// Fails only when the node itself cannot be opened. A missing CLSID registration or an unreadable
// descriptor just leaves less to judge by.
std::expected<ShellIconEntry, std::string> classify_my_computer_entry(const platform::RegKey& namespace_key,
                                                                      const std::string& clsid, const std::string& hive,
                                                                      const std::string& view,
                                                                      platform::AccessMask view_flag)
{
    auto node = namespace_key.open(clsid, view_flag | kKeyRead);
    if (!node) return std::unexpected(fmt::format("打开外壳图标节点失败 {}: {}", clsid, describe_os_error(node.error())));
    auto clsid_key = open_classes_clsid(clsid, view_flag);

    auto candidate = default_text(*node);
    // The node's own text takes precedence over the CLSID registration's. The name must be settled
    // before the application matching below, which takes it as input.
    if (!candidate && clsid_key) candidate = default_text(*clsid_key);
    ShellIconEntry entry;
    entry.entryKind = ShellEntryKind::MyComputer;
    entry.clsid = clsid;
    entry.name = name_from(candidate, clsid);
    entry.sourcePath = clsid_key ? read_server_path(*clsid_key) : std::nullopt;
    const auto known = match_known_shell_app(clsid, entry.name, entry.sourcePath);
    entry.applicationName = shell_app_name(clsid, entry.name, entry.sourcePath);
    entry.isSystemProtected = is_protected_shell_clsid(clsid) || hides_as_system(entry.sourcePath, known);
    auto sddl = read_key_sddl(*node);
    // A descriptor that cannot be read counts as not locked.
    const bool locked = sddl && has_anti_revival_ace(*sddl);

    // The order of these tests matters. A protected node stays "protected" even when it carries
    // the deny entry, with isLocked still reporting it. Locked comes before the application test,
    // so a locked node whose application is no longer recognised is "locked", not "unknown", and
    // remains in the scan's list.
    if (entry.isSystemProtected) {
        entry.riskLevel = "protected";
        entry.riskReason = kReasonProtected;
        entry.isLocked = locked;
    } else if (locked) {
        entry.riskLevel = "locked";
        entry.riskReason = kReasonLocked;
        entry.isLocked = true;
    } else if (!entry.applicationName) {
        entry.riskLevel = "unknown";
        entry.riskReason = kReasonUnknown;
    } else {
        entry.riskLevel = "safe";
        // An application recognised without a component path is still "safe"; just the reason text
        // differs.
        entry.riskReason = entry.sourcePath ? kReasonSafe : kReasonNoComponent;
    }
    entry.regPath = fmt::format("{}\\{}\\{}", hive, kMyComputerNamespaceKey, clsid);
    entry.hive = hive;
    entry.registryView = view;
    return entry;
}

std::vector<ShellIconEntry> scan_shell_icon_entries()
{
    std::vector<ShellIconEntry> rows;
    for (const auto& config : kScanConfigs) {
        scan_my_computer(config, rows);
        scan_navigation_pane(config, rows);
    }
    scan_removed_nodes(rows);

    std::unordered_set<std::string> seen;
    std::vector<ShellIconEntry> unique;
    for (auto& row : rows) {
        // A key looks like "hklm:64:my-computer:<clsid>". Since the view is part of it, the 64-bit
        // and 32-bit rows of one CLSID both stay, as do its This PC and navigation-pane rows.
        auto key = fmt::format("{}:{}:{}:{}", text::to_lower_ascii(row.hive), text::to_lower_ascii(row.registryView),
                               row.entryKind == ShellEntryKind::MyComputer ? "my-computer" : "navigation-pane",
                               text::to_lower_ascii(row.clsid));
        // The insert succeeds for the first row of a key, and that row alone is moved out; later
        // ones are discarded. Live rows were added first, so they win over rows from backups.
        if (seen.insert(std::move(key)).second) unique.push_back(std::move(row));
    }
    // Names may hold non-ASCII letters, hence the full lower-casing here instead of the ASCII one
    // used for the keys.
    std::ranges::stable_sort(unique, {}, [](const ShellIconEntry& row) { return text::to_lower(row.name); });
    return unique;
}

}  // namespace tolvaskern::scanner
