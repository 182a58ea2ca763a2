/*
 * Tells from a name alone whether a path is a model file or a model package folder. Both tests
 * reduce the path to its last component and take the lower-cased text after its last dot. Files
 * are then looked up in a table of size tiers, and packages are compared with one fixed extension.
 */
#include "ai_models/recognition.h"

#include "platform/win_path.h"
#include "support/text.h"

#include <algorithm>
#include <string>

namespace tolvaskern::ai_models {
namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;

struct Tier {
    std::uint64_t bytes;
    std::initializer_list<std::string_view> extensions;
};

// Searched in order and compared exactly, so an entry must be lower case, without its dot, and in
// a single tier.
const Tier kTiers[] = {
    {50 * kMiB, {"gguf", "ggml", "safetensors"}},
    {100 * kMiB, {"pb", "h5", "om", "ort", "mnn", "trt", "uff", "dlc", "hef", "pte", "mar", "onnx", "hdf5", "rknn",
                  "plan", "task", "nemo", "keras", "tflite", "mindir", "engine", "xmodel", "bmodel", "mlmodel",
                  "pdmodel", "pdparams", "pdiparams", "caffemodel"}},
    {500 * kMiB, {"t7", "ckpt", "weights"}},
    {kGiB, {"pt", "bin", "pth", "pkl", "npz", "pickle", "joblib", "params"}},
};

// The last component as text; a name that is not valid Unicode reads as empty.
std::string file_name(std::string_view path)
{
    std::string name = platform::path_file_name(path);
    return text::is_valid_utf8(name) ? name : std::string();
}

// The text after the last "." of a name; none without a "." or when the only "." is the first
// character.
std::optional<std::string> extension_of(const std::string& name)
{
    const auto dot = name.rfind('.');
    // ".gguf" has no extension here, while "model." has an empty one that matches no tier.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return text::to_lower_ascii(name.substr(dot + 1));
}

}  // namespace

std::optional<std::uint64_t> model_file_threshold(std::string_view path)
{
    const std::string name = file_name(path);
    const std::string lower = text::to_lower_ascii(name);
    // Tested before the extension, because "model.ckpt.data-00000-of-00001" would yield
    // "data-00000-of-00001", which no tier holds.
    if (lower.find(".ckpt.data-") != std::string::npos || lower.starts_with("ckpt.data-")) return 500 * kMiB;
    const auto extension = extension_of(name);
    if (!extension) return std::nullopt;
    for (const auto& tier : kTiers)
        if (std::ranges::find(tier.extensions, std::string_view(*extension)) != tier.extensions.end())
            return tier.bytes;
    return std::nullopt;
}

bool is_model_package_dir(std::string_view path)
{
    const auto extension = extension_of(file_name(path));
    return extension && *extension == "mlpackage";
}

}  // namespace tolvaskern::ai_models
