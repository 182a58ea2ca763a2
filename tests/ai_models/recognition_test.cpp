// Model recognition by name, as tables worked out by hand.
#include "ai_models/recognition.h"

#include <gtest/gtest.h>

using namespace tolvaskern::ai_models;

TEST(ModelRecognition, ThresholdsByName)
{
    struct Case {
        std::string_view path;
        std::optional<std::uint64_t> threshold;
    };
    constexpr std::uint64_t GiB = 1ULL << 30;
    // The extension is compared without regard to ASCII case and must end the name: model.pt.bak
    // and model.gguf2 get no threshold. A name that is only an extension, like .bin, gets none
    // either. Shards are known by ".data-" inside the name, so CKPT.DATA-3 counts.
    const Case cases[] = {
        {"D:\\models\\Llama-3-8B.Q4_K_M.GGUF", 52428800},
        {"x.safetensors", 50 * kMiB},
        {"net.onnx", 100 * kMiB},
        {"a.CaffeModel", 100 * kMiB},
        {"model.ckpt.data-00000-of-00001", 500 * kMiB},
        {"CKPT.DATA-3", 500 * kMiB},
        {"model.weights", 500 * kMiB},
        {"weights", std::nullopt},
        {".bin", std::nullopt},
        {"x.bin", GiB},
        {"archive.tar.pt", GiB},
        {"model.pt.bak", std::nullopt},
        {"model.gguf2", std::nullopt},
        {"model.bİn", std::nullopt},  // a non-ASCII letter is not folded
        {"C:\\", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(model_file_threshold(c.path), c.threshold);
    }
}

TEST(ModelRecognition, PackagesByExtension)
{
    // Only the last extension counts, in any letter case, and something must stand before the dot:
    // .mlpackage alone is no package.
    EXPECT_TRUE(is_model_package_dir("D:\\x\\Foo.MLPackage"));
    EXPECT_TRUE(is_model_package_dir("weights.mlpackage"));
    EXPECT_FALSE(is_model_package_dir("foo.mlpackage.zip"));
    EXPECT_FALSE(is_model_package_dir("mlpackage"));
    EXPECT_FALSE(is_model_package_dir(".mlpackage"));
}
