// Tools that write by path (reg.exe export, pnputil's export) race a program of the same user that
// swaps a link in for their output the moment it appears: on every export road the link's target
// keeps its content, nothing is read through the link, and the deletion the export was for does
// not happen. They race another, less trusted account too, one that owns TEMP or a link on the way
// to it: the tool never writes where that account sends it.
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
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>  // for geteuid, lchown: acting as another account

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
    std::vector<std::string> victim_folder;  //!< the names in the link target's folder afterwards
    std::vector<std::string> temp_left;  //!< tool folders left in TEMP
    std::vector<std::string> handed;     //!< every argument the tool was called with
};

//! Readies an installed machine for the race and adds to the racer's configuration; answers the
//! folder (a Windows path) where the road's tool folders are made.
using Prepare = std::function<std::string(const FixtureMachine&, json&)>;

std::string plain_temp(const FixtureMachine&, json&) { return platform::temp_folder(); }

std::vector<std::string> names_in(const std::string& host_folder, std::string_view prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_folder))
        if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
    return names;
}

void finish(Raced& raced, const FixtureMachine& m, const std::string& swap_log, const std::string& temp)
{
    raced.swaps = host_text(swap_log);
    std::istringstream calls(host_text(swap_log.substr(0, swap_log.rfind(".log")) + ".calls"));
    for (std::string line; std::getline(calls, line);)
        for (const auto& argument : json::parse(line)) raced.handed.push_back(argument.get<std::string>());
    raced.victim = host_text(m.host(kVictim));
    raced.victim_folder = names_in(std::filesystem::path(m.host(kVictim)).parent_path(), "");
    raced.temp_left = names_in(m.host(temp), "tolvaskern_tool_");
}

Raced registry_backup_road(const json& link, const Prepare& prepare)
{
    FixtureMachine m;
    m.tools().share_with_children().install();
    m.write_file(kVictim, kPrecious);
    EXPECT_TRUE(platform::load_machine_registry("Windows Registry Editor Version 5.00\r\n\r\n"
                                                "[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe]\r\n"
                                                "@=\"old\"\r\n"));
    json config = link;
    const std::string temp = prepare(m, config);
    config["output"] = 2;
    const auto log = install_swap(m, "reg.exe", kRegStandIn, config);
    Raced raced;
    auto path = scanner::export_registry_backup({"HKCU\\Software\\Classes\\Applications\\old.exe"}, "C:\\Backups", "p");
    raced.answer = path ? std::string() : path.error();
    // A road that answers a backup goes on to delete; one that refuses keeps the key.
    raced.still_there = !path;
    finish(raced, m, log, temp);
    return raced;
}

Raced shell_icon_road(const json& link, const Prepare& prepare)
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
    const std::string temp = prepare(m, config);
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
    finish(raced, m, log, temp);
    data_dir::reset_data_dir_for_tests();
    return raced;
}

Raced driver_backup_road(const json& link, const Prepare& prepare)
{
    test_support::DriverStoreMachine store(
        json{{"packages", json::array({test_support::driver_package("oem1.inf", "netold.inf", "1.0", "net")})}});
    auto& m = store.data.machine;
    m.write_file(kVictim, kPrecious);
    json config = link;
    const std::string temp = prepare(m, config);
    config["output"] = 2;
    config["folder"] = true;
    config["first"] = "/export-driver";
    const auto log = install_swap(m, "pnputil.exe", kPnputilStandIn, config);
    Raced raced;
    auto deleted = driver_cleanup::delete_driver_packages({"oem1.inf"});
    raced.answer = deleted ? std::string() : deleted.error();
    raced.still_there = store.published_names().size() == 1;
    finish(raced, m, log, temp);
    return raced;
}

// Every road that hands a tool a folder to export into.
struct Road {
    const char* name;
    std::function<Raced(const json&, const Prepare&)> run;
};
const std::vector<Road>& export_roads()
{
    static const std::vector<Road> roads = {
        {"registry backup (context menu, registry redundancy)", registry_backup_road},
        {"shell icon backup", shell_icon_road},
        {"driver package backup", driver_backup_road},
    };
    return roads;
}

TEST(ToolExports, ALinkSwappedInForTheOutputIsNeitherWrittenNorReadThrough)
{
    SKIP_ON_WINDOWS("the racer makes its links with POSIX calls");
    const auto& roads = export_roads();
    for (const auto& road : roads) {
        for (const char* kind : {"symbolic", "hard"}) {
            SCOPED_TRACE(std::string(road.name) + ", " + kind + " link");
            auto raced = road.run(json{{"link", kind}}, plain_temp);
            EXPECT_FALSE(raced.swaps.empty()) << "the racer found nothing to swap; the road answered: " << raced.answer;
            EXPECT_EQ(raced.victim, kPrecious);
            EXPECT_FALSE(raced.answer.empty()) << "the road answered success";
            EXPECT_TRUE(raced.still_there);
            EXPECT_TRUE(raced.temp_left.empty()) << raced.temp_left.front();
        }
    }
}

// Win32 trims a name's final dot or space and takes a device name for the device: a tool handed
// such a path would open a place nothing holds, one TEMP's owner could make a junction.
TEST(ToolExports, AFolderWindowsWouldReadAsAnotherIsNeverHandedToTheTool)
{
    SKIP_ON_WINDOWS("TEMP is made to lead there through a host link");
    for (const std::string odd : {"C:\\TTT.", "C:\\TTS ", "C:\\CON", "C:\\Users\\nul.tmp"}) {
        // TEMP leads to a folder whose final path is `odd`.
        const Prepare temp_at_odd = [&](const FixtureMachine& m, json&) {
            m.make_folder(odd);
            const std::string temp = m.host(platform::temp_folder());
            std::filesystem::remove(temp);
            std::filesystem::create_directory_symlink(m.host(odd), temp);
            return odd;
        };
        for (const auto& road : export_roads()) {
            SCOPED_TRACE(std::string(road.name) + ", TEMP at \"" + odd + "\"");
            auto raced = road.run(json::object(), temp_at_odd);
            for (const auto& argument : raced.handed) EXPECT_FALSE(argument.starts_with(odd + "\\")) << argument;
            EXPECT_NE(raced.answer.find("(os error 448)"), std::string::npos) << raced.answer;
            EXPECT_TRUE(raced.still_there);
            EXPECT_TRUE(raced.temp_left.empty()) << raced.temp_left.front();
        }
    }
}

// The user id of the less trusted account: nobody's, which owns nothing of the fixture's.
constexpr unsigned kOtherAccount = 65534;

//! Lets the other account pass every folder from the fixture's root down to `host_folder`.
void open_way_for_others(const FixtureMachine& m, const std::filesystem::path& host_folder)
{
    for (auto folder = host_folder; folder.string().size() >= m.root().size(); folder = folder.parent_path()) {
        std::filesystem::permissions(folder, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::add);
        if (folder == folder.parent_path()) break;
    }
}

void give_to_other_account(const std::string& host_path)
{
    ASSERT_EQ(::lchown(host_path.c_str(), kOtherAccount, kOtherAccount), 0) << host_path;
}

//! TEMP belongs to the other account, which renames the tool's folder away and puts a link at its
//! name before the tool opens it.
std::string temp_of_other_account(const FixtureMachine& m, json& config)
{
    const std::string temp = m.host(platform::temp_folder());
    open_way_for_others(m, temp);
    give_to_other_account(temp);
    config["redirect"] = "rename";
    config["account"] = kOtherAccount;
    return platform::temp_folder();
}

//! TEMP is a link of the other account's (in a folder of its own) leading to a folder of the
//! system's, re-pointed by that account to a folder of its own before the tool opens its folder.
std::string temp_link_of_other_account(const FixtureMachine& m, json& config)
{
    constexpr std::string_view kSystemTemp = "C:\\Windows\\Temp";
    m.make_folder(kSystemTemp);
    const std::string temp = m.host(platform::temp_folder());
    std::filesystem::remove(temp);
    std::filesystem::create_directory_symlink(m.host(kSystemTemp), temp);
    open_way_for_others(m, temp);
    give_to_other_account(temp);
    give_to_other_account(std::filesystem::path(temp).parent_path());
    config["redirect"] = "repoint";
    config["account"] = kOtherAccount;
    config["temp_link"] = temp;
    return std::string(kSystemTemp);
}

TEST(ToolExports, AFolderAnotherAccountCanRedirectIsNeverHandedToTheTool)
{
    SKIP_ON_WINDOWS("the racer acts as another account with POSIX calls");
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another account";
    const auto& roads = export_roads();
    for (const auto& road : roads) {
        {
            SCOPED_TRACE(std::string(road.name) + ", the tool's folder renamed away");
            // Such a TEMP is not used: the answer names why, and nothing is left in it.
            auto raced = road.run(json::object(), temp_of_other_account);
            EXPECT_EQ(raced.victim, kPrecious);
            EXPECT_EQ(raced.victim_folder, std::vector<std::string>{"victim.txt"});
            EXPECT_NE(raced.answer.find("(os error 448)"), std::string::npos) << raced.answer;
            EXPECT_TRUE(raced.still_there);
            EXPECT_TRUE(raced.temp_left.empty()) << raced.temp_left.front();
        }
        {
            SCOPED_TRACE(std::string(road.name) + ", TEMP's link re-pointed");
            // The tool is given the path TEMP leads to, which the re-pointed link is not on.
            auto raced = road.run(json::object(), temp_link_of_other_account);
            EXPECT_FALSE(raced.swaps.empty()) << "the other account could not re-point TEMP; the road answered: "
                                              << raced.answer;
            EXPECT_EQ(raced.victim, kPrecious);
            EXPECT_EQ(raced.victim_folder, std::vector<std::string>{"victim.txt"});
            EXPECT_EQ(raced.answer, "");
            EXPECT_FALSE(raced.still_there);
            EXPECT_TRUE(raced.temp_left.empty()) << raced.temp_left.front();
        }
    }
}

}  // namespace
}  // namespace tolvaskern
