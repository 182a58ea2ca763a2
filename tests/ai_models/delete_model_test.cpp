// Deleting one AI model through the command: files through the engine without reboot
// scheduling, packages measured and removed without following links, refusals.
#include "ai_models/delete_model.h"
#include "commands/command_call.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

// GoogleTest creates a new fixture object for each test, so files, links and locks from one test
// do not reach the next. Drive D is installed in SetUp, before a test body writes to it.
class DeleteAiModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_.drive('D').install();
    }
    FixtureMachine machine_;
};

}  // namespace

TEST_F(DeleteAiModel, DeletesARecognisedFileWhateverItsSize)
{
    machine_.write_file("D:\\models\\tiny.gguf", std::string(1000, 'g'));
    // The spaces around the path are deliberate: the command has to trim them before it looks for
    // the file.
    auto answer = call_command("delete_ai_model", {{"path", "  D:\\models\\tiny.gguf "}});
    // An ok answer means that the command ran. Whether the file really went is told by the counts
    // inside the value.
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["success_count"], 1);
    EXPECT_FALSE(machine_.exists("D:\\models\\tiny.gguf"));
}

TEST_F(DeleteAiModel, AFileInUseFailsAndIsNotScheduled)
{
    machine_.write_file("D:\\Temp\\held.safetensors", "w");
    // The lock has to stay in a named variable: as a temporary it would be gone before the command
    // runs, and the file would no longer be in use.
    auto lock = machine_.lock_file("D:\\Temp\\held.safetensors");
    auto answer = call_command("delete_ai_model", {{"path", "D:\\Temp\\held.safetensors"}});
    // A file in use is reported as a failed item within an ok answer, not as a command error. The
    // zero pending count shows that it was not left for the next restart either.
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["failed_count"], 1);
    EXPECT_EQ(answer.value["reboot_pending_count"], 0);
    EXPECT_EQ(answer.value["needs_reboot"], false);
    EXPECT_TRUE(machine_.exists("D:\\Temp\\held.safetensors"));
}

TEST_F(DeleteAiModel, RemovesAPackageAndReportsItsSize)
{
    machine_.write_file("D:\\models\\weights.mlpackage\\Data\\a.bin", std::string(300, 'a'));
    machine_.write_file("D:\\models\\weights.mlpackage\\Manifest.json", std::string(20, 'm'));
    machine_.write_file("D:\\keep\\sentinel.bin", std::string(5000, 's'));
    // The link leads out of the package to a 5000-byte file. Following it would raise the reported
    // size from 300 + 20 = 320 to 5320 and could delete the sentinel.
    machine_.make_link("D:\\models\\weights.mlpackage\\Data\\outside", "D:\\keep");
    auto answer = call_command("delete_ai_model", {{"path", "D:\\models\\weights.mlpackage"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["success_count"], 1);
    EXPECT_EQ(answer.value["freed_logical_size"], 320);  // the link's target is not measured
    // The result row carries the path of the package itself, not of a file inside it.
    EXPECT_EQ(answer.value["file_results"][0]["path"], "D:\\models\\weights.mlpackage");
    EXPECT_FALSE(machine_.exists("D:\\models\\weights.mlpackage"));
    EXPECT_TRUE(machine_.exists("D:\\keep\\sentinel.bin"));
}

TEST_F(DeleteAiModel, APackageThatIsALinkGoesAsALink)
{
    machine_.write_file("D:\\real\\inside.bin", std::string(70, 'r'));
    // Has to come before the link is made, since the rest of the test depends on a working
    // symbolic link.
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    machine_.make_link("D:\\models\\linked.mlpackage", "D:\\real");
    auto answer = call_command("delete_ai_model", {{"path", "D:\\models\\linked.mlpackage"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["success_count"], 1);
    // The 70 bytes behind the link are not freed, so they do not count.
    EXPECT_EQ(answer.value["freed_logical_size"], 0);
    // Asks about the link itself instead of following it, because the target folder is meant to
    // survive.
    EXPECT_FALSE(fs::is_symlink(machine_.host("D:\\models\\linked.mlpackage")));
    EXPECT_TRUE(machine_.exists("D:\\real\\inside.bin"));
}

TEST_F(DeleteAiModel, APackageInAProtectedPlaceIsRefusedAsTheEngineWould)
{
    // A folder named like a package where no engine may remove anything whole.
    machine_.write_file("C:\\Windows\\System32\\x.mlpackage\\model.bin", "keep");
    machine_.write_file("C:\\Users\\tester\\Documents\\a.mlpackage\\model.bin", "keep");
    // The second path takes a detour through "..", which leads back to the same Documents folder.
    // Protection must therefore be judged on the resolved path, not on the text as given.
    for (auto path : {"C:\\Windows\\System32\\x.mlpackage", "C:\\Users\\tester\\..\\tester\\Documents\\a.mlpackage"}) {
        SCOPED_TRACE(path);
        auto answer = call_command("delete_ai_model", {{"path", path}});
        ASSERT_TRUE(answer.ok) << answer.value;
        // A protected place gives an ok answer with one failed row, unlike the refusals of
        // non-models further down, which fail the whole command.
        EXPECT_EQ(answer.value["success_count"], 0);
        EXPECT_EQ(answer.value["failed_count"], 1);
        EXPECT_EQ(answer.value["file_results"][0]["failure_reason"], "SystemProtected");
    }
    EXPECT_TRUE(machine_.exists("C:\\Windows\\System32\\x.mlpackage\\model.bin"));
}

TEST_F(DeleteAiModel, RefusesWhatIsNotAModel)
{
    machine_.write_file("D:\\models\\weights\\a.bin", "x");
    machine_.write_file("D:\\notes.txt", "x");
    struct Case {
        std::string path;
        std::string error;
    };
    // One case for each refusal: a folder without a package name, a file with a foreign extension,
    // and a path with a model extension where no file exists. The messages are compared in full,
    // so changing their wording means changing them here too.
    const Case cases[] = {
        {"D:\\models\\weights", "当前目录不是可删除的 AI 模型包"},
        {"D:\\notes.txt", "当前文件格式不在 AI 模型删除范围内"},
        {"D:\\gone.gguf", "模型文件不存在，或当前路径不是普通文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = call_command("delete_ai_model", {{"path", c.path}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    EXPECT_TRUE(machine_.exists("D:\\models\\weights\\a.bin"));
}

TEST_F(DeleteAiModel, TheRuleTheScanAsksIsTheOneTheDeleteApplies)
{
    machine_.write_file("D:\\models\\weights\\a.bin", "x");
    machine_.write_file("D:\\models\\w.mlpackage\\a.bin", "x");
    machine_.write_file("D:\\models\\tiny.gguf", "x");
    machine_.write_file("D:\\notes.txt", "x");
    struct Case {
        std::string path;
        // Holds either the kind of model or the refusal text, so one comparison covers both
        // outcomes.
        std::expected<ai_models::DeletableModel, std::string> kind;
    };
    // The refusal texts equal those of the command test above, which ties the two callers to one
    // rule. The padded first path shows that the rule trims by itself.
    const Case cases[] = {
        {" D:\\models\\w.mlpackage ", ai_models::DeletableModel::Package},
        {"D:\\models\\tiny.gguf", ai_models::DeletableModel::File},
        {"D:\\models\\weights", std::unexpected("当前目录不是可删除的 AI 模型包")},
        {"D:\\notes.txt", std::unexpected("当前文件格式不在 AI 模型删除范围内")},
        {"D:\\gone.gguf", std::unexpected("模型文件不存在，或当前路径不是普通文件")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ai_models::deletable_model(c.path), c.kind);
    }
}
