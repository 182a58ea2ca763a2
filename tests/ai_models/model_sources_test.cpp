// The four known model sources on fixture stores, and the ComfyUI configuration readers.
#include "ai_models/model_sources.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::ai_models;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kGiB = 1ULL << 30;
const std::string kProfile = "C:\\Users\\tester";

// A file of `bytes` that takes no disk space.
void sparse(const FixtureMachine& machine, const std::string& path, std::uint64_t bytes)
{
    const std::string host = machine.write_file(path, "");
    fs::resize_file(host, bytes);
}

// The names keep the source's order, so comparing the list also checks how the models are sorted.
std::vector<std::string> names_of(const AiModelSource& source)
{
    std::vector<std::string> names;
    for (const auto& model : source.models) names.push_back(model.name);
    return names;
}

class ModelSources : public ::testing::Test {
protected:
    // The machine is not installed here: tests first set the environment variables they need and
    // then install it themselves.
    void SetUp() override { machine_.drive('D'); }
    FixtureMachine machine_;
};

}  // namespace

// A snapshot holds links into the blobs folder, so its size is that of the files the links lead
// to. When no link leads anywhere, the blobs themselves are measured.
TEST_F(ModelSources, HuggingFaceSizesModelsByTheirLargestSnapshotThroughLinks)
{
    SKIP_ON_WINDOWS("the test makes a dangling link with std::filesystem, which has none in MinGW");
    machine_.install();
    const std::string hub = kProfile + "\\.cache\\huggingface\\hub";
    // Two revisions sharing one blob and each with one of their own: 3 GiB + 2 GiB against 3 GiB + 1 GiB.
    sparse(machine_, hub + "\\models--org--name\\blobs\\shared", 3 * kGiB);
    sparse(machine_, hub + "\\models--org--name\\blobs\\a", 2 * kGiB);
    sparse(machine_, hub + "\\models--org--name\\blobs\\b", 1 * kGiB);
    machine_.make_link(hub + "\\models--org--name\\snapshots\\r1\\model.safetensors", hub + "\\models--org--name\\blobs\\shared");
    machine_.make_link(hub + "\\models--org--name\\snapshots\\r1\\extra.bin", hub + "\\models--org--name\\blobs\\a");
    machine_.make_link(hub + "\\models--org--name\\snapshots\\r2\\model.safetensors", hub + "\\models--org--name\\blobs\\shared");
    machine_.make_link(hub + "\\models--org--name\\snapshots\\r2\\extra.bin", hub + "\\models--org--name\\blobs\\b");
    // Dangling links: the model is measured by walking its own blobs instead.
    sparse(machine_, hub + "\\models--a--b---c\\blobs\\x", 7 * kMiB);
    fs::create_directories(machine_.host(hub + "\\models--a--b---c\\snapshots\\r"));
    // The link is made on the host directly, to a target that does not exist, so the snapshot has
    // an entry but no size to read from it.
    fs::create_symlink("/nonexistent/blob", machine_.host(hub + "\\models--a--b---c\\snapshots\\r\\w.bin"));
    // The largest folder in the hub, yet no model: without the models-- prefix it gets no entry.
    sparse(machine_, hub + "\\datasets--org--set\\blobs\\d", 9 * kGiB);
    // A model folder whose snapshot holds no file has nothing to measure and is left out of the
    // names below.
    machine_.make_folder(hub + "\\models--empty--one\\snapshots\\r");

    auto output = scan_huggingface_cache();
    ASSERT_TRUE(output.source);
    EXPECT_TRUE(output.warnings.empty());
    const auto& source = *output.source;
    EXPECT_EQ(source.name, "HuggingFace");
    // The source points at the cache folder above the hub, not at the hub itself.
    EXPECT_EQ(source.path, kProfile + "\\.cache\\huggingface");
    // After the prefix each "--" is turned into "/" from left to right, so a--b---c becomes
    // a/b/-c, with the third dash left on the last part.
    EXPECT_EQ(names_of(source), (std::vector<std::string>{"org/name", "a/b/-c"}));
    // r1 gives 3 + 2 = 5 GiB and r2 gives 3 + 1 = 4, and the larger one counts. Adding both would
    // give 9 GiB and taking all blobs 6; the total further down does use 6, as each blob lies on
    // disk once.
    EXPECT_EQ(source.models[0].size, 5 * kGiB);
    EXPECT_EQ(source.models[1].size, 7 * kMiB);
    // The whole cache, datasets included, counts in the source's total.
    EXPECT_EQ(source.total_size, 6 * kGiB + 7 * kMiB + 9 * kGiB);
}

TEST_F(ModelSources, HuggingFaceReachedThroughEachVariableListsAHubOnce)
{
    // Both variables name one folder in different letter cases. Compared by plain text they would
    // be two hubs, and x/y would be listed twice.
    machine_.env("HF_HUB_CACHE", "D:\\hf\\hub").env("HUGGINGFACE_HUB_CACHE", "d:\\HF\\HUB").install();
    sparse(machine_, "D:\\hf\\hub\\models--x--y\\snapshots\\r\\m.gguf", 60 * kMiB);
    auto output = scan_huggingface_cache();
    ASSERT_TRUE(output.source);
    EXPECT_EQ(names_of(*output.source), (std::vector<std::string>{"x/y"}));
    // A hub named by its own variable is the source's path as it stands, in the first spelling;
    // with HF_HOME below, the path is the home folder and the hub is looked for inside it.
    EXPECT_EQ(output.source->path, "D:\\hf\\hub");

    FixtureMachine home;
    // Installing a second machine while the first still exists puts the second in force: the scan
    // that follows finds only/one and no longer x/y.
    home.drive('D').env("HF_HOME", "D:\\hfhome").install();
    sparse(home, "D:\\hfhome\\hub\\models--only--one\\snapshots\\r\\m.gguf", 60 * kMiB);
    auto from_home = scan_huggingface_cache();
    ASSERT_TRUE(from_home.source);
    EXPECT_EQ(from_home.source->path, "D:\\hfhome");
    EXPECT_EQ(names_of(*from_home.source), (std::vector<std::string>{"only/one"}));
}

TEST_F(ModelSources, HuggingFaceHubOfDatasetsOnlyGivesNoSource)
{
    machine_.install();
    sparse(machine_, kProfile + "\\.cache\\huggingface\\hub\\datasets--a--b\\blobs\\x", kGiB);
    // There is 1 GiB on disk, but a source needs at least one model, so its size alone does not
    // make it appear.
    EXPECT_FALSE(scan_huggingface_cache().source);
}

// A model's size is its config blob plus its layers, so a shared layer counts in full in each
// model. The source's total counts each listed blob once: 4 GiB + 300 bytes and the orphan, where
// the model sizes would add up to over 8 GiB.
TEST_F(ModelSources, OllamaNamesManifestsSharesBlobsAndListsOrphans)
{
    machine_.install();
    const std::string root = kProfile + "\\.ollama\\models";
    const std::string blobs = root + "\\blobs";
    const std::string manifests = root + "\\manifests";
    sparse(machine_, blobs + "\\sha256-base", 4 * kGiB);
    sparse(machine_, blobs + "\\sha256-cfg1", 100);
    sparse(machine_, blobs + "\\sha256-cfg2", 200);
    // Exactly at the limit, so it is listed as an orphan; the next blob is one byte below, and
    // appears neither in the names nor in the total.
    sparse(machine_, blobs + "\\sha256-0123456789abcdef0123", kOrphanBlobMinSize);
    sparse(machine_, blobs + "\\sha256-small", kOrphanBlobMinSize - 1);
    // The md5 layer matches no blob and is passed over without a warning; the model keeps the size
    // of its other blobs.
    machine_.write_file(manifests + "\\registry.ollama.ai\\library\\llama3\\8b",
                        R"({"config":{"digest":"sha256:cfg1"},"layers":[{"digest":"sha256:base"},{"digest":"md5:x"}]})");
    // The host part hf.co is dropped and user/repo stays, while the manifest above loses its
    // registry and "library" as well. The last path part is the tag in both.
    machine_.write_file(manifests + "\\hf.co\\user\\repo\\Q4",
                        R"({"config":{"digest":"sha256:cfg2"},"layers":[{"digest":"sha256:base"}]})");
    // The only layer has no blob on disk, so this manifest gives no model, and no warning either.
    machine_.write_file(manifests + "\\x\\y", R"({"layers":[{"digest":"sha256:missing"}]})");

    auto output = scan_ollama_models();
    EXPECT_TRUE(output.warnings.empty());
    ASSERT_TRUE(output.source);
    const auto& source = *output.source;
    auto names = names_of(source);
    ASSERT_EQ(names.size(), 3u);
    // Both models share the 4 GiB base and differ only by their configs of 200 and 100 bytes,
    // which is what puts this one first.
    EXPECT_EQ(names[0], "user/repo:Q4");
    EXPECT_EQ(names[1], "llama3:8b");
    // The orphan's digest has 20 characters, of which the name shows the first 12.
    EXPECT_EQ(names[2], "未记录权重的 blob · 0123456789ab");
    EXPECT_EQ(source.models[0].size, 4 * kGiB + 200);
    EXPECT_EQ(source.models[1].size, 4 * kGiB + 100);
    // A manifest model has the store's root as its path, not a blob, since its blobs may belong to
    // other models too. Several models can therefore carry the same path.
    EXPECT_EQ(source.models[0].path, stored_spelling(root));
    EXPECT_EQ(source.path, stored_spelling(root));
    // The shared base counts once in the total.
    EXPECT_EQ(source.total_size, 4 * kGiB + 300 + kOrphanBlobMinSize);
}

TEST_F(ModelSources, OllamaMalformedManifestWarnsAndDropsTheRootsManifestModels)
{
    machine_.env("OLLAMA_MODELS", "D:\\ollama").install();
    sparse(machine_, "D:\\ollama\\blobs\\sha256-aaaa", 2 * kMiB);
    machine_.write_file("D:\\ollama\\manifests\\r\\library\\m\\a", R"({"layers":[{"digest":"sha256:aaaa"}]})");
    // The broken manifest lies between two good ones, so that whichever is read first, a good one
    // may already have been accepted when this fails.
    machine_.write_file("D:\\ollama\\manifests\\r\\library\\m\\b", "{not json");
    machine_.write_file("D:\\ollama\\manifests\\r\\library\\m\\c", R"({"layers":[{"digest":"sha256:aaaa"}]})");
    auto output = scan_ollama_models();
    ASSERT_EQ(output.warnings.size(), 1u);
    // Only the start is compared: after the comma comes the reason for the failure.
    EXPECT_TRUE(output.warnings[0].starts_with("解析 Ollama manifest 失败：D:\\ollama\\manifests\\r\\library\\m\\b，"))
        << output.warnings[0];
    // Whatever the walk order, no manifest model of this root is listed.
    if (output.source) {
        // With its manifests dropped, the blob may turn up as one that no manifest lists. That is
        // accepted, and so is no source at all.
        for (const auto& model : output.source->models) EXPECT_TRUE(model.name.starts_with("未记录权重的 blob")) << model.name;
    }
}

TEST_F(ModelSources, OllamaRootWithoutBlobsIsIgnored)
{
    machine_.env("OLLAMA_MODELS", "D:\\ollama").install();
    // The manifest is in place, but without a blobs folder the root does not count as a store.
    machine_.write_file("D:\\ollama\\manifests\\r\\library\\m\\a", R"({"layers":[]})");
    EXPECT_FALSE(scan_ollama_models().source);
}

TEST_F(ModelSources, ComfyuiFindsInstallationsOnDrivesProfileAndConfiguration)
{
    machine_.install();
    const std::string appdata = kProfile + "\\AppData\\Roaming\\ComfyUI";
    // Portable build on a drive root, with its own extra paths file.
    sparse(machine_, "D:\\ComfyUI_windows_portable\\ComfyUI\\models\\checkpoints\\sdxl\\base.safetensors", 6 * kGiB);
    // This file lies directly in models and not in a category folder, so it is missing from the
    // names in spite of its 3 GiB.
    sparse(machine_, "D:\\ComfyUI_windows_portable\\ComfyUI\\models\\stray.safetensors", 3 * kGiB);
    // The base path is in quotes and ends in a backslash. It leads to D:\shared\models as a whole,
    // which is why the file under loras is found though only checkpoints is named.
    machine_.write_file("D:\\ComfyUI_windows_portable\\ComfyUI\\extra_model_paths.yaml",
                        "comfy:\n  base_path: \"D:\\shared\\\"\n  checkpoints: models/checkpoints/\n");
    sparse(machine_, "D:\\shared\\models\\loras\\style.safetensors", 3 * kMiB);
    // Size does not make a model: the extension is not a model's, and the next file, which has the
    // right one, is lost because it lies in node_modules.
    sparse(machine_, "D:\\shared\\models\\loras\\notes.txt", 3 * kGiB);
    sparse(machine_, "D:\\shared\\models\\loras\\node_modules\\x.safetensors", kGiB);
    // At 4000 bytes this is far below the 1 GiB that recognition by name asks of a .pt file, yet
    // it is listed: inside a category folder that threshold does not apply.
    sparse(machine_, "D:\\comfyui-old\\models\\embeddings\\e.pt", 4000);
    // Not listed, as its name does not begin with ComfyUI. The single vae entry expected below is
    // the profile's, whose other files are listed too.
    sparse(machine_, "D:\\MyComfyUI\\models\\vae\\v.safetensors", kGiB);
    // The profile's folder, reached again through config.json in another letter case.
    sparse(machine_, kProfile + "\\ComfyUI\\models\\vae\\v.safetensors", 200 * kMiB);
    // The base path sits under an inner key and spells the profile's folder in another case; were
    // it taken for a second folder, its models would appear twice.
    machine_.write_file(appdata + "\\config.json", R"({"z":{"basePath":"C:\\USERS\\TESTER\\comfyui"}})");
    // A package and its own recognised inner file.
    sparse(machine_, kProfile + "\\ComfyUI\\models\\checkpoints\\w.mlpackage\\Data\\weights.bin", 10 * kMiB);

    auto output = scan_comfyui_models();
    ASSERT_TRUE(output.source);
    const auto& source = *output.source;
    // The order is by falling size: 6 GiB, 200 MiB, 10 MiB for the package and for the file in it,
    // 3 MiB, 4000 bytes. A name is the category and the last path part, so the folder sdxl does
    // not show.
    EXPECT_EQ(names_of(source), (std::vector<std::string>{"checkpoints / base.safetensors", "vae / v.safetensors",
                                                          "checkpoints / w.mlpackage", "checkpoints / weights.bin",
                                                          "loras / style.safetensors", "embeddings / e.pt"}));
    EXPECT_EQ(source.path, "D:\\ComfyUI_windows_portable\\ComfyUI\\models");
}

TEST_F(ModelSources, LmStudioUsesTheFirstExistingFolder)
{
    machine_.install();
    // Only this folder exists on the machine, not the .lmstudio one in the profile, so the search
    // has to go on to it. The readme beside the model is as large and is still left out.
    sparse(machine_, kProfile + "\\.cache\\lm-studio\\models\\pub\\m\\q.gguf", 2 * kGiB);
    sparse(machine_, kProfile + "\\.cache\\lm-studio\\models\\pub\\m\\readme.md", 2 * kGiB);
    auto output = scan_lmstudio_models();
    ASSERT_TRUE(output.source);
    EXPECT_EQ(output.source->path, stored_spelling(kProfile + "\\.cache\\lm-studio\\models"));
    EXPECT_EQ(names_of(*output.source), (std::vector<std::string>{"q.gguf"}));
}

TEST(ComfyuiConfiguration, YamlLineReader)
{
    FixtureMachine machine;
    machine.drive('D').install();
    struct Case {
        std::string content;
        std::vector<std::string> roots;
    };
    // A category path that ends in the category's own name is cut back to its parent:
    // models/checkpoints/ gives D:\AI\models, while D:/weights stays whole. A relative base is
    // joined to the file's folder. A base with no usable category after it gives its models
    // folder, but once a category gives a root, as in the last case, that default is not added.
    const Case cases[] = {
        {"a:\n  base_path: D:\\AI\n", {"D:\\AI\\models"}},
        {"checkpoints: x\nbase_path: D:\\AI\n", {"D:\\AI\\models"}},  // a category before any base
        {"base_path: \"D:\\AI\\\"\ncheckpoints: models/checkpoints/\n", {"D:\\AI\\models"}},
        {"base_path: D:\\AI\r\ncheckpoints: D:/weights\r\n", {"D:/weights"}},
        {"base_path: 'rel'\nmodels: m\n# loras: no\nloras:\n", {"D:\\cfg\\rel\\m"}},
        {"base_path: D:\\AI\nunknown: x\nvae: LORAS\n", {"D:\\AI\\LORAS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        machine.write_file("D:\\cfg\\extra.yaml", c.content);
        EXPECT_EQ(read_model_paths_yaml("D:\\cfg", "D:\\cfg\\extra.yaml"), c.roots);
    }
    // A missing file gives an empty list, so callers need not check for it first.
    EXPECT_TRUE(read_model_paths_yaml("D:\\cfg", "D:\\cfg\\missing.yaml").empty());
}

TEST(ComfyuiConfiguration, FindBasePathSearchesKeysInByteOrder)
{
    struct Case {
        const char* text;
        std::optional<std::string> found;
    };
    // In the second case "a" is searched before "b" although it is written later, because
    // nlohmann::json keeps object keys sorted. A basePath that is not a string is passed over and
    // the search goes on; arrays are searched in their own order, and the key must match in letter
    // case.
    const Case cases[] = {
        {R"({"basePath":"A"})", "A"},
        {R"({"b":{"basePath":"B"},"a":[1,{"basePath":"A"}]})", "A"},
        {R"({"basePath":3,"x":{"basePath":"X"}})", "X"},
        {R"([{"y":1},{"basePath":"Y"}])", "Y"},
        {R"({"basepath":"no"})", std::nullopt},
        {R"("basePath")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_base_path(nlohmann::json::parse(c.text)), c.found);
    }
}

// The files count 10 + 20 = 30 bytes. The 1000 in .git are skipped, and the link would add another
// 10 if it were followed.
TEST(ModelFolderSize, BoundedByDepthAndBudgetAndNeverFollowsLinks)
{
    FixtureMachine machine;
    machine.drive('D').install();
    machine.write_file("D:\\m\\a", std::string(10, 'a'));
    machine.write_file("D:\\m\\.git\\big", std::string(1000, 'g'));
    machine.write_file("D:\\m\\s\\b", std::string(20, 'b'));
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    machine.make_link("D:\\m\\link", "D:\\m\\a");
    std::uint64_t budget = kFolderSizeEntryBudget;
    EXPECT_EQ(folder_size_limited("D:\\m", 0, budget), 30u);
    // The budget is passed by reference and counted down. With one entry allowed the result
    // depends on which entry the walk meets first, so only an upper bound is checked.
    std::uint64_t small_budget = 1;
    EXPECT_LE(folder_size_limited("D:\\m", 0, small_budget), 30u);
    EXPECT_EQ(small_budget, 0u);
    // Unlike the folder walk, this does follow the link and gives the size of its target; a folder
    // gives no size at all.
    EXPECT_EQ(linked_file_size("D:\\m\\link"), 10u);
    EXPECT_EQ(linked_file_size("D:\\m\\s"), std::nullopt);
}
