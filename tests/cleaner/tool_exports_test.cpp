// Tools that write by path (reg.exe export, pnputil's export) race a program of the same user that
// swaps a link in for their output the moment it appears: on every export road the link's target
// keeps its content, nothing is read through the link, and the deletion the export was for does
// not happen.
#include "../driver_cleanup/driver_store_machine.h"
#include "../scanner/shell_icons/shell_icons_fixture.h"
#include "driver_cleanup/deletion.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "scanner/registry/registry_backup.h"
#include "scanner/shell_icons/shell_icons_actions.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tolvaskern {
namespace {

using test_support::FixtureMachine;

const std::string kLinkSwap = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/link_swap";
const std::string kRegStandIn = std::string(TOLVASKERN_BUILD_DIR) + "/tools/reg.exe";
const std::string kPnputilStandIn = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/pnputil.exe";
constexpr std::string_view kVictim = "C:\\Users\\tester\\Documents\\victim.txt";
constexpr std::string_view kPrecious = "the user's own words";

std::string host_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

//! Puts link_swap in place of `tool` in the machine's tools folder, racing its output argument.
std::string install_swap(const FixtureMachine& m, const std::string& tool, const std::string& real, json config)
{
    const std::string installed = m.tools_path() + "/" + tool;
    std::filesystem::remove(installed);
    test_support::install_tool(kLinkSwap, installed);
    config["tool"] = real;
    config["victim"] = m.host(kVictim);
    std::ofstream(installed + ".swap") << config.dump();
    return installed + ".swap.log";
}

//! What one road did while its tool was raced.
struct Raced {
    std::string answer;        //!< the road's sentence; empty when it answered success
    bool still_there = false;  //!< what the export was for was not deleted
    std::string swaps;         //!< the racer's log: where it swapped a link in
    std::string victim;        //!< the link target's content afterwards
    std::vector<std::string> temp_left;  //!< tool folders left in TEMP
};

std::vector<std::string> tool_folders_left(const FixtureMachine& m)
{
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m.host(platform::temp_folder())))
        if (entry.path().filename().string().starts_with("tolvaskern_tool_")) left.push_back(entry.path().string());
    return left;
}

void finish(Raced& raced, const FixtureMachine& m, const std::string& swap_log)
{
    raced.swaps = host_text(swap_log);
    raced.victim = host_text(m.host(kVictim));
    raced.temp_left = tool_folders_left(m);
}

Raced registry_backup_road(const json& link)
{
    FixtureMachine m;
    m.tools().share_with_children().install();
    m.write_file(kVictim, kPrecious);
    EXPECT_TRUE(platform::load_machine_registry("Windows Registry Editor Version 5.00\r\n\r\n"
                                                "[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe]\r\n"
                                                "@=\"old\"\r\n"));
    json config = link;
    config["output"] = 2;
    const auto log = install_swap(m, "reg.exe", kRegStandIn, config);
    Raced raced;
    auto path = scanner::export_registry_backup({"HKCU\\Software\\Classes\\Applications\\old.exe"}, "C:\\Backups", "p");
    raced.answer = path ? std::string() : path.error();
    // A road that answers a backup goes on to delete; one that refuses keeps the key.
    raced.still_there = !path;
    finish(raced, m, log);
    return raced;
}

Raced shell_icon_road(const json& link)
{
    FixtureMachine m;
    m.drive('D').set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
    m.tools().share_with_children().install();
    m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
    m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable", "portable");
    m.write_file(kVictim, kPrecious);
    for (const char* tool : {"taskkill", "explorer", "notepad.exe", "regedit.exe"})
        test_support::install_tool(scanner::testing::kFakeTool, m.tools_path() + "/" + tool);
    data_dir::reset_data_dir_for_tests();
    EXPECT_TRUE(platform::load_machine_registry(scanner::testing::kUserMachine));
    json config = link;
    config["output"] = 2;
    const auto log = install_swap(m, "reg.exe", kRegStandIn, config);
    Raced raced;
    const scanner::ShellIconTarget baidu{scanner::testing::kBaidu, "HKCU", "default", scanner::ShellEntryKind::MyComputer};
    auto removed = scanner::remove_shell_icon_entry(baidu, 1);
    raced.answer = removed ? std::string() : removed.error();
    raced.still_there = platform::open_key(platform::Hive::CurrentUser,
                                           std::string(scanner::kMyComputerNamespaceKey) + "\\" + scanner::testing::kBaidu,
                                           platform::access::kKeyRead)
                            .has_value();
    finish(raced, m, log);
    data_dir::reset_data_dir_for_tests();
    return raced;
}

Raced driver_backup_road(const json& link)
{
    test_support::DriverStoreMachine store(
        json{{"packages", json::array({test_support::driver_package("oem1.inf", "netold.inf", "1.0", "net")})}});
    auto& m = store.data.machine;
    m.write_file(kVictim, kPrecious);
    json config = link;
    config["output"] = 2;
    config["folder"] = true;
    config["first"] = "/export-driver";
    const auto log = install_swap(m, "pnputil.exe", kPnputilStandIn, config);
    Raced raced;
    auto deleted = driver_cleanup::delete_driver_packages({"oem1.inf"});
    raced.answer = deleted ? std::string() : deleted.error();
    raced.still_there = store.published_names().size() == 1;
    finish(raced, m, log);
    return raced;
}

TEST(ToolExports, ALinkSwappedInForTheOutputIsNeitherWrittenNorReadThrough)
{
    SKIP_ON_WINDOWS("the racer makes its links with POSIX calls");
    struct Road {
        const char* name;
        std::function<Raced(const json&)> run;
    };
    const Road roads[] = {
        {"registry backup (context menu, registry redundancy)", registry_backup_road},
        {"shell icon backup", shell_icon_road},
        {"driver package backup", driver_backup_road},
    };
    for (const auto& road : roads) {
        for (const char* kind : {"symbolic", "hard"}) {
            SCOPED_TRACE(std::string(road.name) + ", " + kind + " link");
            auto raced = road.run(json{{"link", kind}});
            EXPECT_FALSE(raced.swaps.empty()) << "the racer found nothing to swap; the road answered: " << raced.answer;
            EXPECT_EQ(raced.victim, kPrecious);
            EXPECT_FALSE(raced.answer.empty()) << "the road answered success";
            EXPECT_TRUE(raced.still_there);
            EXPECT_TRUE(raced.temp_left.empty()) << raced.temp_left.front();
        }
    }
}

}  // namespace
}  // namespace tolvaskern
