// Both folder setters (the data folder and the AI data folder) judge the folder the program
// will really use: the program later clears what it keeps there by name.
#include "ai/config.h"
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "platform/win_path.h"
#include "../commands/command_call.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/win_text.h"
#endif

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

enum class Verdict { Accepted, Protected, NotFull, BadName, Unknown };

// The start of each refusal, after the folder's name.
std::string refusal_start(std::string_view subject, Verdict verdict)
{
    switch (verdict) {
    case Verdict::Protected: return fmt::format("{}不能设为受保护的位置", subject);
    case Verdict::NotFull: return fmt::format("{}必须是完整路径", subject);
    case Verdict::BadName: return fmt::format("{}的路径含有文件夹名不能使用的字符", subject);
    case Verdict::Unknown: return fmt::format("无法确定{}实际指向的文件夹", subject);
    case Verdict::Accepted: break;
    }
    return {};
}

bool is_folder_refusal(std::string_view answer)
{
    for (auto verdict : {Verdict::Protected, Verdict::NotFull, Verdict::BadName, Verdict::Unknown})
        if (answer.starts_with(refusal_start("新的数据目录", verdict))) return true;
    return false;
}

std::string answer_text(const CommandAnswer& answer)
{
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

// Runs one folder through both setters (on a fresh machine) and checks the verdict of each.
void expect_verdict(const std::string& folder, Verdict verdict)
{
    SCOPED_TRACE(folder);
    const std::string before = data_dir::get_data_dir();
    auto ai = call_command("set_ai_data_dir", {{"dataDir", folder}});
    auto moved = call_command("set_data_directory", {{"path", folder}});
    if (verdict == Verdict::Accepted) {
        EXPECT_TRUE(ai.ok) << answer_text(ai);
        EXPECT_EQ(ai::load_ai_config().data_dir, folder);
        // A share the fixture machine cannot reach fails later, when the folder is made.
        if (platform::parse_path(folder).prefix == platform::PathPrefix::Disk) {
            EXPECT_TRUE(moved.ok) << answer_text(moved);
            EXPECT_EQ(data_dir::get_data_dir(), folder);
        } else {
            EXPECT_FALSE(is_folder_refusal(answer_text(moved))) << answer_text(moved);
        }
        return;
    }
    ASSERT_FALSE(ai.ok);
    EXPECT_TRUE(answer_text(ai).starts_with(refusal_start("AI 数据目录", verdict))) << answer_text(ai);
    EXPECT_TRUE(answer_text(ai).ends_with(": " + folder)) << answer_text(ai);
    EXPECT_EQ(ai::load_ai_config().data_dir, "");
    ASSERT_FALSE(moved.ok);
    EXPECT_TRUE(answer_text(moved).starts_with(refusal_start("新的数据目录", verdict))) << answer_text(moved);
    EXPECT_TRUE(answer_text(moved).ends_with(": " + folder)) << answer_text(moved);
    EXPECT_EQ(data_dir::get_data_dir(), before);
}

}  // namespace

TEST(DataFolderChoice, EachSetterJudgesTheFolderItWillReallyUse)
{
    struct Row {
        std::string folder;
        Verdict verdict;
    };
    const Row rows[] = {
        // The protected places themselves, empty ones included; below them is the user's choice.
        {"C:\\Users\\tester\\Desktop", Verdict::Protected},
        {"C:\\Users\\tester\\Music", Verdict::Protected},
        {"C:\\Users\\Public", Verdict::Protected},
        {"C:\\Users\\tester\\AppData\\Roaming", Verdict::Protected},
        {"D:\\", Verdict::Protected},
        {"C:\\Users\\tester\\Documents\\tolvaskern", Verdict::Accepted},
        {"C:\\Users\\tester\\AppData\\Roaming\\tolvaskern data", Verdict::Accepted},
        {"D:\\New data", Verdict::Accepted},
        // A drive of this machine through its administrative share is that drive.
        {"\\\\localhost\\C$\\Users\\tester\\Documents", Verdict::Protected},
        {"\\\\?\\UNC\\localhost\\C$\\Users\\tester\\Documents", Verdict::Protected},
        {"\\\\.\\UNC\\localhost\\c$\\Users\\tester\\Desktop", Verdict::Protected},
        {"\\\\127.0.0.1\\C$\\Users\\tester\\Music", Verdict::Protected},
        {"\\\\TESTPC\\C$\\Users\\Public", Verdict::Protected},
        {"\\\\localhost\\D$", Verdict::Protected},
        {"\\\\localhost\\D$\\New data", Verdict::Accepted},
        {"\\\\fileserver\\share\\tolvaskern", Verdict::Accepted},
        // A share of this machine that is not a drive's, a volume that leads to no drive.
        {"\\\\localhost\\Users\\tester\\Documents", Verdict::Unknown},
        {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\Users\\tester\\Documents", Verdict::Unknown},
        // Forms that are not a full path: Windows reads them against a current folder.
        {"C:Users\\tester\\Documents", Verdict::NotFull},
        {"\\Users\\tester\\Documents", Verdict::NotFull},
        {"..\\..\\Documents", Verdict::NotFull},
        {"Documents", Verdict::NotFull},
        {"\\\\?\\C:Users\\tester", Verdict::NotFull},
        // A stream of the folder is the folder; no folder has such a name.
        {"C:\\Users\\tester\\Documents::$DATA", Verdict::BadName},
        {"C:\\Users\\tester\\Documents:$I30:$INDEX_ALLOCATION", Verdict::BadName},
        {"D:\\New*data", Verdict::BadName},
        {"D:\\...", Verdict::BadName},
    };
    for (const auto& row : rows) {
        DataDirMachine m(RunMode::Installed);
        expect_verdict(row.folder, row.verdict);
    }
}

// The data folder's default home is the program's own: moving back there stays open.
TEST(DataFolderChoice, TheDataFolderMayMoveBackToItsDefaultHome)
{
    DataDirMachine m(RunMode::Installed);
    const std::string home = data_dir::get_data_dir();
    ASSERT_TRUE(call_command("set_data_directory", {{"path", "D:\\Moved"}}).ok);
    std::filesystem::remove_all(m.machine.host(home));
    auto back = call_command("set_data_directory", {{"path", home}});
    EXPECT_TRUE(back.ok) << answer_text(back);
    EXPECT_EQ(data_dir::get_data_dir(), home);
}

#ifdef _WIN32
// A short name is the folder it names: the folder is opened and judged by its final path.
TEST(DataFolderChoice, AShortNameIsJudgedAsTheFolderItNames)
{
    auto short_name = [](const std::string& path) {
        const std::wstring wide = platform::win::wide(path);
        std::wstring out(MAX_PATH, L'\0');
        DWORD n = GetShortPathNameW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
        out.resize(n < out.size() ? n : 0);
        return platform::win::narrow(out);
    };
    struct Row {
        std::string folder;  // its short name is tried
        std::string below;   // a name below it, or nothing
        Verdict verdict;
    };
    const Row rows[] = {
        {"C:\\Users\\tester\\Documents", "", Verdict::Protected},
        {"C:\\Users\\tester\\Downloads", "", Verdict::Protected},
        {"C:\\Users\\tester\\Documents", "tolvaskern", Verdict::Accepted},
        {"D:\\Long data folder", "", Verdict::Accepted},
    };
    for (const auto& row : rows) {
        DataDirMachine m(RunMode::Installed);
        m.machine.make_folder(row.folder);
        std::string folder = short_name(row.folder);
        if (folder.empty() || platform::path_file_name(folder) == platform::path_file_name(row.folder))
            GTEST_SKIP() << "the volume gave no short name for " << row.folder;
        if (!row.below.empty()) folder = platform::join_path(folder, row.below);
        expect_verdict(folder, row.verdict);
    }
}
#endif
