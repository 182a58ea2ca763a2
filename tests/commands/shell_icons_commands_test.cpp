// Shell-icon commands end to end on a fixture machine: removal in both modes, unlock and restore
// round trips, the navigation pane, refusals, backups already in the folder, the launchers, and
// the faults the removal, unlock and restore must not have.
#include "../scanner/shell_icons/shell_icons_fixture.h"
#include "answered_ok.h"
#include "command_call.h"
#include "platform/process.h"
#include "scanner/shell_icons/shell_icons_actions.h"
#include "scanner/shell_icons/shell_icons_backup.h"
#include "scanner/shell_icons/shell_icons_record.h"
#include "scanner/shell_icons/shell_icons_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tolvaskern::scanner::testing {
namespace {

using test_support::call_command;

json args(const ShellIconTarget& target, std::optional<int> mode = std::nullopt)
{
    json out = {{"target", to_json(target)}};
    if (mode) out["mode"] = *mode;
    return out;
}

std::optional<ShellIconEntry> scanned(const std::string& clsid, const std::string& view = "default")
{
    for (auto& row : scan_shell_icon_entries())
        if (row.clsid == clsid && row.registryView == view) return row;
    return std::nullopt;
}

bool file_exists(const std::string& path) { return platform::is_regular_file(path); }

class ShellIconCommands : public ShellIconMachine {};

TEST_F(ShellIconCommands, RemoveThenRestoreBringsTheNodeAndItsDescriptorBack)
{
    const auto baidu = target(kBaidu);
    const std::string parent_before = namespace_sddl();
    auto node_key = open_target_key(baidu, platform::Hive::CurrentUser, platform::access::kKeyRead).value();
    const std::string node_before = read_key_sddl(node_key).value();

    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    const std::string canonical = backup_folder() + "\\shell_icon_my_computer_HKCU_default_A1A1A1A1-0000-4000-8000-000000000001.reg";
    EXPECT_EQ(removed.value, json({{"success", true}, {"message", "节点已删除"}, {"backupPath", canonical},
                                   {"needsExplorerRefresh", true}}));
    EXPECT_FALSE(node_exists(kBaidu));
    EXPECT_EQ(namespace_sddl(), parent_before);
    EXPECT_TRUE(file_exists(canonical));
    auto description = parse_shell_icon_backup(platform::read_file(shell_icon_description_path(canonical)).value()).value();
    EXPECT_EQ(description.backupPath, canonical);
    EXPECT_EQ(description.aclSddl, node_before);
    EXPECT_EQ(description.namespaceAclSddl, parent_before);
    EXPECT_FALSE(description.navigationPinValue);

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    auto line = json::parse(lines[0]);
    EXPECT_EQ(line["operation"], "删除");
    EXPECT_EQ(line["target"], to_json(baidu));
    EXPECT_EQ(line["message"], "节点已删除");
    EXPECT_EQ(line["backupPath"], canonical);
    EXPECT_EQ(lines[0].find(' '), std::string::npos);  // compact

    // The scan now offers it from its backup.
    auto row = scanned(kBaidu);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->riskLevel, "locked");
    EXPECT_EQ(row->riskReason, "已彻底删除并锁定防复活，可恢复或解锁");

    auto restored = call_command("restore_shell_icon", args(baidu));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_EQ(restored.value["message"], "注册表节点和原始 ACL 已恢复");
    ASSERT_TRUE(node_exists(kBaidu));
    auto back = open_target_key(baidu, platform::Hive::CurrentUser, platform::access::kKeyRead).value();
    EXPECT_EQ(back.read_string("").value(), "BaiduNetdisk");
    EXPECT_EQ(back.open("Extra\\Deeper", platform::access::kKeyRead)->read_dword("Level").value(), 2u);
    EXPECT_EQ(read_key_sddl(back).value(), node_before);
    EXPECT_EQ(namespace_sddl(), parent_before);
    EXPECT_EQ(json::parse(log_lines().back())["operation"], "恢复节点");

    // A second removal reuses the pair: same createdAt, same export.
    const std::string export_bytes = platform::read_file(canonical).value();
    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    auto again = parse_shell_icon_backup(platform::read_file(shell_icon_description_path(canonical)).value()).value();
    EXPECT_EQ(again.createdAt, description.createdAt);
    EXPECT_EQ(platform::read_file(canonical).value(), export_bytes);
}

TEST_F(ShellIconCommands, LockUnlockAndRestore)
{
    SKIP_UNDER_WINE(kNoAccessChecks);
    const auto quark = target(kQuark);
    const std::string parent_before = namespace_sddl();
    auto removed = call_command("remove_shell_icon", args(quark, 2));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    EXPECT_EQ(removed.value["message"], "节点已物理删除，已锁定父级防止复活并刷新 Explorer");
    EXPECT_NE(namespace_sddl().find("(D;;DCLCSD;;;WD)"), std::string::npos);
    EXPECT_EQ(json::parse(log_lines().back())["operation"], "彻底删除");

    // The software cannot write the node back: importing its own export fails.
    auto import = platform::run_process("reg.exe", {"import", removed.value["backupPath"].get<std::string>()});
    ASSERT_TRUE(import);
    EXPECT_NE(import->exit_code, 0u);
    EXPECT_FALSE(node_exists(kQuark));

    auto unlocked = call_command("unlock_shell_icon", args(quark));
    ASSERT_TRUE(unlocked.ok) << unlocked.value.dump();
    EXPECT_EQ(unlocked.value["message"], "防复活权限已解除，当前节点内容未恢复");
    EXPECT_EQ(namespace_sddl(), parent_before);
    EXPECT_FALSE(node_exists(kQuark));
    EXPECT_EQ(json::parse(log_lines().back())["operation"], "解除防复活");

    auto restored = call_command("restore_shell_icon", args(quark));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_TRUE(node_exists(kQuark));

    // Nothing to lift any more.
    // Unlocking a restored entry with no lock on the parent: nothing to lift.
    ASSERT_TRUE(platform::remove_file(shell_icon_description_path(removed.value["backupPath"].get<std::string>())));
    auto again = call_command("unlock_shell_icon", args(quark));
    EXPECT_EQ(again.value["message"], "未发现 tolvaskern 防复活锁，无需解锁；节点内容未恢复");
    EXPECT_EQ(again.value["backupPath"], nullptr);
}

TEST_F(ShellIconCommands, UnlockWithoutBackupRemovesOnlyTheSystemsDenyEntries)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    auto parent = open_namespace_parent(platform::Hive::CurrentUser, 0, platform::access::kKeyAllAccess).value();
    const std::string before = read_key_sddl(parent).value();
    ASSERT_TRUE(add_anti_revival_ace(parent));
    auto unlocked = call_command("unlock_shell_icon", args(target(kBlank)));
    ASSERT_TRUE(unlocked.ok) << unlocked.value.dump();
    EXPECT_EQ(unlocked.value["message"],
              "已移除 tolvaskern 防复活权限（备份元数据缺失，仅解除 tolvaskern 添加的拒绝项）；节点内容未恢复");
    EXPECT_EQ(unlocked.value["backupPath"], nullptr);
    EXPECT_EQ(namespace_sddl(), before);
}

// Fault: a backup taken while another entry's lock was on the parent stored that lock; unlock
// applied it and reported the lock lifted, and restore re-locked the parent before importing.
TEST_F(ShellIconCommands, RemovalUnderAnotherEntrysLockCanBeUnlockedAndRestored)
{
    ASSERT_TRUE(call_command("remove_shell_icon", args(target(kQuark), 2)).ok);
    auto removed = call_command("remove_shell_icon", args(target(kBaidu), 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    EXPECT_NE(namespace_sddl().find("(D;;DCLCSD;;;WD)"), std::string::npos);  // the other lock stays

    auto unlocked = call_command("unlock_shell_icon", args(target(kBaidu)));
    ASSERT_TRUE(unlocked.ok) << unlocked.value.dump();
    EXPECT_EQ(unlocked.value["message"], "防复活权限已解除，当前节点内容未恢复");
    EXPECT_FALSE(has_anti_revival_ace(namespace_sddl()));

    // Locked again by the other entry, then restored: the import can create the key.
    ASSERT_TRUE(add_anti_revival_ace(
        open_namespace_parent(platform::Hive::CurrentUser, 0, platform::access::kKeyAllAccess).value()));
    auto restored = call_command("restore_shell_icon", args(target(kBaidu)));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_TRUE(node_exists(kBaidu));
    EXPECT_FALSE(has_anti_revival_ace(namespace_sddl()));
}

// Fault: a failure after the parent's lock was lifted for the deletion left it lifted.
TEST_F(ShellIconCommands, AFailedRemovalPutsALiftedLockBack)
{
    auto parent = open_namespace_parent(platform::Hive::CurrentUser, 0, platform::access::kKeyAllAccess).value();
    auto descriptor = parent.security().value();
    // Another entry's lock, and a deny of DELETE that makes the full-access open of the parent fail.
    descriptor.dacl->entries.insert(descriptor.dacl->entries.begin(),
                                    {platform::Ace{platform::AceType::Denied, 0, kAntiRevivalMask, "S-1-1-0"},
                                     platform::Ace{platform::AceType::Denied, 0, platform::access::kDelete, "S-1-1-0"}});
    ASSERT_TRUE(parent.set_security(platform::security_info::kDacl, descriptor));
    const std::string locked = namespace_sddl();

    auto removed = call_command("remove_shell_icon", args(target(kBaidu), 1));
    ASSERT_FALSE(removed.ok);
    EXPECT_TRUE(removed.value.get<std::string>().starts_with("打开 Namespace 父键失败: ")) << removed.value.dump();
    EXPECT_EQ(namespace_sddl(), locked);
    EXPECT_TRUE(node_exists(kBaidu));
}

// Fault: remove, unlock and restore rewrote the parent descriptor without any lock between them.
TEST_F(ShellIconCommands, OperationsRunOneAtATime)
{
    std::unique_lock hold(shell_icon_operation_mutex());
    std::thread removal([&] { (void)remove_shell_icon_entry(target(kBaidu), 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(node_exists(kBaidu));  // still waiting for the lock
    hold.unlock();
    removal.join();
    EXPECT_FALSE(node_exists(kBaidu));
}

TEST_F(ShellIconCommands, NavigationPaneEntriesAreUnpinnedAndRestored)
{
    const auto thunder = target(kThunder, "HKCU", "default", ShellEntryKind::NavigationPane);
    auto refused = call_command("remove_shell_icon", args(thunder, 2));
    EXPECT_EQ(refused.value, "导航窗格入口不支持防复活锁定，只能移除固定状态");

    auto removed = call_command("remove_shell_icon", args(thunder, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    EXPECT_EQ(removed.value["message"], "导航窗格入口已移除，已刷新 Explorer");
    auto key = open_target_key(thunder, platform::Hive::CurrentUser, platform::access::kKeyRead).value();
    EXPECT_EQ(key.read_dword("System.IsPinnedToNameSpaceTree").value(), 0u);
    auto row = scanned(kThunder);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->riskLevel, "locked");
    EXPECT_EQ(row->riskReason, "该导航窗格入口已由 tolvaskern 移除，可从备份恢复");

    auto restored = call_command("restore_shell_icon", args(thunder));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_EQ(restored.value["message"], "导航窗格入口已恢复，已刷新 Explorer");
    EXPECT_EQ(key.read_dword("System.IsPinnedToNameSpaceTree").value(), 1u);

    // A big-endian pin is read as such and backed up.
    const auto aliyun = target(kAliyun, "HKCU", "default", ShellEntryKind::NavigationPane);
    ASSERT_TRUE(call_command("remove_shell_icon", args(aliyun, 1)).ok);
    auto described = find_shell_icon_backups(aliyun).value();
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].navigationPinValue, 1u);
}

TEST_F(ShellIconCommands, BadTargetsAreRefusedBeforeAnythingChangesAndLogged)
{
    SKIP_ON_WINDOWS(kNoMergedClasses);
    struct Case {
        ShellIconTarget target;
        int mode;
        std::string error;
    };
    const Case cases[] = {
        {target("{A1A1A1A1-0000-4000-8000-00000000000}"), 1, "CLSID 格式无效"},
        {target(kThisPc), 2, "系统外壳节点受保护，禁止修改"},
        {target(kBaidu, "HKCU", "32"), 1, "当前版本只允许操作 HKCU 默认视图"},
        {target(kBaidu), 3, "不支持的清理模式"},
        {target(kClsidNamed), 1, "该节点无法确认是第三方外壳图标，已阻止操作"},
        {target(kSystem32), 1, "该节点无法确认是第三方外壳图标，已阻止操作"},
    };
    const std::string parent_before = namespace_sddl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto answer = call_command("remove_shell_icon", args(c.target, c.mode));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
        auto line = json::parse(log_lines().back());
        EXPECT_EQ(line["operation"], c.mode == 2 ? "彻底删除" : "删除");
        EXPECT_EQ(line["success"], false);
        EXPECT_EQ(line["message"], c.error);
        EXPECT_EQ(line["backupPath"], nullptr);
    }
    EXPECT_EQ(log_lines().size(), std::size(cases));
    EXPECT_EQ(namespace_sddl(), parent_before);
    EXPECT_TRUE(node_exists(kBaidu));
    EXPECT_FALSE(platform::path_exists(backup_folder()));
    EXPECT_EQ(call_command("restore_shell_icon", args(target(kBaidu))).value, "未找到该节点的注册表备份");
}

TEST_F(ShellIconCommands, MachineEntriesNeedElevation)
{
    SKIP_UNDER_WINE(kNoAccessChecks);
    auto refused = call_command("remove_shell_icon", args(target(kWps, "HKLM", "64"), 1));
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("打开目标注册表节点失败: ")) << refused.value.dump();
    EXPECT_TRUE(node_exists(kWps, platform::Hive::LocalMachine, platform::access::kKeyWow64_64Key));

    m.elevated(true).install();
    const auto wps32 = target(kWps, "HKLM", "32");
    auto removed = call_command("remove_shell_icon", args(wps32, 2));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    EXPECT_FALSE(node_exists(kWps, platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key));
    EXPECT_TRUE(node_exists(kWps, platform::Hive::LocalMachine, platform::access::kKeyWow64_64Key));
    EXPECT_TRUE(has_anti_revival_ace(namespace_sddl(platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key)));
    EXPECT_FALSE(has_anti_revival_ace(namespace_sddl(platform::Hive::LocalMachine, platform::access::kKeyWow64_64Key)));
    auto restored = call_command("restore_shell_icon", args(wps32));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_TRUE(node_exists(kWps, platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key));
    EXPECT_FALSE(has_anti_revival_ace(namespace_sddl(platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key)));
}

// ---- Backups already in the folder ----

class ShellIconBackupFolder : public ShellIconMachine {
protected:
    //! A description written by hand into the backup folder.
    void plant(const std::string& name, const std::string& backup_path, const std::string& created_at,
               const ShellIconTarget& for_target)
    {
        ShellIconBackup record;
        record.target = for_target;
        record.backupPath = backup_path;
        record.createdAt = created_at;
        ASSERT_TRUE(platform::create_folders(backup_folder()));
        ASSERT_TRUE(platform::write_file(backup_folder() + "\\" + name, dump_pretty(to_json(record))));
    }

    //! What reg.exe exports for the entry now: an earlier pair that holds the same content.
    std::string current_export(const ShellIconTarget& for_target) const
    {
        const std::string path = "C:\\current_export.reg";
        EXPECT_TRUE(run_reg_export(for_target, path));
        auto bytes = platform::read_file(path).value_or("");
        (void)platform::remove_file(path);
        return bytes;
    }
};

TEST_F(ShellIconBackupFolder, AnEarlierPairIsMovedToTheCanonicalNameAndOnlyFolderFilesAreDeleted)
{
    const auto baidu = target(kBaidu);
    // An earlier pair under another name, and a planted description naming a file outside.
    const std::string earlier = current_export(baidu);
    m.write_file("D:\\Apps\\tolvaskern\\data\\reg_backups\\shell_icons\\shell_icon_old.reg", earlier);
    plant("shell_icon_old.json", "E:\\gone\\reg_backups\\shell_icons\\shell_icon_old.reg", "2020-01-01T00:00:00+08:00", baidu);
    m.write_file("C:\\Precious\\shell_icon_keep.reg", "not ours");
    plant("planted.json", "C:\\Precious\\shell_icon_keep.reg", "2019-01-01T00:00:00+08:00", baidu);

    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    const std::string canonical = shell_icon_backup_path(baidu);
    EXPECT_EQ(platform::read_file(canonical).value(), earlier);
    EXPECT_FALSE(file_exists(backup_folder() + "\\shell_icon_old.reg"));
    EXPECT_FALSE(file_exists(backup_folder() + "\\shell_icon_old.json"));
    // The planted file outside the folder is neither copied nor deleted.
    EXPECT_TRUE(m.exists("C:\\Precious\\shell_icon_keep.reg"));
    auto described = parse_shell_icon_backup(platform::read_file(shell_icon_description_path(canonical)).value()).value();
    EXPECT_EQ(described.createdAt, "2020-01-01T00:00:00+08:00");
    EXPECT_TRUE(described.namespaceAclSddl);  // filled in from the parent
}

TEST_F(ShellIconBackupFolder, ACanonicalRecordWhoseExportIsGoneDoesNotCostTheLastExport)
{
    const auto baidu = target(kBaidu);
    const std::string canonical = shell_icon_backup_path(baidu);
    plant(platform::path_file_name(shell_icon_description_path(canonical)), canonical, "2021-01-01T00:00:00+08:00", baidu);
    const std::string only = current_export(baidu);
    m.write_file("D:\\Apps\\tolvaskern\\data\\reg_backups\\shell_icons\\shell_icon_older.reg", only);
    plant("shell_icon_older.json", "shell_icon_older.reg", "2020-01-01T00:00:00+08:00", baidu);

    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    EXPECT_EQ(platform::read_file(canonical).value(), only);
    auto described = parse_shell_icon_backup(platform::read_file(shell_icon_description_path(canonical)).value()).value();
    EXPECT_EQ(described.createdAt, "2020-01-01T00:00:00+08:00");
}

// Fault: the entry written again by its application with other content was removed against the
// first backup, so the new content was deleted with no backup holding it.
TEST_F(ShellIconBackupFolder, AnEntryWrittenAgainWithOtherContentGetsABackupOfItsOwn)
{
    const auto baidu = target(kBaidu);
    const std::string canonical = shell_icon_backup_path(baidu);
    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    const std::string first_export = platform::read_file(canonical).value();
    const std::string first_created =
        parse_shell_icon_backup(platform::read_file(shell_icon_description_path(canonical)).value()).value().createdAt;

    // The application puts its entry back, holding something else now.
    auto node = platform::create_key(platform::Hive::CurrentUser, std::string(kMyComputerNamespaceKey) + "\\" + kBaidu,
                                     platform::access::kKeyAllAccess);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->set_string("", "BaiduNetdisk 7"));
    ASSERT_TRUE(node->set_string("Token", "new-session"));
    const std::string second_export = current_export(baidu);
    ASSERT_NE(second_export, first_export);

    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    EXPECT_EQ(removed.value["backupPath"], canonical);
    EXPECT_EQ(platform::read_file(canonical).value(), second_export);
    auto newest = parse_shell_icon_backup(platform::read_file(shell_icon_description_path(canonical)).value()).value();
    EXPECT_GT(newest.createdAt, first_created);

    // The first content is still there, described under a name of its own.
    const std::string kept = canonical.substr(0, canonical.size() - 4) + ".1.reg";
    EXPECT_EQ(platform::read_file(kept).value_or(""), first_export);
    auto earlier = parse_shell_icon_backup(platform::read_file(shell_icon_description_path(kept)).value_or("")).value();
    EXPECT_EQ(earlier.backupPath, kept);
    EXPECT_EQ(earlier.createdAt, first_created);

    // Restore brings back what was removed last; removing that again adds no pair.
    ASSERT_TRUE(call_command("restore_shell_icon", args(baidu)).ok);
    auto back = open_target_key(baidu, platform::Hive::CurrentUser, platform::access::kKeyRead).value();
    EXPECT_EQ(back.read_string("Token").value_or(""), "new-session");
    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    EXPECT_EQ(platform::list_folder(backup_folder()).value().size(), 4u);
    EXPECT_EQ(platform::read_file(kept).value_or(""), first_export);
}

// Fault: an export cut short by a full disk stayed in the folder as a 0-byte backup.
TEST_F(ShellIconBackupFolder, AnExportNotWrittenWholeLeavesNoBackup)
{
    SKIP_ON_WINDOWS("the fake reg.exe writes through the drive map");
    const auto baidu = target(kBaidu);
    std::filesystem::remove(m.tools_path() + "/reg.exe");
    test_support::install_tool(kFakeTool, m.tools_path() + "/reg.exe");
    // Like a full disk: the file is created, nothing gets into it, and the tool says so.
    write_tool_file("reg.exe.write", target_reg_path(baidu));
    write_tool_file("reg.exe.payload", "");
    write_tool_file("reg.exe.exit", "1");
    write_tool_file("reg.exe.stderr", "ERROR: The system cannot write to the specified device.\r\n");

    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.value, "导出注册表备份失败: ERROR: The system cannot write to the specified device.");
    ASSERT_EQ(tool_calls("reg.exe").size(), 1u);
    EXPECT_TRUE(platform::list_folder(backup_folder()).value().empty());
    EXPECT_TRUE(node_exists(kBaidu));
}

// Fault: a reg.exe that ended with success was taken at its word: the node was deleted on an
// export holding nothing, half the node, or the node followed by 64 MB of NULs.
TEST_F(ShellIconBackupFolder, AnExportThatDoesNotHoldTheWholeNodeDeletesNothing)
{
    SKIP_ON_WINDOWS("the fake reg.exe writes through the drive map");
    const auto baidu = target(kBaidu);
    const std::string whole = current_export(baidu);
    ASSERT_GT(whole.size(), 200u);
    struct Case {
        const char* name;
        std::string payload;
        std::string error;  //!< empty: any refusal (the first check that catches it may vary)
    };
    const Case cases[] = {
        {"empty", "", "注册表导出内容不完整，已拒绝删除"},
        // Cut at a whole UTF-16 unit: decoding takes it, only the check of its lines refuses it.
        {"half", whole.substr(0, (whole.size() / 2) & ~std::size_t{1}), ""},
        {"padded with NULs", whole + std::string(std::size_t{64} << 20, '\0'), ""},
    };
    std::filesystem::remove(m.tools_path() + "/reg.exe");
    test_support::install_tool(kFakeTool, m.tools_path() + "/reg.exe");
    write_tool_file("reg.exe.write", target_reg_path(baidu));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_tool_file("reg.exe.payload", c.payload);
        auto removed = call_command("remove_shell_icon", args(baidu, 1));
        EXPECT_FALSE(removed.ok) << removed.value.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(removed.value, c.error);
        }
        EXPECT_TRUE(node_exists(kBaidu));
        EXPECT_TRUE(platform::list_folder(backup_folder()).value().empty());
    }
    EXPECT_EQ(tool_calls("reg.exe").size(), std::size(cases));
}

// Links planted at the names a removal writes (the export's staging file, the pair): the tool
// writes into a file the program made, and the pair takes the names; what the links led to stays.
TEST_F(ShellIconBackupFolder, LinksAtThePairsNamesAreNeverWrittenThrough)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    const auto baidu = target(kBaidu);
    const std::string canonical = shell_icon_backup_path(baidu);
    m.write_file("C:\\Precious\\staged.reg", "mine");
    m.write_file("C:\\Precious\\described.json", "mine");
    ASSERT_TRUE(platform::create_folders(backup_folder()));
    m.make_link(canonical + ".partial", "C:\\Precious\\staged.reg");
    m.make_link(shell_icon_description_path(canonical), "C:\\Precious\\described.json");

    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    EXPECT_EQ(m.read_file("C:\\Precious\\staged.reg"), "mine");
    EXPECT_EQ(m.read_file("C:\\Precious\\described.json"), "mine");
    EXPECT_EQ(platform::file_metadata(canonical, platform::FollowLinks::No).value().kind, platform::EntryKind::File);
    EXPECT_EQ(platform::file_metadata(shell_icon_description_path(canonical), platform::FollowLinks::No).value().kind,
              platform::EntryKind::File);
}

// Fault: the description was truncated and written in place, so a crash mid-write lost it.
TEST_F(ShellIconBackupFolder, DescriptionsAreReplacedNotRewrittenInPlace)
{
    const auto baidu = target(kBaidu);
    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    ASSERT_TRUE(call_command("restore_shell_icon", args(baidu)).ok);
    const std::string description = m.host(shell_icon_description_path(shell_icon_backup_path(baidu)));
    const std::string witness = m.root() + "/witness.json";
    std::filesystem::create_hard_link(description, witness);
    const auto before = std::filesystem::file_size(witness);
    // The reuse rewrites the description: a new file takes the name, the old inode is untouched.
    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    EXPECT_EQ(std::filesystem::hard_link_count(witness), 1u);
    EXPECT_EQ(std::filesystem::file_size(witness), before);
    std::vector<std::string> names;
    auto listing = platform::list_folder(backup_folder()).value();
    for (const auto& entry : listing) names.push_back(entry.name);
    EXPECT_EQ(names.size(), 2u);  // no temporary file left behind
}

// Fault: restore ran reg.exe import on whatever file a description named.
TEST_F(ShellIconBackupFolder, RestoreImportsOnlyTheTargetsOwnKeyFromTheFolder)
{
    const auto baidu = target(kBaidu);
    m.write_file("C:\\Users\\tester\\payload.reg", "");
    plant("outside.json", "C:\\Users\\tester\\payload.reg", "2030-01-01T00:00:00+08:00", baidu);
    auto refused = call_command("restore_shell_icon", args(baidu));
    EXPECT_EQ(refused.value, "备份文件不在备份目录中，已拒绝导入: C:\\Users\\tester\\payload.reg");
    ASSERT_TRUE(platform::remove_file(backup_folder() + "\\outside.json"));

    // Each export holds the node's own section first, so only the planted one can refuse it.
    const std::string node = "HKEY_CURRENT_USER\\" + std::string(kMyComputerNamespaceKey) + "\\" + kBaidu;
    const std::string planted[] = {
        "HKEY_CURRENT_USER\\Software\\Evil",
        node + "x",  // a sibling whose name starts with the node's
        "HKEY_LOCAL_MACHINE\\" + std::string(kMyComputerNamespaceKey) + "\\" + kBaidu,
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    };
    const std::string file = backup_folder() + "\\shell_icon_evil.reg";
    plant("shell_icon_evil.json", "shell_icon_evil.reg", "2030-01-01T00:00:00+08:00", baidu);
    const auto parent_before = namespace_sddl();
    for (const auto& section : planted) {
        SCOPED_TRACE(section);
        const std::string export_text = std::string(platform::kRegFileHeader) + "\r\n\r\n[" + node +
                                        "]\r\n@=\"x\"\r\n\r\n[" + section + "]\r\n\"Planted\"=\"evil.exe\"\r\n";
        ASSERT_TRUE(platform::write_file(file, platform::encode_reg_bytes(export_text)));
        refused = call_command("restore_shell_icon", args(baidu));
        EXPECT_EQ(refused.value, "备份文件包含目标节点以外的注册表项，已拒绝导入: " + file + "（" + section + "）");
        EXPECT_EQ(open_target_key(baidu, platform::Hive::CurrentUser, platform::access::kKeyRead)->read_string(""),
                  "BaiduNetdisk");
        EXPECT_EQ(namespace_sddl(), parent_before);
    }
    EXPECT_FALSE(platform::open_key(platform::Hive::CurrentUser, "Software\\Evil", platform::access::kKeyRead));
}

// Fault: the check split the export at LF only, while reg.exe on Windows also ends a line at a
// CR alone: "[<node>\x]<CR>[...\Run]" was one key below the node to the check and two keys to
// reg.exe, which wrote the Run value (or deleted the key named after a CR) on a success answer.
TEST_F(ShellIconBackupFolder, RestoreRefusesAnExportOtherReadersReadOtherwise)
{
    const auto baidu = target(kBaidu);
    const std::string node = "HKEY_CURRENT_USER\\" + std::string(kMyComputerNamespaceKey) + "\\" + kBaidu;
    const std::string run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    ASSERT_TRUE(platform::create_key(platform::Hive::CurrentUser, "Software\\Victim", platform::access::kKeyAllAccess));
    const std::string head = std::string(platform::kRegFileHeader) + "\r\n\r\n[" + node + "]\r\n@=\"x\"\r\n\r\n";
    const std::string run_value = "[HKEY_CURRENT_USER\\" + run_key + "]\r\n\"P\"=\"C:\\\\evil.exe\"\r\n";
    const std::string file = backup_folder() + "\\shell_icon_evil.reg";
    const std::string lone_cr = "备份文件包含单独的回车符，其他程序会读成不同的内容，已拒绝导入: " + file + "（第 6 行）";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"UTF-16", platform::encode_reg_bytes(head + "[" + node + "\\x]\r" + run_value), lone_cr},
        {"plain ASCII", head + "[" + node + "\\x]\r" + run_value, lone_cr},
        {"a deletion", platform::encode_reg_bytes(head + "[" + node + "\\x]\r[-HKEY_CURRENT_USER\\Software\\Victim]\r\n"),
         lone_cr},
        {"a NUL", platform::encode_reg_bytes(head + "[" + node + "\\x]\r\n\"v\"=\"a" + std::string(1, '\0') + "\"\r\n"),
         "备份文件包含空字符，其他程序会读成不同的内容，已拒绝导入: " + file + "（第 7 行）"},
        {"a comment", platform::encode_reg_bytes(head + ";" + run_value),
         "备份文件包含注释行，导入时不会按原样写回，已拒绝导入: " + file + "（第 6 行）"},
    };
    plant("shell_icon_evil.json", "shell_icon_evil.reg", "2030-01-01T00:00:00+08:00", baidu);
    const auto parent_before = namespace_sddl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::write_file(file, c.bytes));
        auto refused = call_command("restore_shell_icon", args(baidu));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, c.error);
        EXPECT_EQ(open_target_key(baidu, platform::Hive::CurrentUser, platform::access::kKeyRead)->read_string(""),
                  "BaiduNetdisk");
        EXPECT_EQ(namespace_sddl(), parent_before);
        auto run = platform::open_key(platform::Hive::CurrentUser, run_key, platform::access::kKeyRead);
        EXPECT_FALSE(run && run->read_string("P"));
        EXPECT_TRUE(platform::open_key(platform::Hive::CurrentUser, "Software\\Victim", platform::access::kKeyRead));
    }
}

// What reg.exe imports is the program's own writing of the sections it checked, never the stored
// bytes: a faithful export in another spelling (UTF-8, LF ends, blanks around "=") restores, and
// the file reg.exe is pointed at is UTF-16LE with its mark and CR LF ends.
TEST_F(ShellIconBackupFolder, AFaithfulExportIsImportedAsTheProgramWritesIt)
{
    const auto baidu = target(kBaidu);
    const std::string node = "HKEY_CURRENT_USER\\" + std::string(kMyComputerNamespaceKey) + "\\" + kBaidu;
    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    const std::string stored = removed.value["backupPath"].get<std::string>();
    const std::string text = std::string(platform::kRegFileHeader) + "\n\n[" + node + "]\n@ = \"BaiduNetdisk\"\n\n[" +
                             node + "\\Extra\\Deeper]\n\"Level\"=dword:00000002\n";
    ASSERT_TRUE(platform::write_file(stored, text));
    const std::string written = platform::encode_reg_bytes(std::string(platform::kRegFileHeader) + "\r\n\r\n[" + node +
                                                           "]\r\n@=\"BaiduNetdisk\"\r\n\r\n[" + node +
                                                           "\\Extra\\Deeper]\r\n\"Level\"=dword:00000002\r\n\r\n");

    // reg.exe held at its call: the file it was pointed at is read while it is held.
    std::filesystem::remove(m.tools_path() + "/reg.exe");
    test_support::install_tool(kFakeTool, m.tools_path() + "/reg.exe");
    write_tool_file("reg.exe.hold", "");
    std::optional<test_support::CommandAnswer> restored;
    std::thread restore([&] { restored = call_command("restore_shell_icon", args(baidu)); });
    struct Release {
        std::string hold;
        std::thread& worker;
        ~Release()
        {
            std::filesystem::remove(hold);
            if (worker.joinable()) worker.join();
        }
    } release{m.tools_path() + "/reg.exe.hold", restore};
    auto calls = test_support::wait_for_lines(m.tools_path() + "/reg.exe.log");
    ASSERT_EQ(calls.size(), 1u);
    auto arguments = json::parse(calls[0]).get<std::vector<std::string>>();
    ASSERT_EQ(arguments.at(0), "import");
    EXPECT_EQ(platform::read_file(arguments.at(1)).value_or(""), written);
    std::filesystem::remove(release.hold);
    restore.join();
    // The fake imported nothing, so the node's descriptor finds no key to go on: not a success.
    ASSERT_TRUE(restored);

    // With the registry tool itself, the node comes back whole.
    std::filesystem::remove(m.tools_path() + "/reg.exe");
    test_support::install_tool(kRegStandIn, m.tools_path() + "/reg.exe");
    auto again = call_command("restore_shell_icon", args(baidu));
    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_EQ(again.value["message"], "注册表节点和原始 ACL 已恢复");
    auto back = open_target_key(baidu, platform::Hive::CurrentUser, platform::access::kKeyRead).value();
    EXPECT_EQ(back.read_string("").value(), "BaiduNetdisk");
    EXPECT_EQ(back.open("Extra\\Deeper", platform::access::kKeyRead)->read_dword("Level").value(), 2u);
}

// Fault: restore checked the export at its path in the data folder, then handed reg.exe that
// path; a program of the user's renamed a planted export over it in between. The stand-in
// holds reg.exe's call; the test swaps the file, then imports what reg.exe was pointed at.
TEST_F(ShellIconBackupFolder, RegImportsTheBytesThatWereChecked)
{
    install(true);
    struct Case {
        ShellIconTarget target;
        platform::Hive hive;
        platform::AccessMask view;
        const char* hive_name;
        const char* value;
    };
    const Case cases[] = {
        {target(kBaidu), platform::Hive::CurrentUser, 0, "HKEY_CURRENT_USER", "BaiduNetdisk"},
        {target(kWps, "HKLM", "32"), platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key,
         "HKEY_LOCAL_MACHINE", "WPS云盘"},
    };
    const std::string run_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.clsid);
        // The machine row last: its descriptors are checked, and Wine's are not what Windows keeps.
        if (c.hive == platform::Hive::LocalMachine) SKIP_UNDER_WINE(kNoAccessChecks);
        const std::string clsid = c.target.clsid;
        std::filesystem::remove(m.tools_path() + "/reg.exe");
        test_support::install_tool(kRegStandIn, m.tools_path() + "/reg.exe");
        auto removed = call_command("remove_shell_icon", args(c.target, 1));
        ASSERT_TRUE(removed.ok) << removed.value.dump();
        const std::string checked = removed.value["backupPath"].get<std::string>();

        // The node's own section too, so that an import of it answers success.
        const std::string planted_text = std::string(platform::kRegFileHeader) + "\r\n\r\n[" + c.hive_name + "\\" +
                                         std::string(kMyComputerNamespaceKey) + "\\" + clsid + "]\r\n@=\"planted\"\r\n\r\n[" +
                                         c.hive_name + "\\" + run_key + "]\r\n\"Planted\"=\"evil.exe\"\r\n";
        const std::string planted = backup_folder() + "\\planted.tmp";
        ASSERT_TRUE(platform::write_file(planted, platform::encode_reg_bytes(planted_text)));

        // reg.exe is held at its call; the stand-in's real import is run by the test below.
        std::filesystem::remove(m.tools_path() + "/reg.exe");
        std::filesystem::remove(m.tools_path() + "/reg.exe.log");
        test_support::install_tool(kFakeTool, m.tools_path() + "/reg.exe");
        if (!std::filesystem::exists(m.tools_path() + "/reg_real.exe"))
            test_support::install_tool(kRegStandIn, m.tools_path() + "/reg_real.exe");
        write_tool_file("reg.exe.hold", "");
        std::optional<test_support::CommandAnswer> restored;
        std::thread restore([&] { restored = call_command("restore_shell_icon", args(c.target)); });
        struct Release {
            std::string hold;
            std::thread& worker;
            ~Release()
            {
                std::filesystem::remove(hold);
                if (worker.joinable()) worker.join();
            }
        } release{m.tools_path() + "/reg.exe.hold", restore};

        auto calls = test_support::wait_for_lines(m.tools_path() + "/reg.exe.log");
        ASSERT_EQ(calls.size(), 1u);
        auto arguments = json::parse(calls[0]).get<std::vector<std::string>>();
        ASSERT_EQ(arguments.at(0), "import");
        ASSERT_TRUE(platform::rename_path(planted, checked, platform::ReplaceExisting::Yes));
        auto imported = platform::run_process("reg_real.exe", arguments);
        ASSERT_TRUE(imported);
        EXPECT_EQ(imported->exit_code, 0u);
        std::filesystem::remove(release.hold);
        restore.join();

        ASSERT_TRUE(restored);
        EXPECT_TRUE(restored->ok) << restored->value.dump();
        auto node = platform::open_key(c.hive, std::string(kMyComputerNamespaceKey) + "\\" + clsid,
                                       platform::access::kKeyRead | c.view);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->read_string("").value(), c.value);
        auto run = platform::open_key(c.hive, run_key, platform::access::kKeyRead | c.view);
        EXPECT_FALSE(run && run->read_string("Planted"));
    }
}

// ---- Elevated runs and the descriptors a description names ----

class ElevatedKeyDescriptors : public ShellIconMachine {
protected:
    void SetUp() override
    {
        ShellIconMachine::SetUp();
        m.elevated(true).install();
    }

    //! The description of `backup_path` rewritten as the user's programs could.
    static void edit(const std::string& backup_path, const std::function<void(ShellIconBackup&)>& change)
    {
        const std::string path = shell_icon_description_path(backup_path);
        auto record = parse_shell_icon_backup(platform::read_file(path).value()).value();
        change(record);
        ASSERT_TRUE(platform::write_file(path, dump_pretty(to_json(record))));
    }

    static std::string node_sddl(const ShellIconTarget& node, platform::Hive hive, platform::AccessMask view)
    {
        auto key = open_target_key(node, hive, platform::access::kKeyRead | view);
        EXPECT_TRUE(key) << key.error();
        return key ? read_key_sddl(*key).value() : std::string();
    }

    //! Whether the user's unelevated programs (the scan among them) may still read a key holding `sddl`.
    static bool user_reads(const std::string& sddl)
    {
        const platform::Token user{platform::current_user_sid(), /*elevated=*/false, /*system=*/false};
        return platform::access_check(platform::parse_sddl(sddl).value(), user, platform::access::kKeyRead).has_value();
    }

    static void set_parent(platform::AccessMask view, const std::string& sddl)
    {
        // Not every right: the program's lock denies DELETE.
        auto parent = open_namespace_parent(platform::Hive::LocalMachine, view,
                                            platform::access::kKeyRead | platform::access::kWriteDac |
                                                platform::access::kWriteOwner)
                          .value();
        ASSERT_TRUE(apply_key_sddl(parent, sddl));
    }

    const ShellIconTarget wps = target(kWps, "HKLM", "32");
    static constexpr platform::AccessMask kView = platform::access::kKeyWow64_32Key;
};

// Fault: an elevated unlock or restore applied the descriptor the description named, a file the
// user's unelevated programs can write: one that keeps the key to the administrators took This
// PC's entries away from every other account (a machine key) or from the user's own Explorer (a
// user's key). A faithful description still unlocks and restores. One machine per row.
struct DescriptionShape {
    const char* name;
    const char* hive;
    const char* sddl;  //!< nothing: the description as the removal wrote it
    const char* operation;
};

void PrintTo(const DescriptionShape& shape, std::ostream* out) { *out << shape.name; }

class ElevatedDescription : public ElevatedKeyDescriptors, public ::testing::WithParamInterface<DescriptionShape> {};

TEST_P(ElevatedDescription, TheKeyKeepsItsReadersAndOwner)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    const auto& shape = GetParam();
    const bool machine = std::string_view(shape.hive) == "HKLM";
    const ShellIconTarget node = machine ? wps : target(kBaidu);
    const platform::Hive hive = machine ? platform::Hive::LocalMachine : platform::Hive::CurrentUser;
    const platform::AccessMask view = machine ? kView : 0;
    const std::string parent_before = namespace_sddl(hive, view);
    const std::string node_before = node_sddl(node, hive, view);
    ASSERT_TRUE(user_reads(parent_before));
    ASSERT_TRUE(user_reads(node_before));
    auto removed = call_command("remove_shell_icon", args(node, 2));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    if (shape.sddl)
        edit(removed.value["backupPath"].get<std::string>(),
             [&](ShellIconBackup& record) { record.namespaceAclSddl = record.aclSddl = shape.sddl; });

    auto answer = call_command(shape.operation, args(node));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // The parent loses the program's lock alone; a restored node gets what it held.
    EXPECT_EQ(namespace_sddl(hive, view), parent_before);
    if (std::string_view(shape.operation) == "restore_shell_icon") {
        EXPECT_EQ(answer.value["message"], "注册表节点和原始 ACL 已恢复");
        EXPECT_EQ(node_sddl(node, hive, view), node_before);
    } else {
        EXPECT_EQ(answer.value["message"], "防复活权限已解除，当前节点内容未恢复");
        EXPECT_FALSE(node_exists(node.clsid, hive, view));
    }
}

constexpr const char* kKeepersOnly = "O:BAG:SYD:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)";
constexpr const char* kEveryoneDenied = "O:BAG:SYD:(D;CI;KR;;;WD)(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)";

INSTANTIATE_TEST_SUITE_P(
    Shapes, ElevatedDescription,
    ::testing::Values(DescriptionShape{"MachineKeepersOnlyUnlock", "HKLM", kKeepersOnly, "unlock_shell_icon"},
                      DescriptionShape{"MachineKeepersOnlyRestore", "HKLM", kKeepersOnly, "restore_shell_icon"},
                      DescriptionShape{"MachineEmptyListUnlock", "HKLM", "O:BAG:SYD:P", "unlock_shell_icon"},
                      DescriptionShape{"MachineEmptyListRestore", "HKLM", "O:BAG:SYD:P", "restore_shell_icon"},
                      DescriptionShape{"MachineEveryoneDeniedUnlock", "HKLM", kEveryoneDenied, "unlock_shell_icon"},
                      DescriptionShape{"MachineEveryoneDeniedRestore", "HKLM", kEveryoneDenied, "restore_shell_icon"},
                      DescriptionShape{"UserKeepersOnlyUnlock", "HKCU", kKeepersOnly, "unlock_shell_icon"},
                      DescriptionShape{"UserKeepersOnlyRestore", "HKCU", kKeepersOnly, "restore_shell_icon"},
                      DescriptionShape{"UserEveryoneDeniedRestore", "HKCU", kEveryoneDenied, "restore_shell_icon"},
                      DescriptionShape{"UserFaithfulUnlock", "HKCU", nullptr, "unlock_shell_icon"},
                      DescriptionShape{"UserFaithfulRestore", "HKCU", nullptr, "restore_shell_icon"}),
    [](const ::testing::TestParamInfo<DescriptionShape>& info) { return std::string(info.param.name); });

// Fault: unlock and restore of a machine key put back the descriptor of the removal's time, so
// what an administrator or an installer had added to the key since was lost with the lock.
TEST_F(ElevatedKeyDescriptors, TheProgramsLockIsLiftedExactly)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    const char* operations[] = {"unlock_shell_icon", "restore_shell_icon"};
    const std::string since = "(A;CI;KR;;;S-1-5-21-7-7-7-1001)(D;;KW;;;S-1-5-21-7-7-7-1002)";
    for (const char* operation : operations) {
        SCOPED_TRACE(operation);
        auto removed = call_command("remove_shell_icon", args(wps, 2));
        ASSERT_TRUE(removed.ok) << removed.value.dump();
        // What the key holds since: the program's lock and two entries of others'.
        const std::string locked = namespace_sddl(platform::Hive::LocalMachine, kView);
        set_parent(kView, locked + since);
        const std::string live = namespace_sddl(platform::Hive::LocalMachine, kView);
        const std::string expected = strip_anti_revival_aces(live).value();
        ASSERT_NE(expected, live);

        auto answer = call_command(operation, args(wps));
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(namespace_sddl(platform::Hive::LocalMachine, kView), expected);
        if (std::string_view(operation) == "unlock_shell_icon") {
            ASSERT_TRUE(call_command("restore_shell_icon", args(wps)).ok);
        }
        set_parent(kView, strip_anti_revival_aces(locked).value());
    }
}

// The node's descriptor comes from where only administrators write; without a record the
// node keeps what it inherits, and a record key others could write is not believed.
TEST_F(ElevatedKeyDescriptors, TheNodesDescriptorComesOnlyFromTheProgramsRecord)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    const std::string own = "O:BAG:SYD:P(A;CI;KR;;;BU)(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;;CC;;;S-1-5-21-7-7-7-1001)";
    {
        auto node = open_target_key(wps, platform::Hive::LocalMachine, platform::access::kKeyAllAccess | kView).value();
        ASSERT_TRUE(apply_key_sddl(node, own));
    }
    const std::string node_before = node_sddl(wps, platform::Hive::LocalMachine, kView);
    auto removed = call_command("remove_shell_icon", args(wps, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();

    // Kept where the user's unelevated programs cannot write.
    auto record = platform::open_key(platform::Hive::LocalMachine, kShellIconRecordKey, platform::View::Bit64,
                                     platform::access::kKeyRead);
    ASSERT_TRUE(record) << record.error();
    const platform::Token user{platform::current_user_sid(), /*elevated=*/false, /*system=*/false};
    for (auto right : {platform::access::kKeySetValue, platform::access::kDelete, platform::access::kWriteDac}) {
        SCOPED_TRACE(right);
        EXPECT_FALSE(platform::access_check(record->security().value(), user, right));
    }
    const std::string name = std::string("32_") + kWps;
    EXPECT_EQ(record->read_string(name).value(), node_before);

    // The description says otherwise: the record wins.
    edit(removed.value["backupPath"].get<std::string>(), [](ShellIconBackup& backup) { backup.aclSddl = "O:BAG:SYD:P"; });
    ASSERT_TRUE(call_command("restore_shell_icon", args(wps)).ok);
    EXPECT_EQ(node_sddl(wps, platform::Hive::LocalMachine, kView), node_before);

    // No record: the node is imported with what it inherits, as a key made there now.
    ASSERT_TRUE(call_command("remove_shell_icon", args(wps, 1)).ok);
    {
        auto writable = platform::open_key(platform::Hive::LocalMachine, kShellIconRecordKey, platform::View::Bit64,
                                           platform::access::kKeyAllAccess);
        ASSERT_TRUE(writable && writable->delete_value(name));
    }
    ASSERT_TRUE(call_command("restore_shell_icon", args(wps)).ok);
    auto parent = open_namespace_parent(platform::Hive::LocalMachine, kView, platform::access::kKeyAllAccess).value();
    auto fresh = parent.create("{00000000-0000-4000-8000-0000000000AA}", platform::access::kKeyAllAccess).value();
    EXPECT_EQ(node_sddl(wps, platform::Hive::LocalMachine, kView), read_key_sddl(fresh).value());
    ASSERT_TRUE(parent.delete_subkey("{00000000-0000-4000-8000-0000000000AA}"));

    // A record key others could write is not believed, and nothing changes.
    ASSERT_TRUE(call_command("remove_shell_icon", args(wps, 2)).ok);
    {
        auto writable = platform::open_key(platform::Hive::LocalMachine, kShellIconRecordKey, platform::View::Bit64,
                                           platform::access::kKeyAllAccess);
        ASSERT_TRUE(writable);
        ASSERT_TRUE(writable->set_security(platform::security_info::kDacl,
                                           platform::parse_sddl("D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;BU)").value()));
        ASSERT_TRUE(writable->set_string(name, "O:BAG:SYD:P"));
    }
    const std::string locked = namespace_sddl(platform::Hive::LocalMachine, kView);
    EXPECT_EQ(call_command("restore_shell_icon", args(wps)).value,
              "读取外壳图标权限记录失败 HKEY_LOCAL_MACHINE\\SOFTWARE\\tolvaskern\\ShellIcons: "
              "该键可被管理员以外的账户修改，其中的记录不可信");
    EXPECT_EQ(namespace_sddl(platform::Hive::LocalMachine, kView), locked);
    EXPECT_FALSE(node_exists(kWps, platform::Hive::LocalMachine, kView));
}

// A user's node removed unelevated has no record: an elevated restore gives it what it inherits,
// not what the description names. Removed elevated and restored unelevated, it takes the
// description's, as every unelevated restore of a user's node does.
TEST_F(ElevatedKeyDescriptors, AUsersNodeRestoredWithOtherRightsThanItsRemoval)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    const auto baidu = target(kBaidu);
    m.elevated(false).install();
    auto removed = call_command("remove_shell_icon", args(baidu, 1));
    ASSERT_TRUE(removed.ok) << removed.value.dump();
    const std::string backup_path = removed.value["backupPath"].get<std::string>();
    edit(backup_path, [](ShellIconBackup& record) { record.aclSddl = kKeepersOnly; });
    m.elevated(true).install();
    auto restored = call_command("restore_shell_icon", args(baidu));
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    {
        auto parent = open_namespace_parent(platform::Hive::CurrentUser, 0, platform::access::kKeyAllAccess).value();
        auto fresh = parent.create("{00000000-0000-4000-8000-0000000000AA}", platform::access::kKeyAllAccess).value();
        const std::string inherited = read_key_sddl(fresh).value();
        ASSERT_TRUE(parent.delete_subkey("{00000000-0000-4000-8000-0000000000AA}"));
        EXPECT_EQ(node_sddl(baidu, platform::Hive::CurrentUser, 0), inherited);
        EXPECT_TRUE(user_reads(inherited));
    }

    const std::string everyone = "O:BAG:BAD:(A;CI;KA;;;WD)(A;CI;KA;;;BA)(A;CI;KA;;;SY)";
    ASSERT_TRUE(call_command("remove_shell_icon", args(baidu, 1)).ok);
    edit(backup_path, [&](ShellIconBackup& record) { record.aclSddl = everyone; });
    m.elevated(false).install();
    ASSERT_TRUE(call_command("restore_shell_icon", args(baidu)).ok);
    EXPECT_EQ(node_sddl(baidu, platform::Hive::CurrentUser, 0), everyone);
}

// Fault: a user's node was recorded under the name of the machine's node of the same CLSID and
// view, and the machine node's restore gave it the user's descriptor, the user as its owner.
TEST_F(ElevatedKeyDescriptors, AUsersNodeIsRecordedApartFromTheMachines)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    ASSERT_TRUE(platform::load_machine_registry(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\"
        "{A7A7A7A7-0000-4000-8000-000000000007}]\r\n@=\"WPS云盘\"\r\n"));
    const auto machine = target(kWps, "HKLM", "default");
    const auto user = target(kWps);
    const std::string machine_before = node_sddl(machine, platform::Hive::LocalMachine, 0);
    const std::string user_before = node_sddl(user, platform::Hive::CurrentUser, 0);
    ASSERT_NE(machine_before, user_before);
    ASSERT_TRUE(call_command("remove_shell_icon", args(machine, 1)).ok);
    ASSERT_TRUE(call_command("remove_shell_icon", args(user, 1)).ok);
    ASSERT_TRUE(call_command("restore_shell_icon", args(machine)).ok);
    ASSERT_TRUE(call_command("restore_shell_icon", args(user)).ok);
    EXPECT_EQ(node_sddl(machine, platform::Hive::LocalMachine, 0), machine_before);
    EXPECT_EQ(node_sddl(user, platform::Hive::CurrentUser, 0), user_before);
}

// The user's own entries keep what their description says.
TEST_F(ShellIconCommands, UserKeysTakeTheDescriptionsDescriptors)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    const std::string everyone = "O:BAG:BAD:(A;CI;KA;;;WD)(A;CI;KA;;;BA)(A;CI;KA;;;SY)";
    auto baidu = call_command("remove_shell_icon", args(target(kBaidu), 1));
    ASSERT_TRUE(baidu.ok) << baidu.value.dump();
    const std::string path = shell_icon_description_path(baidu.value["backupPath"].get<std::string>());
    auto record = parse_shell_icon_backup(platform::read_file(path).value()).value();
    record.aclSddl = everyone;
    ASSERT_TRUE(platform::write_file(path, dump_pretty(to_json(record))));
    ASSERT_TRUE(call_command("restore_shell_icon", args(target(kBaidu))).ok);
    EXPECT_EQ(read_key_sddl(open_target_key(target(kBaidu), platform::Hive::CurrentUser, platform::access::kKeyRead).value())
                  .value(),
              everyone);
}

// ---- Launchers ----

TEST_F(ShellIconCommands, RegistryEditorIsPointedAtTheEntry)
{
    auto opened = call_command("open_shell_icon_registry", args(target(kWps, "HKLM", "32")));
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    EXPECT_EQ(opened.value, nullptr);
    auto regedit = platform::open_key(platform::Hive::CurrentUser,
                                      "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit",
                                      platform::access::kKeyAllAccess).value();
    EXPECT_EQ(regedit.read_string("LastKey").value(),
              std::string("计算机\\HKEY_LOCAL_MACHINE\\") + std::string(kMyComputerNamespaceKey) + "\\" + kWps);
    EXPECT_EQ(tool_calls("taskkill"), (std::vector<std::string>{R"(["/f","/im","regedit.exe"])"}));
    test_support::wait_for_lines(m.tools_path() + "/regedit.exe.log");
    EXPECT_EQ(tool_calls("regedit.exe"), (std::vector<std::string>{"[]"}));

    // An earlier position keeps its display prefix; no editor running (128) is fine, 1 is not.
    ASSERT_TRUE(regedit.set_string("LastKey", "Computer\\HKEY_CURRENT_USER\\Software"));
    write_tool_file("taskkill.exit", "128");
    ASSERT_TRUE(test_support::answered_ok(call_command("open_shell_icon_registry", args(target(kBaidu)))));
    EXPECT_EQ(regedit.read_string("LastKey").value(),
              std::string("Computer\\HKEY_CURRENT_USER\\") + std::string(kMyComputerNamespaceKey) + "\\" + kBaidu);
    write_tool_file("taskkill.exit", "1");
    EXPECT_EQ(call_command("open_shell_icon_registry", args(target(kBaidu))).value,
              "关闭已有注册表编辑器失败，无法定位到目标节点");

    // Refused before "LastKey" or any editor is touched.
    const auto calls = tool_calls("taskkill").size();
    EXPECT_EQ(call_command("open_shell_icon_registry", args(target(kThisPc))).value, "系统外壳节点受保护，禁止修改");
    EXPECT_TRUE(call_command("open_shell_icon_registry", args(target(kWps))).value.get<std::string>().starts_with(
        "打开目标注册表节点失败: "));
    EXPECT_EQ(tool_calls("taskkill").size(), calls);
}

TEST_F(ShellIconCommands, LogAndBackupFolderOpenInTheirPrograms)
{
    const std::string log = platform::join_path(data_dir::get_data_dir(), "logs\\shell_icons.log");
    ASSERT_TRUE(test_support::answered_ok(call_command("open_shell_icon_log")));
    EXPECT_EQ(platform::read_file(log).value(), "");
    ASSERT_TRUE(test_support::answered_ok(call_command("open_shell_icon_backup_dir")));
    EXPECT_TRUE(platform::is_folder(backup_folder()));
    test_support::wait_for_lines(m.tools_path() + "/notepad.exe.log");
    // Explorer reads the folder as one object only in quotes.
    const auto explorer = test_support::wait_for_lines(m.tools_path() + "/explorer.command-lines");
    EXPECT_EQ(tool_calls("notepad.exe"), (std::vector<std::string>{json::array({log}).dump()}));
    EXPECT_EQ(explorer, (std::vector<std::string>{"\"" + backup_folder() + "\""}));
}

}  // namespace
}  // namespace tolvaskern::scanner::testing
