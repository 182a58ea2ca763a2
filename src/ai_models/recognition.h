// What counts as a local AI model: a model file recognised by its name, with the smallest size at
// which such a file counts, and a model package folder (".mlpackage"). Pure name tests, shared by
// the model sources, the deep discovery, the de-duplication and the model delete.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvaskern::ai_models {

inline constexpr std::uint64_t kMiB = 1ULL << 20;

//! The minimum size of a model file of this name, or nothing when the name is not a model file
//! name. Only the last component is read; a file qualifies when its size is at least this.
std::optional<std::uint64_t> model_file_threshold(std::string_view path);

//! True when the name's extension, ASCII lower-cased, is exactly "mlpackage".
bool is_model_package_dir(std::string_view path);

}  // namespace tolvaskern::ai_models
