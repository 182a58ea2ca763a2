// The housekeeping roads act on the folder they judged: the data folder or the AI data folder
// swapped for a link to Documents while a road runs leads nothing of it into Documents.
#include "ai/session.h"
#include "data_dir/data_dir.h"
#include "data_dir/folder_in_use.h"
#include "data_dir/local_data.h"
#include "data_dir/wallpaper.h"
#include "logger/cleanup_log.h"
#include "support/fixture_machine.h"
#include "support/flipper.h"
#include "../commands/command_call.h"
#include "data_dir_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

const std::string kDocuments = "C:\\Users\\tester\\Documents";
const std::string kAi = "E:\\AI";
const std::string kDay = "2026-12-01";

// Every file below a host folder with its content, links listed as their targets.
std::map<std::string, std::string> contents_below(const std::string& host)
{
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(host, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto relative = fs::relative(it->path(), host).string();
        if (it->is_symlink()) found[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) found[relative] = "<folder>";
        else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            found[relative] = bytes.str();
        }
    }
    return found;
}

// Swaps a folder for a link to Documents the moment a housekeeping folder has been judged and is
// handed to its road: the road then holds what it judged while its path leads into Documents.
struct SwapOnJudgement {
    std::string folder;  // as the road's judgement hands it over
    std::string real, parked, canary;
    bool swapped = false;
    void swap()
    {
        if (swapped) return;
        fs::rename(real, parked);
        fs::create_directory_symlink(canary, real);
        swapped = true;
    }
    void restore()
    {
        if (!swapped) return;
        fs::remove(real);
        fs::rename(parked, real);
        swapped = false;
    }
};
SwapOnJudgement* g_swap = nullptr;

void swap_when_judged(std::string_view folder)
{
    if (g_swap && folder == g_swap->folder) g_swap->swap();
}

struct Road {
    const char* what;
    bool ai;  // the AI data folder swaps, else the data folder
    std::function<void()> run;
    std::function<bool(const std::string& own_host)> acted;  // on the own folder, back in place
};

class HousekeepingRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        logger::set_clock_for_tests([] { return logger::ClockReading{1740837909, 42}; });
        d.machine.drive('E');
        d.machine.install();
        ASSERT_TRUE(call_command("set_ai_data_dir", {{"dataDir", kAi}}).ok);
        data = data_dir::get_data_dir();
        d.machine.write_file(picture, "new picture");
    }
    void TearDown() override
    {
        data_dir::detail::housekeeping_judged_hook = nullptr;
        g_swap = nullptr;
        logger::set_clock_for_tests({});
    }

    // The files each road acts on, in the own folders and at the same places in Documents.
    void plant(bool spaced = true)
    {
        for (const auto& root : {kAi, kDocuments}) d.machine.write_file(fmt::format("{}\\sessions\\mod\\{}.jsonl", root, kDay), "{}\n");
        d.machine.write_file(data + "\\wallpaper.png", "old picture");
        d.machine.write_file(kDocuments + "\\wallpaper.png", "mine");
        d.machine.write_file(kDocuments + "\\logs\\20200101_000000.json", "{}");
        d.machine.write_file(data + "\\logs\\cleanup_20200101_000000.json", "{}");
        // Creation times come from a coarse clock: the session written next is the newer.
        if (spaced) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::vector<Road> roads()
    {
        ai::AiSessionMessage message;
        message.role = "user";
        message.content = "x";
        auto exists = [](const std::string& host) { return fs::exists(fs::symlink_status(host)); };
        auto text = [](const std::string& host) {
            std::ifstream in(host, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            return bytes.str();
        };
        const std::string day = fmt::format("sessions/mod/{}.jsonl", kDay);
        return {
            {"clear_ai_session", true, [] { (void)ai::clear_ai_session("mod", kDay); },
             [=](const std::string& own) { return !exists(own + "/" + day); }},
            {"clear_ai_module_session", true, [] { (void)ai::clear_ai_module_session("mod"); },
             [=](const std::string& own) { return !exists(own + "/sessions/mod"); }},
            {"append_ai_session_message", true, [message] { (void)ai::append_ai_session_message("mod", kDay, message); },
             [=](const std::string& own) { return text(own + "/" + day).starts_with("{}\n{"); }},
            {"save_ai_attachment", true, [] { (void)ai::save_ai_attachment("eA==", "image/jpeg"); },
             [=](const std::string& own) { return exists(own + "/attachments"); }},
            {"clear_local_data ai_sessions", true, [] { (void)data_dir::clear_selected_local_data({"ai_sessions"}); },
             [=](const std::string& own) { return !exists(own + "/" + day); }},
            {"clear_wallpaper", false, [] { (void)data_dir::clear_wallpaper(); },
             [=](const std::string& own) { return !exists(own + "/wallpaper.png"); }},
            {"set_wallpaper", false, [this] { (void)data_dir::install_wallpaper(picture); },
             [=](const std::string& own) { return text(own + "/wallpaper.png") == "new picture"; }},
            {"clear_local_data logs", false, [] { (void)data_dir::clear_selected_local_data({"logs"}); },
             [=](const std::string& own) { return !exists(own + "/logs/cleanup_20200101_000000.json"); }},
            {"record_cleanup_action", false,
             [] { (void)logger::record_cleanup_action({{true, "垃圾清理", "C:\\Temp\\x.tmp", 1, std::nullopt}}, 1); },
             [=](const std::string& own) { return exists(own + "/logs/cleanup_20250301_140509.json"); }},
        };
    }

    // The rotation a saved session starts runs on its own: it is waited for (bounded) while the
    // link still stands, in the folder the session went to or in Documents.
    void await_rotation(const std::string& own_host)
    {
        const std::string ours = own_host + "/logs/cleanup_20200101_000000.json";
        const std::string theirs = d.machine.host(kDocuments) + "/logs/20200101_000000.json";
        for (int i = 0; i < 500 && fs::exists(ours) && fs::exists(theirs); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    DataDirMachine d{RunMode::Installed};
    std::string data;
    const std::string picture = "C:\\Users\\tester\\Pictures\\new.png";
};

}  // namespace

// The folder becomes a link to Documents at the moment between its judgement and the road's
// work: the road acts in the folder it judged, and Documents keeps every file as it was.
TEST_F(HousekeepingRace, AFolderSwappedForALinkAfterItsJudgementLeadsNothingIntoDocuments)
{
    SKIP_ON_WINDOWS("swaps folders through host paths");
    data_dir::detail::housekeeping_judged_hook = swap_when_judged;
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.what);
        plant();
        const auto documents = contents_below(d.machine.host(kDocuments));
        const std::string own = d.machine.host(road.ai ? kAi : data);
        SwapOnJudgement swap{road.ai ? kAi : data, own, own + ".parked", d.machine.host(kDocuments)};
        g_swap = &swap;
        road.run();
        g_swap = nullptr;
        EXPECT_TRUE(swap.swapped) << "the road judged no folder";
        if (swap.swapped && std::string_view(road.what) == "record_cleanup_action") await_rotation(swap.parked);
        swap.restore();
        EXPECT_EQ(contents_below(d.machine.host(kDocuments)), documents);
        EXPECT_TRUE(road.acted(own)) << "the road did not act in the folder it judged";
    }
}

// The same roads, many times each, while the folder flips between itself and a link to
// Documents on its own: whenever the flip falls, Documents keeps every file as it was.
TEST_F(HousekeepingRace, AFolderFlippingToALinkWhileARoadRunsLeadsNothingIntoDocuments)
{
    SKIP_ON_WINDOWS("flips folders through host paths");
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.what);
        plant(false);
        const auto documents = contents_below(d.machine.host(kDocuments));
        const std::string own = d.machine.host(road.ai ? kAi : data);
        Flipper flipper(own, d.machine.host(kDocuments));
        for (int round = 0; round < 60; ++round) {
            plant(false);
            flipper.run();
            road.run();
            flipper.pause();
            ASSERT_EQ(contents_below(d.machine.host(kDocuments)), documents) << "round " << round;
        }
        EXPECT_GT(flipper.flips(), 0u);
    }
}
