/*
 * Removes, unlocks and restores shell icon nodes, and shows their backups, log and key. The three
 * changing calls hold one mutex from start to end and validate the target before anything else
 * touches the registry. Removal backs up first, then sets a navigation entry's pin to 0 or deletes
 * a This PC node through a handle compared with its export, moving deny entries on node and parent
 * out of the way. Restore takes the last backup found, checks it, and either writes the pin or
 * lets reg.exe import a rewritten copy. Where descriptors_from_record() answers true, no
 * descriptor from a backup description is applied.
 */
#include "scanner/shell_icons/shell_icons_actions.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "data_dir/data_dir.h"
#include "platform/explorer.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/process.h"
#include "platform/read_whole.h"
#include "platform/reg_file.h"
#include "platform/shell.h"
#include "platform/win_path.h"
#include "scanner/registry/registry_backup.h"
#include "scanner/shell_icons/shell_icons_backup.h"
#include "scanner/shell_icons/shell_icons_lock.h"
#include "scanner/shell_icons/shell_icons_record.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::scanner {
namespace {

namespace access = platform::access;
// KEY_READ includes READ_CONTROL, which reading a descriptor needs; WRITE_DAC and WRITE_OWNER are
// for writing one back.
constexpr platform::AccessMask kSecurityAccess = access::kKeyRead | access::kWriteDac | access::kWriteOwner;
constexpr std::string_view kPinValue = "System.IsPinnedToNameSpaceTree";

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

ShellIconActionResult done(std::string message, std::optional<std::string> backup_path)
{
    return ShellIconActionResult{true, std::move(message), std::move(backup_path), true};
}

void notify_explorer() { platform::notify_shell_change(platform::kShcneAssocChanged, platform::kShcnfIdList); }

//! REG_DWORD, or REG_DWORD_BIG_ENDIAN read big-endian; 2 missing, 222 other type, 13 other size.
std::expected<std::uint32_t, Win32Error> read_pin(const platform::RegKey& key)
{
    auto value = key.query_value(kPinValue);
    if (!value) return std::unexpected(value.error());
    if (value->type != platform::ValueType::Dword && value->type != platform::ValueType::DwordBigEndian)
        return std::unexpected(Win32Error{222});
    if (value->data.size() != 4) return std::unexpected(Win32Error{13});
    const auto& d = value->data;
    // The bytes 00 00 00 01 give 1 here and 16777216 as a plain REG_DWORD.
    if (value->type == platform::ValueType::DwordBigEndian)
        return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
    return std::uint32_t{d[3]} << 24 | std::uint32_t{d[2]} << 16 | std::uint32_t{d[1]} << 8 | d[0];
}

std::expected<void, std::string> verify_node_deleted(const ShellIconTarget& target, const TargetRoot& root)
{
    // Opened by path in the target's own view: another view could hold no such key and make a node
    // that is still there look deleted.
    auto key = platform::open_key(root.hive, fmt::format("{}\\{}", kind_key_path(target.entryKind), target.clsid),
                                  access::kKeyRead | root.view_flag);
    if (key) return fail("删除操作已返回，但注册表节点仍然存在，请关闭占用该节点的软件后重试");
    // Codes 2 and 3 are file and path not found, the two answers that prove the node is gone.
    // Access denied proves nothing, so it and the rest are errors.
    if (key.error() == 2 || key.error() == 3) return {};
    return fail(fmt::format("无法核验注册表节点是否删除，可能仍存在或权限不足: {}", describe_os_error(key.error())));
}

//! The scan's classification again; an entry that cannot be classified is refused by its caller.
std::expected<ShellIconEntry, std::string> recheck_my_computer_entry(const ShellIconTarget& target,
                                                                     const TargetRoot& root)
{
    auto namespace_key = platform::open_key(root.hive, kMyComputerNamespaceKey, access::kKeyRead | root.view_flag);
    if (!namespace_key)
        return fail(fmt::format("打开 Namespace 根键失败: {}", describe_os_error(namespace_key.error())));
    if (auto entry =
            classify_my_computer_entry(*namespace_key, target.clsid, target.hive, target.registryView, root.view_flag))
        return entry;
    // Without a classification the entry built here is marked "protected" or "unknown", and
    // remove_my_computer() refuses both, so nothing is changed for it.
    ShellIconEntry fallback;
    fallback.entryKind = target.entryKind;
    fallback.clsid = target.clsid;
    fallback.name = target.clsid;
    fallback.regPath = target_reg_path(target);
    fallback.hive = target.hive;
    fallback.registryView = target.registryView;
    fallback.isSystemProtected = is_protected_shell_clsid(target.clsid);
    fallback.riskLevel = fallback.isSystemProtected ? "protected" : "unknown";
    fallback.riskReason = "目标状态发生变化，请重新扫描";
    return fallback;
}

ShellIconOutcome remove_navigation_pane(const ShellIconTarget& target, std::uint8_t mode)
{
    if (mode == 2) return fail("导航窗格入口不支持防复活锁定，只能移除固定状态");
    auto root = TRY(resolve_target_root(target));
    // Only value access is asked for: the CLSID registration stays, and just its pin value is
    // changed.
    auto key = TRY(open_target_key(target, root.hive, access::kKeyRead | access::kKeySetValue | root.view_flag));
    auto display_value = key.read_string("");
    std::string display = target.clsid;
    if (display_value && !text::trim_unicode_white_space(*display_value).empty())
        display = resolve_indirect_name(*display_value);
    const auto component = read_server_path(key);
    // A component in a Windows or Microsoft folder makes the entry a system one unless it matches
    // a known application. Without a component this test says nothing, and the name has to decide.
    const bool system = component && is_system_component_path(*component) &&
                        !match_known_shell_app(target.clsid, display, component);
    if (is_protected_shell_clsid(target.clsid) || system || !shell_app_name(target.clsid, display, component))
        return fail("该节点无法确认是第三方导航窗格入口，已阻止操作");
    // A missing or unreadable pin value stops the call before the backup, since restoring needs
    // the earlier value.
    auto pin = read_pin(key);
    if (!pin) return fail(fmt::format("读取导航窗格固定状态失败: {}", describe_os_error(pin.error())));
    // Before the write: when the backup fails, TRY leaves here and the pin is untouched.
    auto backup = TRY(backup_navigation_pin(target, key, *pin));
    if (auto written = key.set_dword(kPinValue, 0); !written)
        return fail(fmt::format("移除导航窗格固定状态失败: {}", describe_os_error(written.error())));
    auto after = read_pin(key);
    if (!after) return fail(fmt::format("核验导航窗格固定状态失败: {}", describe_os_error(after.error())));
    if (*after != 0) return fail("导航窗格固定状态未成功移除");
    notify_explorer();
    return done("导航窗格入口已移除，已刷新 Explorer", backup.backupPath);
}

std::expected<void, std::string> delete_namespace_node(std::uint8_t mode, const platform::RegKey& parent,
                                                       const ShellIconTarget& target, const TargetRoot& root,
                                                       const std::string& parent_sddl, const platform::RegKey& node,
                                                       std::string_view checked_export)
{
    // The parent is locked before the node goes, which leaves no moment between the two in which
    // another program could make the node again.
    if (mode == 2) TRY(add_anti_revival_ace(parent));
    // The node as it was compared with its backup, through the handle that deletes it.
    auto deleted = delete_key_as_exported(node, checked_export, target_reg_path(target));
    if (!deleted) return fail(fmt::format("删除外壳图标节点失败: {}", describe_os_error(deleted.error())));
    // False means the node no longer matches the export made earlier in the call; it is still
    // there, and the caller puts the descriptors back.
    if (!*deleted) return fail(export_lacks_key(target_reg_path(target)));
    // Mode 1 puts an earlier lock (another entry's) back as it was.
    if (mode == 1 && has_anti_revival_ace(parent_sddl)) TRY(apply_key_sddl(parent, parent_sddl));
    // Looks the node up again by path, which also finds one that was made anew right after the
    // delete.
    return verify_node_deleted(target, root);
}

ShellIconOutcome remove_my_computer(const ShellIconTarget& target, std::uint8_t mode)
{
    auto root = TRY(resolve_target_root(target));
    // Both handles are optional so that reset() can close them before the keys are opened again
    // with full access.
    std::optional<platform::RegKey> node = TRY(open_target_key(target, root.hive, kSecurityAccess | root.view_flag));
    std::optional<platform::RegKey> parent = TRY(open_namespace_parent(root.hive, root.view_flag, kSecurityAccess));
    auto entry = TRY(recheck_my_computer_entry(target, root));
    if (entry.isSystemProtected || entry.riskLevel == "unknown")
        return fail("该节点无法确认是第三方外壳图标，已阻止操作");
    // Taken before any change, since they serve twice: to tell whether a lock was there, and as
    // the state put_back() returns to.
    const std::string node_sddl = TRY(read_key_sddl(*node));
    const std::string parent_sddl = TRY(read_key_sddl(*parent));
    std::string checked_export;
    // Hands out the export text too; delete_namespace_node() later compares the node with it, so a
    // value added in between stops the delete.
    auto backup = TRY(backup_shell_icon_target(target, *node, *parent, root, &checked_export));
    // A machine-wide node, or any in an elevated run, gets its descriptor back from where only
    // administrators write.
    if (descriptors_from_record(root.hive)) TRY(record_node_descriptor(target, node_sddl));

    // From here a failure puts both descriptors of before the call back, so a lock lifted on the
    // way (this node's older one, or the parent's for another entry) is never silently dropped.
    bool changed = false;
    // Opens both keys anew, because node and parent may be closed by now. Results are dropped: the
    // caller reports the failure that led here, and a node already deleted is just skipped.
    auto put_back = [&] {
        if (auto again = open_target_key(target, root.hive, kSecurityAccess | root.view_flag))
            (void)apply_key_sddl(*again, node_sddl);
        if (auto again = open_namespace_parent(root.hive, root.view_flag, kSecurityAccess))
            (void)apply_key_sddl(*again, parent_sddl);
    };
    // For failures before the delete: with changed still false no descriptor was touched, and
    // nothing is written back.
    auto give_up = [&](std::string error) {
        if (changed) put_back();
        return std::unexpected(std::move(error));
    };

    if (has_anti_revival_ace(node_sddl)) {
        if (auto lifted = remove_anti_revival_aces(*node); !lifted) return give_up(lifted.error());
        changed = true;
        // A new handle shows that the node can still be opened after the lift, and its descriptor
        // that the deny entries are really gone.
        auto reopened = open_target_key(target, root.hive, kSecurityAccess | root.view_flag);
        if (!reopened) return give_up(reopened.error());
        auto reread = read_key_sddl(*reopened);
        if (!reread) return give_up(reread.error());
        if (has_anti_revival_ace(*reread)) return give_up("解除旧版防复活权限失败，已停止删除操作");
    }
    node.reset();
    // The parent is shared by the nodes of this namespace, so its lock may stem from another
    // entry. Mode 1 puts it back after the delete, mode 2 adds a new one before it.
    if (has_anti_revival_ace(parent_sddl)) {
        if (auto lifted = remove_anti_revival_aces(*parent); !lifted) return give_up(lifted.error());
        changed = true;
    }
    parent.reset();

    // Windows checks rights when a key is opened, so full access can be asked for only once the
    // deny entries are off; the earlier handles would not gain rights by it.
    auto node_all = open_target_key(target, root.hive, access::kKeyAllAccess | root.view_flag);
    if (!node_all) return give_up(node_all.error());
    auto parent_all = open_namespace_parent(root.hive, root.view_flag, access::kKeyAllAccess);
    if (!parent_all) return give_up(parent_all.error());
    if (auto deleted = delete_namespace_node(mode, *parent_all, target, root, parent_sddl, *node_all, checked_export);
        !deleted) {
        // Called without asking changed: in mode 2 delete_namespace_node() may have added a deny
        // entry to the parent itself before it failed.
        put_back();
        return std::unexpected(deleted.error());
    }
    if (mode == 2) {
        notify_explorer();
        return done("节点已物理删除，已锁定父级防止复活并刷新 Explorer", backup.backupPath);
    }
    return done("节点已删除", backup.backupPath);
}

//! Applies a stored descriptor without the system's deny entries: a backup taken while another
//! entry's lock was in place must not bring that lock back when this entry is unlocked or restored.
std::expected<void, std::string> apply_unlocked_sddl(const platform::RegKey& key, std::string_view sddl)
{
    auto stripped = strip_anti_revival_aces(sddl);
    return apply_key_sddl(key, stripped ? *stripped : std::string(sddl));
}

//! Hands reg.exe the export the program wrote from what it checked: written into a fresh tool
//! folder only administrators and SYSTEM may write (the data folder is its user's, so any of the
//! user's programs could swap a file there once it was checked), as a file with that folder's
//! access list, then held open without write or delete sharing and read back through that handle
//! while the tool reads it.
std::expected<void, std::string> import_checked_bytes(std::string_view export_bytes, const ShellIconTarget& target)
{
    auto failed = [](Win32Error code) { return fail(fmt::format("导入注册表备份失败: {}", describe_os_error(code))); };
    auto tool = cleaner::ToolFolder::make();
    if (!tool) return failed(tool.error());
    const std::string name = "import.reg";
    {
        // This scope ends the writing handle before the file is opened again without write
        // sharing, an open that a writer still holding it would make fail. close() is checked
        // because a failed write can show up only there.
        auto file = tool->folder().create_new_private_child(name);
        if (!file) return failed(file.error());
        if (auto written = file->write(export_bytes); !written) return failed(written.error());
        if (auto closed = file->close(); !closed) return failed(closed.error());
    }
    auto held = tool->folder().read_child(name);
    if (!held) return failed(held.error());
    // One byte more than the export is allowed, so a grown file is noticed: for 1000 bytes the
    // bound is 1001, and a longer file comes back as too large.
    auto again = platform::read_whole(*held, export_bytes.size() + 1);
    // Too large is no read failure but a sign of changed content, so it gets the sentence below.
    if (!again && again.error() != win32::kFileTooLarge) return failed(again.error());
    if (!again || *again != export_bytes) return fail("注册表备份在导入前被改动，已拒绝导入");
    std::vector<std::string> arguments = {"import", tool->path_of(name)};
    push_reg_view_flag(arguments, target.registryView);
    // held and tool live until the function returns, so the file stays open and in place for the
    // whole run of reg.exe.
    auto output = TRY(run_checked_command("reg.exe", arguments));
    if (output.exit_code != 0)
        return fail(fmt::format("导入注册表备份失败: {}",
                                platform::tool_error_text(platform::utf8_lossy(output.stderr_bytes))));
    return {};
}

std::expected<void, std::string> run_reg_import(std::string_view export_bytes, const std::optional<std::string>& acl_sddl,
                                                const ShellIconTarget& target, const TargetRoot& root)
{
    // The first pass replaces the descriptor of a node that still exists, so that a lock on it
    // does not stop the import; a deleted node cannot be opened and is skipped.
    if (acl_sddl)
        if (auto key = open_target_key(target, root.hive, kSecurityAccess | root.view_flag)) TRY(apply_key_sddl(*key, *acl_sddl));
    TRY(import_checked_bytes(export_bytes, target));
    if (acl_sddl) {
        // The second pass is for a node the import just made, which starts with an inherited
        // descriptor. Here a node that cannot be opened is an error.
        auto key = TRY(open_target_key(target, root.hive, kSecurityAccess | root.view_flag));
        TRY(apply_key_sddl(key, *acl_sddl));
    }
    return {};
}

//! The export to import: the stored file's name in the backup folder, read once through the
//! folder's handle (never through a link or a second name) with the export road's bound, and
//! holding only the target's key and keys below it. Answers the bytes to import: not the file's,
//! which another reader could read otherwise than the check did, but the sections the check
//! parsed, as the program's own writer writes them (UTF-16LE with its mark, CR LF).
std::expected<std::string, std::string> checked_export(const ShellIconBackup& backup, const ShellIconTarget& target,
                                                       const TargetRoot& root)
{
    // The path stored in the description is not opened as it stands; the answer must lie in the
    // backup folder, and only its last component is used to read the file.
    auto path = backup_export_in_folder(backup.backupPath);
    if (!path) return fail(fmt::format("备份文件不在备份目录中，已拒绝导入: {}", backup.backupPath));
    auto read = [&]() -> std::expected<std::string, Win32Error> {
        auto folder = TRY(cleaner::open_own_folder(data_dir::get_data_dir(), shell_icon_backup_dir()));
        auto file = TRY(folder.read_child(platform::path_file_name(*path)));
        return platform::read_whole(file, kShellIconExportMaxBytes);
    };
    auto bytes = read();
    if (!bytes)
        return fail(fmt::format("读取注册表备份失败: {}",
                                platform::describe_read_failure(bytes.error(), kShellIconExportMaxBytes)));
    auto sections = TRY(check_export_stays_inside(*bytes, root.hive,
                                                  fmt::format("{}\\{}", kind_key_path(target.entryKind), target.clsid),
                                                  *path));
    const std::string text = platform::format_reg_text(sections);
    // The writer's promise, kept here: what reg.exe is handed reads back as what was checked.
    if (platform::parse_reg_text(text) != sections)
        return fail(fmt::format("备份文件包含无法按原样写回的内容，已拒绝导入: {}", *path));
    return platform::encode_reg_bytes(text);
}

}  // namespace

// std::mutex is not recursive, so a function that holds this one must not call
// remove_shell_icon_entry(), unlock_shell_icon_entry() or restore_shell_icon_entry().
std::mutex& shell_icon_operation_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Decodes the file, refuses text that programs may read differently, parses it, and then compares
// the root and path of each section with the node. One section outside refuses the whole file, and
// the parsed sections are the answer, so a caller can import what was checked and not the raw
// bytes.
std::expected<std::vector<platform::RegFileSection>, std::string> check_export_stays_inside(
    std::string_view export_bytes, platform::Hive hive, std::string_view key_path, std::string_view file)
{
    auto text = platform::decode_reg_bytes(export_bytes);
    if (!text) return fail(fmt::format("读取注册表备份失败: {}", text.error()));
    if (auto hazard = platform::find_reg_text_hazard(*text, platform::RegComments::Refused)) {
        switch (hazard->kind) {
        case platform::RegTextHazard::Kind::LoneCarriageReturn:
            return fail(fmt::format("备份文件包含单独的回车符，其他程序会读成不同的内容，已拒绝导入: {}（第 {} 行）", file,
                                    hazard->line));
        case platform::RegTextHazard::Kind::Nul:
            return fail(fmt::format("备份文件包含空字符，其他程序会读成不同的内容，已拒绝导入: {}（第 {} 行）", file,
                                    hazard->line));
        case platform::RegTextHazard::Kind::Comment:
            return fail(fmt::format("备份文件包含注释行，导入时不会按原样写回，已拒绝导入: {}（第 {} 行）", file,
                                    hazard->line));
        }
    }
    auto sections = platform::parse_reg_text(*text);
    if (!sections) return fail(fmt::format("读取注册表备份失败: {}", sections.error()));
    const std::string inside = platform::name_key(key_path);
    for (const auto& section : *sections) {
        auto slash = section.key.find('\\');
        auto section_hive = platform::parse_hive(std::string_view(section.key).substr(0, slash));
        const std::string rest =
            slash == std::string::npos ? std::string() : platform::name_key(std::string_view(section.key).substr(slash + 1));
        // The backslash matters: with inside "a\b", "a\b\c" lies below it, while "a\bc" is a
        // different key.
        const bool within = section_hive == hive && (rest == inside || rest.starts_with(inside + "\\"));
        if (!within)
            return fail(fmt::format("备份文件包含目标节点以外的注册表项，已拒绝导入: {}（{}）", file, section.key));
    }
    return std::move(*sections);
}

ShellIconOutcome remove_shell_icon_entry(const ShellIconTarget& requested, std::uint8_t mode)
{
    // Held until the answer is built, so the backup, the descriptor changes and the delete of one
    // call do not mix with another call's.
    std::lock_guard hold(shell_icon_operation_mutex());
    if (mode != 1 && mode != 2) return fail("不支持的清理模式");
    auto target = TRY(validate_shell_icon_target(requested));
    return target.entryKind == ShellEntryKind::NavigationPane ? remove_navigation_pane(target, mode)
                                                              : remove_my_computer(target, mode);
}

ShellIconOutcome unlock_shell_icon_entry(const ShellIconTarget& requested)
{
    std::lock_guard hold(shell_icon_operation_mutex());
    auto target = TRY(validate_shell_icon_target(requested));
    if (target.entryKind == ShellEntryKind::NavigationPane) return fail("导航窗格入口不支持防复活锁定");
    auto root = TRY(resolve_target_root(target));
    auto backups = TRY(find_shell_icon_backups(target));
    // The last element counts as the newest, so this relies on the list running from old to new.
    // The pointer leads into backups, which must not change while it is used.
    const ShellIconBackup* newest = backups.empty() ? nullptr : &backups.back();
    // The description is a file the user's unelevated programs can write: a machine-wide key, and
    // any key in an elevated run, takes no descriptor from it and loses only the program's own deny
    // entries.
    std::optional<std::string> parent_sddl, node_sddl;
    if (newest && !descriptors_from_record(root.hive)) {
        parent_sddl = newest->namespaceAclSddl;
        node_sddl = newest->aclSddl;
    }
    auto parent = TRY(open_namespace_parent(root.hive, root.view_flag, kSecurityAccess));

    bool lifted = false;
    // Three cases: a stored descriptor is written back without deny entries; without one, deny
    // entries found on the parent are removed; with neither, lifted stays false and the message
    // says no lock was found.
    if (parent_sddl) {
        TRY(apply_unlocked_sddl(parent, *parent_sddl));
        lifted = true;
    } else if (has_anti_revival_ace(TRY(read_key_sddl(parent)))) {
        TRY(remove_anti_revival_aces(parent));
        lifted = true;
    }
    // The lock counts as lifted only when the parent reads back without it.
    if (lifted && has_anti_revival_ace(TRY(read_key_sddl(parent)))) return fail("防复活父级权限未成功解除");

    // The node may be gone, as it is after a removal; then the parent alone is unlocked and the
    // call still succeeds.
    if (auto node = open_target_key(target, root.hive, kSecurityAccess | root.view_flag)) {
        if (node_sddl) TRY(apply_key_sddl(*node, *node_sddl));
        else if (has_anti_revival_ace(TRY(read_key_sddl(*node)))) TRY(remove_anti_revival_aces(*node));
    }

    std::optional<std::string> backup_path = newest ? std::optional(newest->backupPath) : std::nullopt;
    if (!lifted) return done("未发现 tolvaskern 防复活锁，无需解锁；节点内容未恢复", backup_path);
    if (!newest)
        return done("已移除 tolvaskern 防复活权限（备份元数据缺失，仅解除 tolvaskern 添加的拒绝项）；节点内容未恢复",
                    std::nullopt);
    return done("防复活权限已解除，当前节点内容未恢复", backup_path);
}

ShellIconOutcome restore_shell_icon_entry(const ShellIconTarget& requested)
{
    std::lock_guard hold(shell_icon_operation_mutex());
    auto target = TRY(validate_shell_icon_target(requested));
    auto root = TRY(resolve_target_root(target));
    auto backups = TRY(find_shell_icon_backups(target));
    if (backups.empty())
        return fail(target.entryKind == ShellEntryKind::NavigationPane ? "未找到该导航窗格入口的注册表备份"
                                                                       : "未找到该节点的注册表备份");
    const ShellIconBackup& backup = backups.back();

    if (target.entryKind == ShellEntryKind::NavigationPane) {
        auto key = TRY(open_target_key(target, root.hive, access::kKeyRead | access::kKeySetValue | root.view_flag));
        if (!backup.navigationPinValue) return fail("导航窗格备份缺少固定状态，无法恢复");
        if (auto written = key.set_dword(kPinValue, *backup.navigationPinValue); !written)
            return fail(fmt::format("恢复导航窗格固定状态失败: {}", describe_os_error(written.error())));
        auto after = key.read_dword(kPinValue);
        if (!after) return fail(fmt::format("核验导航窗格固定状态失败: {}", describe_os_error(after.error())));
        if (*after != *backup.navigationPinValue) return fail("导航窗格固定状态恢复后核验不一致");
        notify_explorer();
        return done("导航窗格入口已恢复，已刷新 Explorer", backup.backupPath);
    }

    // Checked before anything changes: the description is a user-writable file.
    const std::string export_bytes = TRY(checked_export(backup, target, root));
    // A machine-wide key, and any key in an elevated run, takes no descriptor from the description,
    // a file the user's unelevated programs can write: the parent loses only the program's own deny
    // entries, and the node gets what the program recorded at the removal, or keeps what it inherits.
    std::optional<std::string> parent_sddl = backup.namespaceAclSddl, node_sddl = backup.aclSddl;
    if (descriptors_from_record(root.hive)) {
        parent_sddl.reset();
        node_sddl = TRY(recorded_node_descriptor(target));
    }
    auto parent = TRY(open_namespace_parent(root.hive, root.view_flag, kSecurityAccess));
    // Kept for the failure path: when the import fails, the parent gets back this state, with
    // another entry's lock in it.
    const std::string before = TRY(read_key_sddl(parent));
    bool changed = false;
    // The parent is unlocked before the import, because a deny entry still on it would keep
    // reg.exe from making the node again.
    if (parent_sddl) {
        TRY(apply_unlocked_sddl(parent, *parent_sddl));
        changed = true;
    } else if (has_anti_revival_ace(before)) {
        TRY(remove_anti_revival_aces(parent));
        changed = true;
    }
    if (auto imported = run_reg_import(export_bytes, node_sddl, target, root); !imported) {
        if (changed) (void)apply_key_sddl(parent, before);
        return std::unexpected(imported.error());
    }
    return done("注册表节点和原始 ACL 已恢复", backup.backupPath);
}

std::expected<void, std::string> open_shell_icon_backup_dir()
{
    const std::string folder = shell_icon_backup_dir();
    // Creates what is missing, so that Explorer has a folder to show even before the first backup.
    if (auto created = cleaner::open_own_folder(data_dir::get_data_dir(), folder, cleaner::MissingFolders::Create); !created)
        return fail(fmt::format("创建备份目录失败: {}", describe_os_error(created.error())));
    if (auto started = platform::launch_explorer(platform::ExplorerView::Open, folder); !started)
        return fail(fmt::format("打开备份目录失败: {}", platform::describe_show_failure(started.error())));
    return {};
}

std::expected<void, std::string> open_shell_icon_log()
{
    const std::string path = shell_icon_log_path();
    auto folder = cleaner::open_own_folder(data_dir::get_data_dir(), *platform::path_parent(path),
                                           cleaner::MissingFolders::Create);
    if (!folder) return fail(fmt::format("创建操作记录目录失败: {}", describe_os_error(folder.error())));
    // An empty log made new when there is none: whatever has the name (a link too) is not written.
    if (auto written = folder->write_new_child(platform::path_file_name(path), ""); !written && written.error() != win32::kFileExists)
        return fail(fmt::format("创建操作记录失败: {}", describe_os_error(written.error())));
    if (auto started = platform::launch_detached("notepad.exe", {path}); !started)
        return fail(fmt::format("打开操作记录失败: {}", describe_os_error(started.error())));
    return {};
}

std::expected<void, std::string> open_shell_icon_registry(const ShellIconTarget& requested)
{
    auto target = TRY(validate_shell_icon_target(requested));
    auto root = TRY(resolve_target_root(target));
    // Opened just to learn that the node exists; otherwise the registry editor would be sent to a
    // missing key.
    auto node = TRY(open_target_key(target, root.hive, access::kKeyRead | root.view_flag));
    auto regedit = platform::create_key(platform::Hive::CurrentUser,
                                        "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit",
                                        access::kKeyAllAccess);
    if (!regedit) return fail(fmt::format("写入注册表编辑器定位信息失败: {}", describe_os_error(regedit.error())));
    std::string prefix = "计算机";
    if (auto last = regedit->read_string("LastKey")) {
        // The text before "\HKEY_" is the root's name in the language the editor last ran in:
        // "Computer\HKEY_CURRENT_USER\Software" gives "Computer". A missing LastKey leaves the
        // Chinese name.
        if (auto at = last->find("\\HKEY_"); at != std::string::npos) {
            auto before = text::trim_unicode_white_space(std::string_view(*last).substr(0, at));
            if (!before.empty()) prefix = std::string(before);
        }
    }
    const std::string last_key = fmt::format("{}\\HKEY_{}\\{}\\{}", prefix,
                                             target.hive == "HKCU" ? "CURRENT_USER" : "LOCAL_MACHINE",
                                             kind_key_path(target.entryKind), target.clsid);
    if (auto written = regedit->set_string("LastKey", last_key); !written)
        return fail(fmt::format("保存注册表定位信息失败: {}", describe_os_error(written.error())));
    // The editor reads LastKey when it starts and stores its own on a normal exit, so a running
    // one is ended by force before the new start.
    auto killed = TRY(run_checked_command("taskkill", {"/f", "/im", "regedit.exe"}));
    // Code 128 is taskkill's answer when no such process runs, which is fine here.
    if (killed.exit_code != 0 && killed.exit_code != 128) return fail("关闭已有注册表编辑器失败，无法定位到目标节点");
    if (auto started = platform::launch_detached("regedit.exe", {}); !started)
        return fail(fmt::format("打开注册表编辑器失败: {}", describe_os_error(started.error())));
    (void)node;
    return {};
}

}  // namespace tolvaskern::scanner
