// The AI model scan: de-duplication and merging of sources, covered folders, and the command
// on fixture machines (quick, deep without elevation, paths that are not valid Unicode).
#include "ai_models/model_scan.h"
#include "commands/command_call.h"
#include "host/app.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

using namespace tolvaskern;
using namespace tolvaskern::ai_models;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
const std::string kProfile = "C:\\Users\\tester";

// The total is taken as given and not summed from the models, so a test can tell a source's own
// figure from one worked out from its entries. The path follows from the name: "ComfyUI" lies at
// D:\ComfyUI.
AiModelSource source(std::string name, std::uint64_t total, std::vector<AiModelEntry> models)
{
    AiModelSource s;
    s.name = std::move(name);
    s.path = "D:\\" + s.name;
    s.total_size = total;
    // The count is read while the argument still holds the entries; after the move on the next
    // line the vector's content is no longer to be relied on.
    s.model_count = models.size();
    s.models = std::move(models);
    return s;
}

void sparse(const FixtureMachine& machine, const std::string& path, std::uint64_t bytes)
{
    // write_file gives back the host path of the empty file, and resize_file then stretches it. No
    // data is written, so sizes of several GiB stay cheap where the file system supports holes.
    fs::resize_file(machine.write_file(path, ""), bytes);
}

}  // namespace

TEST(AiModelDedupe, AModelListedTwiceStaysWithTheHigherRankedSource)
{
    FixtureMachine machine;
    machine.drive('D').install();
    sparse(machine, "D:\\shared\\m.gguf", 100);
    // The same file is claimed three times, once in another letter case. Ollama comes last in the
    // list and still keeps it, so rank decides and not position.
    auto deduped = dedupe_model_entries({
        source("ComfyUI", 500, {{"checkpoints / m.gguf", 100, "d:\\SHARED\\m.gguf"}, {"c2", 50, "D:\\c2.gguf"}}),
        source("LM Studio", 100, {{"m.gguf", 100, "D:\\shared\\m.gguf"}}),
        source("Ollama", 100, {{"m", 100, "D:\\shared\\m.gguf"}}),
    });
    // LM Studio loses its only entry to Ollama, and a source left without models drops out of the
    // answer.
    ASSERT_EQ(deduped.size(), 2u);
    EXPECT_EQ(deduped[0].name, "ComfyUI");
    // d:\SHARED\m.gguf matched D:\shared\m.gguf, which leaves c2 alone; the count goes from 2 to 1
    // with it.
    EXPECT_EQ(deduped[0].model_count, 1u);
    EXPECT_EQ(deduped[0].total_size, 500u);  // the source's own figure stays
    EXPECT_EQ(deduped[1].name, "Ollama");
}

TEST(AiModelDedupe, FoldersAreKeyedBySourceAndNameAndSameNamedSourcesMerge)
{
    FixtureMachine machine;
    machine.drive('D').install();
    machine.make_folder("D:\\ollama");
    // Two Ollama models share the root folder as their path: both stay.
    auto deduped = dedupe_model_entries({source("Ollama", 10, {{"a:1", 5, "D:\\ollama"}, {"b:2", 5, "D:\\ollama"}})});
    ASSERT_EQ(deduped.size(), 1u);
    EXPECT_EQ(deduped[0].model_count, 2u);

    // The two ComfyUI sources stand apart in the list and overlap in model "a", so this covers the
    // merge, the repeated entry and the sum of the totals at once.
    auto grouped = group_model_sources({
        source("ComfyUI", 3, {{"a", 3, "D:\\a.gguf"}}),
        source("HuggingFace", 4, {{"h", 4, "D:\\h.gguf"}}),
        source("ComfyUI", UINT64_MAX, {{"b", 9, "D:\\b.gguf"}, {"a", 3, "D:\\a.gguf"}}),
    });
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].name, "ComfyUI");
    // 3 + UINT64_MAX would wrap round to 2; the merged total has to stop at the maximum instead.
    EXPECT_EQ(grouped[0].total_size, UINT64_MAX);
    // Three entries come in and "a", with the same path both times, counts once. "b" has 9 bytes
    // against 3 and leads, although "a" was listed first.
    ASSERT_EQ(grouped[0].models.size(), 2u);
    EXPECT_EQ(grouped[0].models[0].name, "b");
}

TEST(AiModelDedupe, CoveredPathsSkipUnclassifiedAndRepeats)
{
    FixtureMachine machine;
    machine.drive('D').install();
    // The ComfyUI source and the folders of its two models all come to D:\ComfyUI, in two letter
    // cases, so one covered path is left, in the first spelling. The unclassified source adds
    // neither its own path nor D:\x.
    auto covered = build_covered_paths({
        source("ComfyUI", 1, {{"a", 1, "D:\\ComfyUI\\a.gguf"}, {"b", 1, "D:\\comfyui\\b.gguf"}}),
        source("未归类", 1, {{"c", 1, "D:\\x\\c.gguf"}}),
    });
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_EQ(covered[0].path, "D:\\ComfyUI");
}

namespace {

// Each of the four stores gets one model, of 4, 3, 2 and 1 GiB. The sizes differ so that the order
// of the sources is fixed; a test that adds a file has to reckon with these totals.
class AiModelScanCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_.drive('D');
        machine_.install();
        sparse(machine_, kProfile + "\\.ollama\\models\\blobs\\sha256-aa", 4 * kGiB);
        // The manifest ties the name to the weights: its digest sha256:aa stands for the blob file
        // sha256-aa written above, and its last two path parts give the name llama3:8b.
        machine_.write_file(kProfile + "\\.ollama\\models\\manifests\\r\\library\\llama3\\8b",
                            R"({"layers":[{"digest":"sha256:aa"}]})");
        sparse(machine_, kProfile + "\\.cache\\huggingface\\hub\\models--org--name\\snapshots\\r\\m.safetensors", 2 * kGiB);
        sparse(machine_, "D:\\ComfyUI\\models\\loras\\l.safetensors", kGiB);
        sparse(machine_, kProfile + "\\.lmstudio\\models\\p\\q.gguf", 3 * kGiB);
    }
    FixtureMachine machine_;
};

}  // namespace

TEST_F(AiModelScanCommand, QuickScanAnswersTheFourSourcesLargestFirst)
{
    // Without enableDeepDiscovery in the arguments the command runs the quick scan.
    auto answer = call_command("scan_ai_model_assets", json::object());
    ASSERT_TRUE(answer.ok) << answer.value;
    const auto& result = answer.value;
    std::vector<std::string> names;
    for (const auto& s : result["sources"]) names.push_back(s["name"]);
    // 4, 3, 2 and 1 GiB: the sources come by falling size, and the indexes used below rest on that
    // order.
    EXPECT_EQ(names, (std::vector<std::string>{"Ollama", "LM Studio", "HuggingFace", "ComfyUI"}));
    EXPECT_EQ(result["sources"][0]["models"][0]["name"], "llama3:8b");
    EXPECT_EQ(result["sources"][2]["models"][0]["name"], "org/name");
    EXPECT_EQ(result["sources"][3]["models"][0]["name"], "loras / l.safetensors");
    EXPECT_EQ(result["total_model_count"], 4);
    EXPECT_EQ(result["source_count"], 4);
    EXPECT_EQ(result["discovery_mode"], "quick");
    EXPECT_TRUE(result["warnings"].empty());
    std::vector<std::string> stages;
    for (const auto& p : result["phase_durations"]) stages.push_back(p["stage"]);
    // A quick scan reports these three stages in the order they ran; a deep scan that fell back
    // has to show the same number of progress events.
    EXPECT_EQ(stages, (std::vector<std::string>{"config", "dedupe", "summary"}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // The keys are compared in the order they are written, which is not alphabetical, so moving a
    // field in the answer breaks this check as much as renaming one.
    EXPECT_EQ(keys, (std::vector<std::string>{"total_size", "total_model_count", "source_count", "sources", "warnings",
                                              "scan_duration_ms", "discovery_mode", "phase_durations"}));
}

TEST_F(AiModelScanCommand, DeepWithoutElevationWarnsAndStaysQuick)
{
    // SetUp has already installed the machine, so it is installed once more with the changed
    // elevation before the scan runs.
    machine_.elevated(false).install();
    host::App app;
    std::vector<json> events;
    std::mutex mutex;
    app.add_sink([&](const std::string& event, const json& payload) -> std::expected<void, std::string> {
        // The lock lets progress arrive from another thread than the test's; events of other kinds
        // pass through without being kept.
        std::lock_guard lock(mutex);
        if (event == kProgressEvent) events.push_back(payload);
        return {};
    });
    // Deep discovery is asked for. Without elevation the scan does not fail: it answers as a quick
    // one and says so in a single warning.
    auto result = discover_ai_models(true, &app);
    EXPECT_EQ(result.discovery_mode, "quick");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{std::string(kElevationWarning)}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["stage"], "config");
    EXPECT_EQ(events[0]["message"], "正在读取 AI 平台配置和已知模型目录");
    EXPECT_TRUE(events[2]["drive_label"].is_null());

    // A string where a boolean belongs is an error, not a value to be read as true or false.
    auto wrong = call_command("scan_ai_model_assets", {{"enableDeepDiscovery", "yes"}});
    EXPECT_FALSE(wrong.ok);
}

// The byte 0xFF cannot occur in UTF-8. The folder has to be found by its real name on disk and
// still be put into an answer that is valid text.
TEST_F(AiModelScanCommand, APathThatIsNotUnicodeIsWrittenWithReplacementCharacters)
{
    SKIP_ON_WINDOWS("a file name that is not valid UTF-8 is a Linux file system's; Windows names are UTF-16");
    // A name that is not valid Unicode is never a model name; a folder above the model can be.
    sparse(machine_, kProfile + "\\.lmstudio\\models\\bad\xff\\m.gguf", 5 * kGiB);
    auto answer = call_command("scan_ai_model_assets", json::object());
    ASSERT_TRUE(answer.ok) << answer.value;
    // LM Studio now holds 5 + 3 = 8 GiB against Ollama's 4, so it is the first source, and the 5
    // GiB file is its first model.
    const auto& lm = answer.value["sources"][0];
    EXPECT_EQ(lm["name"], "LM Studio");
    EXPECT_EQ(lm["models"][0]["name"], "m.gguf");
    // EF BF BD is U+FFFD in UTF-8: the one bad byte becomes one replacement character, and the
    // rest of the path stays as it was.
    EXPECT_EQ(lm["models"][0]["path"], kProfile + "\\.lmstudio\\models\\bad\xEF\xBF\xBD\\m.gguf");
    // nlohmann's dump throws by default on a string that is not valid UTF-8, so a raw path left
    // anywhere in the answer would fail here.
    EXPECT_NO_THROW((void)answer.value.dump());
}

TEST_F(AiModelScanCommand, EachModelSaysWhetherTheDeleteTakesItAndTheDeleteAgrees)
{
    // A blob no manifest lists is listed on its own: a file the model recognition does not know.
    sparse(machine_, kProfile + "\\.ollama\\models\\blobs\\sha256-bb", 2 * 1048576);
    auto answer = call_command("scan_ai_model_assets", json::object());
    ASSERT_TRUE(answer.ok) << answer.value;
    // Keyed by name, which works because the five models on this machine have different names.
    std::map<std::string, bool> deletable;
    std::vector<std::string> keys;
    for (const auto& source : answer.value["sources"])
        for (const auto& model : source["models"]) {
            deletable[model["name"].get<std::string>()] = model["deletable"].get<bool>();
            // Emptied for each model, so what is compared after the loop are the keys of the last
            // one.
            keys.clear();
            for (const auto& [key, value] : model.items()) keys.push_back(key);
        }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "path", "deletable"}));
    // The stores' own folders and blobs are the stores' to remove; model files are ours.
    EXPECT_EQ(deletable, (std::map<std::string, bool>{{"llama3:8b", false},
                                                      {"未记录权重的 blob · bb", false},
                                                      {"org/name", false},
                                                      {"loras / l.safetensors", true},
                                                      {"q.gguf", true}}));

    // The delete refuses exactly what the scan marked, and takes what it did not.
    for (const auto& source : answer.value["sources"])
        for (const auto& model : source["models"]) {
            const std::string path = model["path"];
            SCOPED_TRACE(path);
            // The path goes back just as the scan gave it, so this also checks that the delete can
            // use the scan's spelling.
            auto deleted = call_command("delete_ai_model", {{"path", path}});
            // The flag from the scan is the expected outcome: a model marked deletable has to go
            // as one success, and any other has to make the command fail.
            if (model["deletable"].get<bool>()) {
                ASSERT_TRUE(deleted.ok) << deleted.value;
                EXPECT_EQ(deleted.value["success_count"], 1);
            } else {
                EXPECT_FALSE(deleted.ok);
            }
        }
    // A refusal must also leave the files alone, both the blob that a manifest lists and the one
    // that none does.
    EXPECT_TRUE(machine_.exists(kProfile + "\\.ollama\\models\\blobs\\sha256-aa"));
    EXPECT_TRUE(machine_.exists(kProfile + "\\.ollama\\models\\blobs\\sha256-bb"));
    EXPECT_FALSE(machine_.exists(kProfile + "\\.lmstudio\\models\\p\\q.gguf"));
}
