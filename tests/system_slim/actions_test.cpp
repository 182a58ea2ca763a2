/*
 * Issues the clean-up, hibernation, search-index and virtual-memory commands by name through
 * call_command and checks what a caller sees: the answer, the progress events, the arguments the
 * system tools received and the files left behind. A test scripts its tools with tool(), adds a
 * .sleep, .remove or .create file where a tool has to act, and opens an EventLog before the
 * command whose events it reads. Recorded calls add up over a test, so a count includes its
 * earlier commands. The cleanup tests also use the process-wide WINSXS_CLEANUP_RUNNING and
 * WINSXS_ANALYSIS_PID, which tie a cleanup to other cleanups and to a running analysis.
 */
#include "commands/command_call.h"
#include "slim_fixture.h"
#include "system_slim/analysis.h"
#include "system_slim/cleanup.h"
#include "system_slim/power.h"

using namespace tolvaskern;
using namespace tolvaskern::system_slim;
using namespace tolvaskern::test_support;

namespace {

// Folds each event to "phase:percent", so one comparison checks the order, the number and the
// content of the events together. Every event must carry both keys: the elements are const, and
// json's const operator[] does not create a missing one.
std::vector<std::string> phases(const std::vector<json>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["phase"].get<std::string>() + ":" + std::to_string(e["percent"].get<int>()));
    return out;
}

}  // namespace

using CleanupTest = SlimTest;

TEST_F(CleanupTest, NormalCleanupReportsProgressDropsTheCachesAndRecordsTheTime)
{
    // Five percentages, three events: 10 is reported, 0 is dropped because it does not rise, 45.5
    // is cut to 45, the repeated 45.0 is dropped, and 100 is reported. The "1 of 2" has no percent
    // sign behind it and does not count.
    tool("dism.exe", "[==  10.0%  ]\n[==  0.0% ]\nStep 1 of 2: 45.5%\n[== 45.0% ==]\n[== 100.0% ==]\nThe operation completed successfully.");
    // Seeded so that the empty load after the command proves that a successful cleanup drops the
    // cache.
    save_winsxs_disk_cache({1, true, 2, true});
    EventLog events;
    const auto started = unix_seconds_now();
    auto answer = call_command("cleanup_winsxs");
    const auto ended = unix_seconds_now();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, "系统组件存储清理完成");
    auto progress = events.payloads("system-slim:progress");
    EXPECT_EQ(phases(progress), (std::vector<std::string>{"preparing:0", "running:10", "running:45", "running:100", "done:100"}));
    EXPECT_EQ(progress[1]["message"], "正在处理组件存储: 10%");
    EXPECT_EQ(progress[1]["itemId"], "winsxs");
    EXPECT_EQ(progress.back()["message"], "组件存储清理完成");
    EXPECT_EQ(calls("dism.exe"), std::vector<json>{json::parse(R"(["/english","/online","/cleanup-image","/startcomponentcleanup"])")});
    EXPECT_EQ(load_winsxs_disk_cache(), std::nullopt);
    // The time the cleanup finished: within the call, however long a busy machine made it.
    const auto recorded = std::stoll(platform::read_file(data_file("system_slim_last_cleanup.json")).value_or("0"));
    // Both bounds are inclusive because the times are whole seconds and a quick call starts and
    // ends in the same one. A missing file reads as 0 and fails here.
    EXPECT_GE(recorded, static_cast<long long>(started));
    EXPECT_LE(recorded, static_cast<long long>(ended));
    EXPECT_FALSE(WINSXS_CLEANUP_RUNNING.load());
}

TEST_F(CleanupTest, ResetBaseAddsItsSwitchAndLeavesTheLastCleanupTimeAlone)
{
    // Above 100 the event's percent is capped while its message keeps the tool's own figure, so
    // 250.0% gives running:100 with the text "250%".
    tool("dism.exe", "[== 250.0% ==]\n");
    EventLog events;
    auto answer = call_command("cleanup_winsxs_resetbase");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, "组件基线压缩完成，当前已安装的 Windows 更新将无法卸载");
    auto progress = events.payloads("system-slim:progress");
    EXPECT_EQ(phases(progress), (std::vector<std::string>{"preparing:0", "running:100", "done:100"}));
    EXPECT_EQ(progress[1]["message"], "正在处理组件存储: 250%");
    EXPECT_EQ(calls("dism.exe")[0].back(), "/resetbase");
    // Just the normal cleanup records its time; the note shown after a recent cleanup is built
    // from that file.
    EXPECT_FALSE(platform::path_exists(data_file("system_slim_last_cleanup.json")));
}

TEST_F(CleanupTest, FailuresAnswerTheirSentences)
{
    // Exit code 1 makes this a failure. The answer quotes the output with the blank space at both
    // ends trimmed and the empty line in the middle kept.
    tool("dism.exe", "\n  Error: 0x800f0806\n\nThe operation could not be completed due to pending operations.\n", 1);
    save_winsxs_disk_cache({1, true, 2, true});
    EventLog events;
    auto failed = call_command("cleanup_winsxs");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "清理失败: Error: 0x800f0806\n\nThe operation could not be completed due to pending operations.");
    EXPECT_EQ(phases(events.payloads("system-slim:progress")), (std::vector<std::string>{"preparing:0", "error:0"}));
    EXPECT_TRUE(load_winsxs_disk_cache());  // caches untouched
    // With text on both streams the answer quotes stderr and leaves "output" out.
    tool("dism.exe", "output", 2, "on stderr\n");
    EXPECT_EQ(call_command("cleanup_winsxs").value, "清理失败: on stderr");

    // Windows has a dism.exe of its own on the path (never to be run by a test): only the
    // simulated machine can lack one.
    if (!test_support::windows_fixture()) {
        std::filesystem::remove(m.tools_path() + "/dism.exe");
        // rfind(prefix, 0) == 0 tests for a prefix; the system's own error text after it is left
        // open.
        EXPECT_EQ(call_command("cleanup_winsxs").value.get<std::string>().rfind("执行 DISM 命令失败: ", 0), 0u);
    }
    // Every failure above must have given the flag back, or later cleanups would be refused as
    // already running.
    EXPECT_FALSE(WINSXS_CLEANUP_RUNNING.load());

    m.elevated(false).install();
    EXPECT_EQ(call_command("cleanup_winsxs_resetbase").value, "需要管理员权限才能执行此操作，请以管理员身份运行程序");
}

TEST_F(CleanupTest, SecondCleanupIsRefusedWhileOneRuns)
{
    tool("dism.exe", "done\n");
    // The tool sleeps 800 ms, which keeps the first cleanup running while the second is tried.
    write("dism.exe.sleep", "800");
    // launch::async forces a thread of its own; a deferred call would not start before get(), and
    // the wait below would run its full 12000 steps of 5 ms, one minute.
    auto first = std::async(std::launch::async, [] { return call_command("cleanup_winsxs"); });
    // However slowly the first call starts, it holds the flag while its tool sleeps.
    for (int i = 0; i < 12000 && !WINSXS_CLEANUP_RUNNING.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The refused call is the other cleanup command, which shows that both share one flag.
    EXPECT_EQ(call_command("cleanup_winsxs_resetbase").value, "组件存储清理正在进行中，请等待当前清理完成");
    // Its answer is printed on failure: a child Wine could not start says so (error 1359),
    // which the Wine suite runner knows to run once more.
    const auto answer = first.get();
    EXPECT_TRUE(answer.ok) << answer.value;
    // One recorded call: the refused command did not reach the tool.
    EXPECT_EQ(calls("dism.exe").size(), 1u);
}

TEST_F(CleanupTest, EndsARunningAnalysisOnlyWhenTasklistNamesDism)
{
    tool("dism.exe", "ok\n");
    tool("taskkill.exe");
    // The name is in capitals, so the match with dism.exe must ignore case.
    tool("tasklist.exe", "\"DISM.EXE\",\"4321\",\"Services\",\"0\",\"6,000 K\"\r\n");
    // Set by hand in place of a real analysis, which publishes its process id here while its tool
    // runs.
    WINSXS_ANALYSIS_PID.store(4321);
    ASSERT_TRUE(call_command("cleanup_winsxs").ok);
    EXPECT_EQ(calls("tasklist.exe")[0], json::parse(R"(["/FI","PID eq 4321","/FO","CSV","/NH"])"));
    EXPECT_EQ(calls("taskkill.exe"), std::vector<json>{json::parse(R"(["/PID","4321","/T","/F"])")});

    // Windows reuses process ids, so a stored id alone does not show that the process is still
    // DISM. With no matching row nothing may be killed.
    tool("tasklist.exe", "INFO: No tasks are running which match the specified criteria.\r\n");
    WINSXS_ANALYSIS_PID.store(4322);
    ASSERT_TRUE(call_command("cleanup_winsxs").ok);
    // Still the one call from the first half, as calls add up.
    EXPECT_EQ(calls("taskkill.exe").size(), 1u);
    // The stale id is cleared even though no process was ended.
    EXPECT_EQ(WINSXS_ANALYSIS_PID.load(), 0u);
}

using HibernationTest = SlimTest;

TEST_F(HibernationTest, TurningOffWaitsForTheFileToGo)
{
    const auto file = m.write_file("C:\\hiberfil.sys", "x");
    tool("powercfg.exe");
    // The scripted powercfg deletes the path listed in this file when it runs, as Windows drops
    // hiberfil.sys.
    write("powercfg.exe.remove", file + "\n");
    EventLog events;
    auto answer = call_command("disable_hibernation");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, "休眠功能已成功关闭，hiberfil.sys 文件将被删除");
    EXPECT_EQ(calls("powercfg.exe"), std::vector<json>{json::parse(R"(["/hibernate","off"])")});
    auto progress = events.payloads("system-slim:progress");
    EXPECT_EQ(phases(progress), (std::vector<std::string>{"preparing:10", "waiting:70", "done:100"}));
    EXPECT_EQ(progress[0]["message"], "正在关闭休眠...");
    EXPECT_EQ(progress[2]["message"], "休眠已关闭");
}

TEST_F(HibernationTest, AFileReleasedLateStillCountsAndOneNeverReleasedFails)
{
    m.write_file("C:\\hiberfil.sys", "x");
    tool("powercfg.exe");
    // Taking the last two values as a number of checks and the gap between them, 20 times 50 ms is
    // about 1 s, well past the release at 300 ms. The second half has 3 times 10 ms and a file
    // that nobody removes.
    set_slim_timings({std::chrono::milliseconds(5000), std::chrono::milliseconds(10), 20, std::chrono::milliseconds(50)});
    // Windows removes the file a moment after the tool returned.
    auto remover = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::filesystem::remove(m.host("C:\\hiberfil.sys"));
    });
    EXPECT_EQ(call_command("disable_hibernation").value, "休眠功能已成功关闭，hiberfil.sys 文件将被删除");
    // Joins the remover before the file is written again, so it cannot delete the new one, and
    // rethrows anything the removal threw.
    remover.get();

    m.write_file("C:\\hiberfil.sys", "x");
    set_slim_timings({std::chrono::milliseconds(5000), std::chrono::milliseconds(10), 3, std::chrono::milliseconds(10)});
    // Opened after the first command, so the three events counted below belong to the second one
    // alone.
    EventLog events;
    auto failed = call_command("disable_hibernation");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "关闭休眠命令已返回成功，但 hiberfil.sys 仍未释放，请重新检测后再试");
    auto progress = events.payloads("system-slim:progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[2]["phase"], "error");
    // This failure comes after the tool succeeded and reports 100, unlike a failed cleanup, which
    // reports 0.
    EXPECT_EQ(progress[2]["percent"], 100);
    EXPECT_EQ(progress[2]["status"], "error");
}

TEST_F(HibernationTest, TurningOnIsVerifiedOnce)
{
    tool("powercfg.exe");
    // The scripted tool creates the listed file when it runs, so the check after it finds
    // hiberfil.sys.
    write("powercfg.exe.create", m.host("C:\\hiberfil.sys") + "\n");
    EXPECT_EQ(call_command("enable_hibernation").value, "休眠功能已成功开启");
    EXPECT_EQ(calls("powercfg.exe")[0], json::parse(R"(["/hibernate","on"])"));

    // The registry still says off: not verified.
    registry("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Power]\r\n\"HibernateEnabled\"=dword:00000000\r\n");
    // The tool succeeds again and the file exists; the registry value 0 is enough to withhold
    // success.
    EXPECT_EQ(call_command("enable_hibernation").value, "休眠状态尚未更新，请重新检测后再试");
}

TEST_F(HibernationTest, ToolFailuresAndRefusals)
{
    EventLog events;
    // No powercfg.exe is scripted yet, so starting it is what fails.
    EXPECT_EQ(call_command("disable_hibernation").value.get<std::string>().rfind("执行 powercfg 失败: ", 0), 0u);
    // The eight bytes before the space form no valid UTF-8 sequence, so each becomes one U+FFFD
    // and the answer can still travel as JSON. The stdout text is left out because stderr has
    // some.
    tool("powercfg.exe", "ignored", 1, "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3 parameter error\r\n");
    EXPECT_EQ(call_command("enable_hibernation").value, "开启休眠失败: \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD parameter error");
    // Neither failure has a final event.
    EXPECT_EQ(phases(events.payloads("system-slim:progress")), (std::vector<std::string>{"preparing:10", "preparing:10"}));

    m.elevated(false).install();
    EXPECT_EQ(call_command("disable_hibernation").value, "需要管理员权限才能执行此操作，请以管理员身份运行程序");
    EXPECT_EQ(call_command("rebuild_search_index").value, "需要管理员权限才能执行此操作，请以管理员身份运行程序");
    // The one call is the failed enable; the commands refused for lack of elevation started
    // nothing.
    EXPECT_EQ(calls("powercfg.exe").size(), 1u);
}

using SearchIndexTest = SlimTest;

TEST_F(SearchIndexTest, RebuildsAnIdleCatalogAndRefusesOneAlreadyCrawling)
{
    SKIP_ON_WINDOWS("the search catalog's state is scripted by the simulated machine's profile");
    const auto log = m.root() + "/reindex.log";
    // Status 4 lets the request through, while 3 and 2 below are refused. All three share one log,
    // so a refused request that still reached the catalog would add a second line to it.
    m.set("search_catalog", {{"status", 4}, {"reindex_log", log}}).install();
    EXPECT_EQ(call_command("rebuild_search_index").value, "已开始重建 Windows 搜索索引，重建在后台进行，完成后搜索结果将恢复正常");
    m.set("search_catalog", {{"status", 3}, {"reindex_log", log}}).install();
    EXPECT_EQ(call_command("rebuild_search_index").value, "搜索索引正在重建中，请稍后再试");
    m.set("search_catalog", {{"status", 2}, {"reindex_log", log}}).install();
    EXPECT_EQ(call_command("rebuild_search_index").value, "搜索索引正在重建中，请稍后再试");
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "reindex SystemIndex\n");  // one request only

    // The trailing space and line break of the system's message are trimmed before the hint about
    // the service is appended.
    m.set("search_catalog", {{"status", 0}, {"hresult", 0x80070422u}, {"message", "无法启动服务。 \r\n"}}).install();
    EXPECT_EQ(call_command("rebuild_search_index").value, "重建索引失败: 无法启动服务。（请确认 Windows Search 服务已启用）");
}

TEST_F(SearchIndexTest, VirtualMemorySettingsOpenWithoutWaiting)
{
    EXPECT_EQ(call_command("open_virtual_memory_settings").value.get<std::string>().rfind("无法打开系统设置: ", 0), 0u);
    tool("SystemPropertiesAdvanced.exe");
    // The tool sleeps 20 s, so an answer within the 15 s bound shows that the command does not
    // wait for it to exit.
    write("SystemPropertiesAdvanced.exe.sleep", "20000");
    const auto started = std::chrono::steady_clock::now();
    auto opened = call_command("open_virtual_memory_settings");
    EXPECT_TRUE(opened.ok);
    EXPECT_EQ(opened.value, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));  // the tool runs 20 s
}
