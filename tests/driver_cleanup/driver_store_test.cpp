// The scan, backups, deletion and restore against the stateful pnputil stand-in.
#include "driver_cleanup/backup.h"
#include "driver_cleanup/backup_record.h"
#include "driver_cleanup/cleanup_lock.h"
#include "driver_cleanup/deletion.h"
#include "driver_cleanup/restore.h"
#include "driver_cleanup/scan.h"
#include "driver_store_machine.h"
#include "platform/digest.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>

using namespace tolvaskern;
using namespace tolvaskern::driver_cleanup;
using namespace tolvaskern::test_support;

namespace {

//! One package of every status, in an order the tool keeps.
json every_status_store()
{
    return json{
        {"packages", json::array({driver_package("oem1.inf", "netold.inf", "1.0", "net"),
                                  driver_package("oem2.inf", "netnew.inf", "2.0", "net"),
                                  driver_package("oem3.inf", "disp.inf", "06/21/2006 1.0", "disp", "Fabrikam", "Display"),
                                  driver_package("oem4.inf", "disp.inf", "2.0", "disp", "Fabrikam", "Display"),
                                  driver_package("oem5.inf", "odd.inf", "beta", "odd"),
                                  driver_package("oem6.inf", "cam.inf", "1.0", "cam", "Litware", "Camera")})},
        {"devices", json::array({driver_device("PCI\\NET0", "Started", "oem2.inf", {"oem1.inf"}),
                                 driver_device("PCI\\NET1", "Started", "oem2.inf", {"OEM1.INF"}),
                                 driver_device("USB\\CAM0", "Stopped", "oem6.inf")})}};
}

std::vector<std::string> statuses(const DriverScanResult& result)
{
    std::vector<std::string> out;
    for (const auto& p : result.packages) out.push_back(p.published_name + " " + p.status);
    return out;
}

bool has_force(const std::vector<json>& calls)
{
    for (const auto& call : calls)
        for (const auto& argument : call)
            if (argument == "/force") return true;
    return false;
}

//! The "/add-driver" runs, in call order.
std::vector<json> add_driver_calls(const DriverStoreMachine& store)
{
    std::vector<json> out;
    for (const auto& call : store.calls())
        if (call[0] == "/add-driver") out.push_back(call);
    return out;
}

//! What a program of the user's would put below the backup root: an INF of a package of its
//! choosing, as the driver-store tool takes any signed one.
std::string planted_inf(const std::string& name)
{
    return "; " + name + "\r\n[Version]\r\nProvider=Mallory\r\nClass=System\r\nDriverVer=0.1\r\n";
}

bool in_store(const DriverStoreMachine& store, const std::string& original_name)
{
    const auto state = store.state();
    for (const auto& package : state["packages"])
        if (package["original_name"] == original_name) return true;
    return false;
}

}  // namespace

TEST(DriverScan, AnswersEveryPackageWithItsStatusInTheToolsOrder)
{
    DriverStoreMachine store(every_status_store(), /*elevated=*/false);
    auto scanned = scan_driver_packages();
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(statuses(*scanned), (std::vector<std::string>{"oem1.inf old_confirmed", "oem2.inf in_use",
                                                            "oem3.inf recommended", "oem4.inf no_newer_version",
                                                            "oem5.inf unknown", "oem6.inf no_newer_version"}));
    EXPECT_FALSE(scanned->is_admin);
    EXPECT_EQ(scanned->total_count, 6u);
    EXPECT_EQ(scanned->candidate_count, 5u);
    EXPECT_EQ(scanned->high_confidence_count, 1u);
    EXPECT_TRUE(scanned->device_match_data_available);
    const auto& in_use = scanned->packages[1];
    EXPECT_EQ(in_use.device_count, 2u);
    EXPECT_EQ(in_use.active_device_count, 2u);
    EXPECT_EQ(in_use.installed_device_count, 2u);
    EXPECT_EQ(in_use.file_count, 2u);
    EXPECT_EQ(in_use.driver_store_path, "C:\\Windows\\System32\\DriverStore\\FileRepository\\netnew.inf_amd64_2");
    EXPECT_GT(in_use.total_size, 0u);
    EXPECT_EQ(scanned->packages[0].outranked_device_count, 2u);

    // Two runs with reports (listing, device matching), and neither report is left behind.
    const auto calls = store.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][0], "/enum-drivers");
    EXPECT_EQ(calls[1][0], "/enum-devices");
    auto temp = platform::list_folder("C:\\Users\\tester\\AppData\\Local\\Temp");
    ASSERT_TRUE(temp);
    for (const auto& entry : *temp)
        EXPECT_FALSE(entry.name.starts_with("tolvaskern_driver_scan_") || entry.name.starts_with("tolvaskern_tool_"))
            << entry.name;
}

TEST(DriverScan, DegradesWithoutTheDeviceReportOrTheXmlListing)
{
    DriverStoreMachine store(every_status_store());
    store.set("fail_device_report", true);
    log::set_filter("warn");
    log::Capture capture;
    auto scanned = scan_driver_packages();
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_FALSE(scanned->device_match_data_available);
    EXPECT_EQ(scanned->high_confidence_count, 0u);
    EXPECT_EQ(scanned->packages[1].status, "in_use");  // the listing still counts running devices
    EXPECT_TRUE(capture.contains("读取设备驱动匹配关系失败，将使用保守基础判定: 枚举设备驱动匹配关系失败: "));

    // The console listing in Chinese, GBK on the console: no device counts at all.
    SKIP_ON_WINDOWS("the console's code page is set by the simulated machine; Windows has the system's own");
    store.set("listing", "console");
    store.set("console_language", "zh");
    store.set("console_encoding", "gbk");
    store.data.machine.set("oem_code_page", 936).install();
    scanned = scan_driver_packages();
    log::set_filter("");
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned->total_count, 6u);
    EXPECT_EQ(scanned->candidate_count, 6u);  // nothing is "in_use" without device counts
    EXPECT_EQ(scanned->packages[2].provider_name, "Fabrikam");
    EXPECT_EQ(scanned->packages[2].driver_version, "06/21/2006 1.0");
    EXPECT_EQ(scanned->packages[2].file_count, 2u);
    EXPECT_TRUE(capture.contains("pnputil XML 枚举不可用，将回退到文本枚举: pnputil 不支持当前命令参数或 XML 输出格式，已尝试兼容模式"));
}

TEST(DriverScan, AnEmptyStoreIsAListingFailure)
{
    DriverStoreMachine store(json{{"packages", json::array()}});
    auto scanned = scan_driver_packages();
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().rfind("枚举驱动包失败：pnputil 未返回可识别的驱动包信息。Microsoft PnP Utility", 0), 0u)
        << scanned.error();
}

TEST(DriverDelete, RefusesInItsOrderAndChangesNothing)
{
    DriverStoreMachine store(every_status_store(), /*elevated=*/false);
    EXPECT_EQ(delete_driver_packages({}).error(), "未选择要清理的驱动包");
    EXPECT_EQ(delete_driver_packages({"oem1.inf"}).error(), "删除驱动包需要管理员权限，请以管理员身份运行 tolvaskern");
    EXPECT_TRUE(store.calls().empty());

    store.data.machine.elevated(true).install();
    struct Case { std::vector<std::string> names; std::string sentence; };
    const Case cases[] = {
        {{"oem1.inf", " OEM.INF "}, "非法驱动包标识:  OEM.INF "},
        {{"oem1a.inf"}, "非法驱动包标识: oem1a.inf"},
        {{"oem1.sys"}, "非法驱动包标识: oem1.sys"},
        {{"x1.inf"}, "非法驱动包标识: x1.inf"},
        {{""}, "非法驱动包标识: "},
        {{"oem1.inf", " OEM9.INF"}, "驱动包 oem9.inf 已不存在，请重新检测"},
        {{"oem1.inf", "Oem2.inf"}, "驱动包 oem2.inf 当前不满足安全清理条件: 有 2 个设备处于活动状态，不能删除正在使用的驱动包"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(delete_driver_packages(c.names).error(), c.sentence);
    }
    EXPECT_EQ(store.published_names().size(), 6u);
    for (const auto& call : store.calls()) EXPECT_NE(call[0], "/export-driver");
}

TEST(DriverDelete, BacksUpRemovesAndVerifiesEachPackageOnce)
{
    DriverStoreMachine store(every_status_store());
    store.set("restart_message", true);
    auto deleted = delete_driver_packages({" OEM1.inf", "oem3.inf", "oem1.INF"});
    ASSERT_TRUE(deleted) << deleted.error();
    const auto root = driver_backup_root();
    EXPECT_EQ(deleted->backup_directory, root);
    EXPECT_EQ(deleted->success_count, 2u);
    EXPECT_EQ(deleted->failed_count, 0u);
    EXPECT_TRUE(deleted->needs_reboot);
    ASSERT_EQ(deleted->details.size(), 2u);
    EXPECT_EQ(deleted->details[0].published_name, "oem1.inf");
    EXPECT_TRUE(deleted->details[0].verified_removed);
    EXPECT_EQ(to_json(deleted->details[0]).dump(),
              R"({"published_name":"oem1.inf","success":true,"verified_removed":true,"error_message":null})");
    EXPECT_TRUE(platform::is_regular_file(platform::join_path(root, "oem1.inf\\netold.inf")));
    EXPECT_TRUE(platform::is_regular_file(platform::join_path(root, "oem3.inf\\disp.inf")));
    EXPECT_EQ(store.published_names(), (std::vector<std::string>{"oem2.inf", "oem4.inf", "oem5.inf", "oem6.inf"}));
    EXPECT_FALSE(has_force(store.calls()));
}

TEST(DriverDelete, ReportsEachRemovalOnItsOwn)
{
    DriverStoreMachine store(every_status_store());
    store.set("fail_delete", json{{"oem3.inf", "Failed to delete driver package: Access is denied."}});
    store.set("keep_after_delete", json::array({"oem4.inf"}));
    store.set("fail_after_delete", json::array({"oem1.inf"}));
    auto deleted = delete_driver_packages({"oem3.inf", "oem4.inf", "oem5.inf", "oem1.inf"});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->success_count, 2u);
    EXPECT_EQ(deleted->failed_count, 2u);
    // A non-zero exit code, but the package is gone: a verified success without a message.
    EXPECT_TRUE(deleted->details[3].success);
    EXPECT_TRUE(deleted->details[3].verified_removed);
    EXPECT_FALSE(deleted->details[3].error_message);
    EXPECT_FALSE(deleted->needs_reboot);
    EXPECT_EQ(deleted->details[0].error_message, "Failed to delete driver package: Access is denied.");
    EXPECT_FALSE(deleted->details[0].verified_removed);
    EXPECT_EQ(deleted->details[1].error_message, "pnputil 已执行，但重新检测仍发现该驱动包");
    EXPECT_TRUE(deleted->details[2].success);

    // Only the packages that are gone stay on the record of removed packages: the restore brings
    // back oem5 and oem1 and leaves the backups of the two still in the store.
    auto restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(add_driver_calls(store).size(), 2u);
    EXPECT_NE(restored->message.find("以下备份未恢复: oem3.inf\\disp.inf（不是本程序删除驱动包时留下的备份）；"
                                     "oem4.inf\\disp.inf（不是本程序删除驱动包时留下的备份）"),
              std::string::npos)
        << restored->message;
}

TEST(DriverDelete, RestartWordsInAnyCase)
{
    struct Case { const char* text; bool restart; };
    for (const auto& c : {Case{"System REBOOT is needed", true}, {"please Restart", true}, {"需要重启计算机", true},
                          {"Driver package deleted successfully.", false}, {"重新启动", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mentions_restart(c.text), c.restart);
    }
}

TEST(DriverDelete, TheToolRefusesAPackageAStoppedDeviceStillUses)
{
    // The scan sees no running device on oem6 and offers it; removal without "/force" lets
    // the tool keep the camera's driver.
    DriverStoreMachine store(every_status_store());
    auto deleted = delete_driver_packages({"oem6.inf", "oem1.inf"});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(deleted->details[0].success);
    EXPECT_EQ(deleted->details[0].error_message,
              "Failed to delete driver package: One or more devices are presently installed using the specified INF.");
    EXPECT_TRUE(deleted->details[1].success);
    EXPECT_EQ(store.state()["devices"][2]["installed"], "oem6.inf");

    // After a console listing no package counts a running device: the tool still refuses.
    store.set("listing", "console");
    deleted = delete_driver_packages({"oem2.inf"});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->failed_count, 1u);
    EXPECT_EQ(store.state()["devices"][0]["installed"], "oem2.inf");
    EXPECT_FALSE(has_force(store.calls()));
}

TEST(DriverDelete, VerifiesAnEmptyStoreFromAnEmptyXmlReportButNotFromTheConsole)
{
    json one = {{"packages", json::array({driver_package("oem1.inf", "a.inf", "1.0", "a")})}};
    {
        DriverStoreMachine store(one);
        auto deleted = delete_driver_packages({"oem1.inf"});
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted->success_count, 1u) << deleted->details[0].error_message.value_or("");
        EXPECT_TRUE(deleted->details[0].verified_removed);
    }
    one["listing"] = "console";
    DriverStoreMachine store(one);
    auto deleted = delete_driver_packages({"oem1.inf"});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->failed_count, 1u);
    EXPECT_FALSE(deleted->details[0].verified_removed);
    EXPECT_EQ(deleted->details[0].error_message->rfind("删除命令已执行，但删除后复核失败: 枚举驱动包失败：", 0), 0u)
        << *deleted->details[0].error_message;
}

TEST(DriverBackup, ReusesOnlyAByteIdenticalBackupAndNeverExportsOverAnOlderOne)
{
    DriverStoreMachine store(every_status_store());
    const auto root = driver_backup_root();
    const auto folder = platform::join_path(root, "oem3.inf");
    // An export of an earlier package that had the same published name and INF name.
    store.data.machine.write_file(folder + "\\old\\DISP.INF", "; disp.inf\r\nDriverVer=0.9\r\n");
    log::set_filter("info");
    log::Capture capture;
    auto deleted = delete_driver_packages({"oem3.inf"});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->success_count, 1u);
    EXPECT_TRUE(platform::is_regular_file(folder + "\\disp.inf_amd64_3\\disp.inf"));
    EXPECT_EQ(store.data.machine.read_file(folder + "\\old\\DISP.INF"), "; disp.inf\r\nDriverVer=0.9\r\n");
    EXPECT_FALSE(capture.contains("复用已有驱动备份"));

    // The same package, restored and removed again: its own backup is reused.
    auto restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    deleted = delete_driver_packages({"oem3.inf"});
    log::set_filter("");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_TRUE(capture.contains("复用已有驱动备份: oem3.inf -> " + folder));
    int exports = 0;
    for (const auto& call : store.calls()) exports += call[0] == "/export-driver";
    EXPECT_EQ(exports, 1);
}

TEST(DriverBackup, AFailedOrIncompleteExportRemovesNothing)
{
    DriverStoreMachine store(every_status_store());
    store.set("fail_export", json::array({"oem3.inf"}));
    EXPECT_EQ(delete_driver_packages({"oem1.inf", "oem3.inf"}).error(),
              "备份驱动包 oem3.inf 失败或备份文件不完整: Failed to export driver package: Access is denied.");
    store.set("fail_export", json::array());
    store.set("incomplete_export", json::array({"oem4.inf"}));
    auto failed = delete_driver_packages({"oem4.inf"});
    EXPECT_EQ(failed.error().rfind("备份驱动包 oem4.inf 失败或备份文件不完整: Exporting driver package:", 0), 0u)
        << failed.error();
    EXPECT_EQ(store.published_names().size(), 6u);
    EXPECT_TRUE(platform::is_regular_file(platform::join_path(driver_backup_root(), "oem1.inf\\netold.inf")));
}

// Fault: an INF alone in a package folder (what a carry cut short or a killed run leaves) was
// taken for the package's backup: "复用已有驱动备份", and the package was removed though nothing
// could restore its driver.
TEST(DriverBackup, OnlyABackupHoldingTheWholePackageIsReused)
{
    struct Case {
        const char* name;
        bool earlier_backup;        //!< a deletion and a restore made a backup first
        std::string damage;         //!< then this file of it goes ("" for none)
        std::string changed;        //!< or driver.sys gets these bytes instead
        bool old_record;            //!< or its record loses the digests, as an earlier version wrote it
        bool reused;
    };
    const Case cases[] = {
        {"an INF alone, byte for byte the store's", false, "", "", false, false},
        {"a whole backup", true, "", "", false, true},
        {"driver.sys gone", true, "driver.sys", "", false, false},
        {"driver.sys cut short", true, "", "driver", false, false},
        {"driver.sys changed, its size kept", true, "", "DRIVER FILE DRIVER.SYS", false, false},
        {"no completion record (a run killed before it)", true, "tolvaskern_backup_complete.json", "", false, false},
        {"a record without digests", true, "", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverStoreMachine store(every_status_store());
        const auto folder = platform::join_path(driver_backup_root(), "oem1.inf");
        if (c.earlier_backup) {
            ASSERT_TRUE(delete_driver_packages({"oem1.inf"}));
            ASSERT_TRUE(restore_driver_backups());
            ASSERT_EQ(store.published_names().size(), 6u);
        } else {
            store.data.machine.write_file(folder + "\\netold.inf",
                                          "; netold.inf\r\n[Version]\r\nProvider=Contoso\r\nClass=Net\r\nDriverVer=1.0\r\n");
        }
        if (!c.damage.empty()) {
            ASSERT_TRUE(platform::remove_file(folder + "\\" + c.damage));
        }
        if (!c.changed.empty()) store.data.machine.write_file(folder + "\\driver.sys", c.changed);
        if (c.old_record) {
            auto record = json::parse(store.data.machine.read_file(folder + "\\tolvaskern_backup_complete.json").value());
            for (auto& file : record["files"]) file.erase("sha256");
            store.data.machine.write_file(folder + "\\tolvaskern_backup_complete.json", record.dump(2));
        }
        const auto calls_before = store.calls().size();

        log::set_filter("info");
        log::Capture capture;
        auto deleted = delete_driver_packages({"oem1.inf"});
        log::set_filter("");
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted->success_count, 1u);
        EXPECT_EQ(capture.contains("复用已有驱动备份: oem1.inf -> " + folder), c.reused);
        const auto calls = store.calls();
        int exports = 0;
        for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(calls_before); call != calls.end(); ++call)
            exports += (*call)[0] == "/export-driver";
        EXPECT_EQ(exports, c.reused ? 0 : 1);
        // An export never goes over what was there: a whole one lies beside it.
        if (!c.reused) {
            EXPECT_EQ(store.data.machine.read_file(folder + "\\netold.inf_amd64_1\\driver.sys"), "driver file driver.sys");
        }
    }
}

// Fault: an export was taken whole when it held the package's INF, and a recorded backup when the
// files its record listed were there at their sizes: a tool that left driver.sys out or empty, a
// record written by hand beside a copy of the store's INF, or a driver.sys changed since, and
// the package was removed from the store with nothing that could bring its driver back.
TEST(DriverBackup, ABackupThatDoesNotHoldThePackageAsTheStoreDoesRemovesNothing)
{
    const std::string kIncomplete = "备份驱动包 oem1.inf 失败或备份文件不完整: ";
    const std::string kRefused = kIncomplete + "Failed to export driver package: Access is denied.";
    struct Case {
        const char* name;
        json tamper;  //!< what the tool writes for the store's files (null: leaves one out)
        std::function<void(DriverStoreMachine&, const std::string& folder)> earlier;  //!< a backup already there
        std::string error;
    };
    // A whole backup, then driver.sys in it changed and a tool that can no longer export.
    const auto whole_backup_then = [](std::string bytes) {
        return [bytes](DriverStoreMachine& store, const std::string& folder) {
            ASSERT_TRUE(delete_driver_packages({"oem1.inf"}));
            ASSERT_TRUE(restore_driver_backups());
            store.data.machine.write_file(folder + "\\driver.sys", bytes);
            store.set("fail_export", json::array({"oem1.inf"}));
        };
    };
    const Case cases[] = {
        {"the tool exports the INF alone", {{"driver.sys", nullptr}}, {}, kIncomplete + "备份中没有 driver.sys"},
        {"the tool leaves driver.sys empty", {{"driver.sys", ""}}, {}, kIncomplete + "备份中的 driver.sys 与驱动库中的不同"},
        {"the tool writes driver.sys at its size with other bytes", {{"driver.sys", "DRIVER FILE DRIVER.SYS"}}, {},
         kIncomplete + "备份中的 driver.sys 与驱动库中的不同"},
        {"a record listing only the INF, beside a copy of the store's", nullptr,
         [](DriverStoreMachine& store, const std::string& folder) {
             auto scanned = scan_driver_packages();
             ASSERT_TRUE(scanned);
             const auto store_folder = scanned->packages.at(0).driver_store_path;
             const auto inf = store.data.machine.read_file(store_folder + "\\netold.inf").value();
             store.data.machine.write_file(folder + "\\netold.inf", inf);
             const json listed = {{"path", "netold.inf"}, {"size", inf.size()}, {"sha256", platform::sha256_hex(inf)}};
             store.data.machine.write_file(folder + "\\tolvaskern_backup_complete.json",
                                           json{{"files", json::array({listed})}}.dump(2));
             store.set("fail_export", json::array({"oem1.inf"}));
         },
         kRefused},
        {"a recorded backup whose driver.sys changed, its size kept", nullptr, whole_backup_then("DRIVER FILE DRIVER.SYS"),
         kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverStoreMachine store(every_status_store());
        const auto folder = platform::join_path(driver_backup_root(), "oem1.inf");
        if (c.earlier) c.earlier(store, folder);
        if (!c.tamper.is_null()) store.set("export_tamper", json{{"oem1.inf", c.tamper}});
        ASSERT_EQ(store.published_names().size(), 6u);

        auto deleted = delete_driver_packages({"oem1.inf"});
        EXPECT_EQ(deleted ? std::string("(removed)") : deleted.error(), c.error);
        EXPECT_EQ(store.published_names().size(), 6u);
        // A fresh export that falls short is taken back: nothing of it counts as a backup later.
        if (!c.earlier) {
            EXPECT_FALSE(platform::path_exists(folder));
        }
    }
}

// Fault: a carry that failed half-way left the files it had carried, the package's INF among
// them, and the next deletion reused that folder as the package's backup.
TEST(DriverBackup, ACarryThatFailsHalfWayTakesBackWhatItCarried)
{
    SKIP_ON_WINDOWS("injected file-system faults (a full disk on saving a file) are the simulated machine's");
    DriverStoreMachine store(every_status_store());
    auto& m = store.data.machine;
    const auto folder = platform::join_path(driver_backup_root(), "oem1.inf");
    // The disk fills up as driver.sys is saved, before or after the INF.
    m.fault(folder + "\\driver.sys", "rename", 112).install();
    auto failed = delete_driver_packages({"oem1.inf"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("保存驱动 oem1.inf 的备份失败 " + folder + ": ", 0), 0u) << failed.error();
    EXPECT_EQ(store.published_names().size(), 6u);
    EXPECT_FALSE(platform::path_exists(folder));

    m.set("faults", json::array()).install();
    log::set_filter("info");
    log::Capture capture;
    auto deleted = delete_driver_packages({"oem1.inf"});
    log::set_filter("");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->success_count, 1u);
    EXPECT_FALSE(capture.contains("复用已有驱动备份"));
    EXPECT_TRUE(platform::is_regular_file(folder + "\\driver.sys"));
    EXPECT_TRUE(platform::is_regular_file(folder + "\\netold.inf"));
}

TEST(DriverRestore, RefusesThenReinstallsEveryBackup)
{
    DriverStoreMachine store(every_status_store(), /*elevated=*/false);
    const auto root = driver_backup_root();
    EXPECT_EQ(restore_driver_backups().error(), "恢复驱动包需要管理员权限，请以管理员身份运行 tolvaskern");
    store.data.machine.elevated(true).install();
    EXPECT_EQ(restore_driver_backups().error(), "当前数据目录没有找到驱动备份目录: " + root);
    ASSERT_TRUE(platform::create_folders(root));
    EXPECT_EQ(restore_driver_backups().error(), "当前驱动备份目录中没有找到 INF 文件: " + root);
    EXPECT_TRUE(store.calls().empty());

    ASSERT_TRUE(delete_driver_packages({"oem1.inf", "oem3.inf"}));
    // A folder named like an INF does not count.
    ASSERT_TRUE(platform::create_folders(root + "\\fake.inf"));
    store.set("restart_message", true);
    auto restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->message, "已发现 2 个备份 INF。已恢复 2 个驱动包");
    EXPECT_TRUE(restored->success);
    EXPECT_TRUE(restored->needs_reboot);
    EXPECT_EQ(store.published_names().size(), 6u);
    EXPECT_EQ(to_json(*restored).begin().key(), "backup_directory");

    // An INF in capitals counts, and is named: it is no backup this program made.
    store.data.machine.write_file(root + "\\stray\\OTHER.INF", "; not a package");
    restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_FALSE(restored->success);
    EXPECT_EQ(restored->message, "已发现 3 个备份 INF。已恢复 2 个驱动包。以下备份未恢复: stray\\OTHER.INF（不是本程序删除驱动包时留下的备份）");
}

// Fault: the answer carried the tool's transcript ("Adding driver package: … Published Name: …"),
// written in the system's language, inside the sentence the page translates.
TEST(DriverRestore, SaysTheOutcomeInItsOwnWordsAndLogsWhatTheToolPrinted)
{
    DriverStoreMachine store(every_status_store());
    ASSERT_TRUE(delete_driver_packages({"oem1.inf", "oem3.inf"}));
    store.set("fail_add", json::array({"disp.inf"}));
    store.set("restart_message", true);
    log::set_filter("info");
    log::Capture capture;
    auto restored = restore_driver_backups();
    log::set_filter("");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->message, "已发现 2 个备份 INF。已恢复 1 个驱动包。以下备份未恢复: oem3.inf（pnputil 未能添加并安装该驱动包）");
    EXPECT_FALSE(restored->success);
    // The restart the tool asked for is still heard, from its words in the log's keeping.
    EXPECT_TRUE(restored->needs_reboot);
    EXPECT_TRUE(capture.contains("Published Name"));
    EXPECT_TRUE(capture.contains("Failed to add driver package: Access is denied."));

    store.set("fail_add", json::array({"disp.inf", "netold.inf"}));
    restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->message, "已发现 2 个备份 INF。以下备份未恢复: oem1.inf（pnputil 未能添加并安装该驱动包）；"
                                 "oem3.inf（pnputil 未能添加并安装该驱动包）");
}

// Fault: the restore handed the tool "<backups>\*.inf /subdirs": it installed every INF a program
// of the user's put below the data folder, and answered success.
TEST(DriverRestore, InstallsEachRemovedPackageByItsOwnInfFromAHeldCopy)
{
    DriverStoreMachine store(every_status_store());
    ASSERT_TRUE(delete_driver_packages({"oem1.inf", "oem3.inf"}));
    ASSERT_EQ(store.published_names().size(), 4u);

    auto restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->success) << restored->message;
    EXPECT_EQ(store.published_names().size(), 6u);
    // One run per package, by its INF in a tool folder (the stand-in finds driver.sys beside it),
    // never a pattern, a search or a path into the data folder; the copies are gone afterwards.
    const auto calls = add_driver_calls(store);
    ASSERT_EQ(calls.size(), 2u);
    const auto temp = platform::temp_folder();
    const std::string infs[] = {"netold.inf", "disp.inf"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].dump());
        ASSERT_EQ(calls[i].size(), 3u);
        const std::string inf = calls[i][1];
        EXPECT_EQ(platform::name_key(inf).rfind(platform::name_key(platform::join_path(temp, "tolvaskern_tool_")), 0), 0u);
        EXPECT_EQ(platform::path_file_name(inf), infs[i]);
        EXPECT_EQ(calls[i][2], "/install");
        EXPECT_FALSE(platform::path_exists(*platform::path_parent(inf)));
    }
}

// The record of removed packages is kept where the user's unelevated programs cannot write.
TEST(DriverRestore, TheRecordOfRemovedPackagesIsWrittenOnlyByAdministrators)
{
    DriverStoreMachine store(every_status_store());
    ASSERT_TRUE(delete_driver_packages({"oem1.inf"}));
    auto key = platform::open_key(platform::Hive::LocalMachine, kBackupRecordKey, platform::View::Bit64,
                                  platform::access::kKeyRead);
    ASSERT_TRUE(key) << key.error();
    auto descriptor = key->security();
    ASSERT_TRUE(descriptor) << descriptor.error();
    const platform::Token user{platform::current_user_sid(), /*elevated=*/false, /*system=*/false};
    for (auto right : {platform::access::kKeySetValue, platform::access::kKeyCreateSubKey, platform::access::kDelete,
                       platform::access::kWriteDac, platform::access::kWriteOwner}) {
        SCOPED_TRACE(right);
        EXPECT_FALSE(platform::access_check(*descriptor, user, right));
    }
    EXPECT_TRUE(platform::access_check(*descriptor, user, platform::access::kKeyRead));
    EXPECT_EQ(descriptor->owner, std::string(platform::sid::kAdministrators));
}

// Fault: INFs a program of the user's put below the backup folder were installed with the
// elevated tool, a completion record beside them or not.
TEST(DriverRestore, AnInfPutBelowTheBackupsIsNamedAndNeverInstalled)
{
    struct Case {
        const char* name;
        std::string inf;     //!< below the backup root
        bool forged_record;  //!< a completion record listing it beside it, as the program writes one
    };
    const Case cases[] = {
        {"an INF in a folder of its own", "evil\\evil.inf", false},
        {"the same with a completion record", "evil\\evil.inf", true},
        {"an INF beside a removed package's backup", "oem1.inf\\evil.inf", false},
        {"the same with a completion record", "oem1.inf\\evil.inf", true},
        {"an INF straight in the backup root", "evil.inf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverStoreMachine store(every_status_store());
        ASSERT_TRUE(delete_driver_packages({"oem1.inf"}));
        const auto root = driver_backup_root();
        const auto inf = planted_inf("evil.inf");
        store.data.machine.write_file(platform::join_path(root, c.inf), inf);
        if (c.forged_record) {
            const json listed = {{"path", "evil.inf"}, {"size", inf.size()}, {"sha256", platform::sha256_hex(inf)}};
            store.data.machine.write_file(
                platform::join_path(*platform::path_parent(platform::join_path(root, c.inf)), "tolvaskern_backup_complete.json"),
                json{{"files", json::array({listed})}}.dump(2));
        }

        auto restored = restore_driver_backups();
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_FALSE(in_store(store, "evil.inf"));
        EXPECT_FALSE(restored->success);
        EXPECT_NE(restored->message.find("以下备份未恢复: " + c.inf + "（不是本程序删除驱动包时留下的备份）"), std::string::npos)
            << restored->message;
        for (const auto& call : add_driver_calls(store)) {
            EXPECT_EQ(std::string(call[1]).find(root), std::string::npos) << call.dump();
            EXPECT_EQ(call.size(), 3u) << call.dump();
        }
        // The package this program removed is back all the same.
        EXPECT_TRUE(in_store(store, "netold.inf")) << restored->message;
    }
}

// Fault: a record of removed packages that others could write would let them name what is installed.
TEST(DriverRestore, ARecordKeyOthersCanWriteIsNotBelieved)
{
    DriverStoreMachine store(every_status_store());
    const auto root = driver_backup_root();
    const auto inf = planted_inf("evil.inf");
    store.data.machine.write_file(root + "\\evil\\evil.inf", inf);
    auto key = platform::create_key(platform::Hive::LocalMachine, kBackupRecordKey,
                                    platform::with_view(platform::access::kKeyAllAccess, platform::View::Bit64));
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(key->set_security(platform::security_info::kDacl,
                                  platform::parse_sddl("D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;BU)").value()));
    const json listed = {{"path", "evil.inf"}, {"size", inf.size()}, {"sha256", platform::sha256_hex(inf)}};
    ASSERT_TRUE(key->set_string(
        "evil", json{{"published_name", "oem1.inf"}, {"inf", "evil.inf"}, {"files", json::array({listed})}}.dump()));

    EXPECT_EQ(restore_driver_backups().error(),
              "读取驱动备份记录失败 HKEY_LOCAL_MACHINE\\SOFTWARE\\tolvaskern\\DriverBackups: "
              "该键可被管理员以外的账户修改，其中的记录不可信");
    EXPECT_TRUE(add_driver_calls(store).empty());

    // The next removal makes the key the program's again, and what it held is gone.
    ASSERT_TRUE(delete_driver_packages({"oem1.inf"}));
    auto restored = restore_driver_backups();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(in_store(store, "netold.inf")) << restored->message;
    EXPECT_FALSE(in_store(store, "evil.inf"));
    EXPECT_NE(restored->message.find("evil\\evil.inf（不是本程序删除驱动包时留下的备份）"), std::string::npos) << restored->message;
}

// Fault: a backup whose files were changed after its package was removed was installed as it
// now was.
TEST(DriverRestore, ABackupChangedSinceItsRemovalIsNamedAndLeft)
{
    struct Case {
        const char* name;
        std::string file;                   //!< below the package's backup folder
        std::optional<std::string> bytes;   //!< its new content, or none: removed
        std::string why;
    };
    const Case cases[] = {
        {"driver.sys changed, its size kept", "driver.sys", "DRIVER FILE DRIVER.SYS", "备份中的 driver.sys 与删除时记录的不同"},
        {"driver.sys grown", "driver.sys", "driver file driver.sys and more", "备份中的 driver.sys 与删除时记录的不同"},
        {"driver.sys gone", "driver.sys", std::nullopt, "备份中没有 driver.sys"},
        {"the INF rewritten", "netold.inf", planted_inf("netold.inf"), "备份中的 netold.inf 与删除时记录的不同"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverStoreMachine store(every_status_store());
        ASSERT_TRUE(delete_driver_packages({"oem1.inf", "oem3.inf"}));
        const auto path = platform::join_path(driver_backup_root(), "oem1.inf\\" + c.file);
        if (c.bytes) store.data.machine.write_file(path, *c.bytes);
        else ASSERT_TRUE(platform::remove_file(path));

        auto restored = restore_driver_backups();
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_FALSE(restored->success);
        EXPECT_NE(restored->message.find("以下备份未恢复: oem1.inf（与删除时的记录不符: " + c.why + "）"), std::string::npos)
            << restored->message;
        EXPECT_FALSE(in_store(store, "netold.inf"));
        EXPECT_TRUE(in_store(store, "disp.inf"));
        const auto calls = add_driver_calls(store);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(platform::path_file_name(std::string(calls[0][1])), "disp.inf");
    }
}

TEST(DriverCleanupLock, ADeletionWaitsForTheHolderAndAPoisonedLockRefusesEverything)
{
    DriverStoreMachine store(every_status_store());
    std::promise<void> release;
    std::promise<void> held;
    std::future<std::expected<DriverDeleteResult, std::string>> deletion;
    std::thread holder([&] {
        (void)with_driver_cleanup_lock([&]() -> std::expected<void, std::string> {
            held.set_value();
            release.get_future().wait();
            return {};
        });
    });
    held.get_future().wait();
    deletion = std::async(std::launch::async, [] { return delete_driver_packages({"oem1.inf"}); });
    EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(store.calls().empty());
    release.set_value();
    holder.join();
    auto deleted = deletion.get();
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->success_count, 1u);

    EXPECT_THROW((void)with_driver_cleanup_lock([]() -> std::expected<void, std::string> { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(delete_driver_packages({}).error(), kPoisonedLockSentence);
    EXPECT_EQ(restore_driver_backups().error(), kPoisonedLockSentence);
}
