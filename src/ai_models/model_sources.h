// The four known model sources (Ollama, LM Studio, ComfyUI, HuggingFace) and the file-system
// routines they share. Sources take no argument, only read, and never fail: what cannot be
// read is passed over.
#pragma once
#include "ai_models/model_scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::ai_models {

inline constexpr std::size_t kFolderSizeMaxDepth = 12;
inline constexpr std::uint64_t kFolderSizeEntryBudget = 200000;
inline constexpr std::uint64_t kOrphanBlobMinSize = 1048576;
inline constexpr std::size_t kOllamaShortIdChars = 12;

//! The model sub-folders of a ComfyUI models folder, in scan order (also configuration keys).
inline constexpr std::string_view kComfyuiModelCategories[] = {
    "checkpoints", "diffusion_models", "unet", "loras", "embeddings", "vae",
    "text_encoders", "clip", "clip_vision", "controlnet", "upscale_models", "photomaker",
};

//! Names a model walk neither enters nor counts (exact, letter case significant).
bool is_model_walk_skip_name(std::string_view name);

//! The lower-cased text of a path: lossy UTF-8, full Unicode lower-casing.
std::string lower_path_text(std::string_view path);
//! The canonical path; the path itself when it exists but cannot be canonicalised; nothing when
//! its metadata (links followed) cannot be read.
std::optional<std::string> existing_canonical_path(std::string_view path);
//! The paths that exist, canonical, first occurrence of each lower-cased text kept.
std::vector<std::string> existing_unique_paths(const std::vector<std::string>& paths);
//! Bytes below `path`, links neither followed nor counted, bounded by depth and by a shared
//! budget of entries: a huge or looping folder gives a lower bound instead of stalling.
std::uint64_t folder_size_limited(std::string_view path, std::size_t depth, std::uint64_t& remaining);
//! The length of the regular file at `path` or behind one link at it.
std::optional<std::uint64_t> linked_file_size(std::string_view path);
//! Sum of the regular files below a package folder, links not followed.
std::uint64_t model_package_size(std::string_view folder);
//! Sorted largest first (stable); nothing for an empty list.
std::optional<AiModelSource> make_model_source(std::string name, std::string path, std::vector<AiModelEntry> entries);

ModelSourceOutput scan_huggingface_cache();
ModelSourceOutput scan_ollama_models();
ModelSourceOutput scan_comfyui_models();
ModelSourceOutput scan_lmstudio_models();

//! Model files (any size) and packages below a folder (itself followed when a link), largest first.
std::vector<AiModelEntry> scan_model_folder(std::string_view folder);
//! An absolute value unchanged, a relative one joined to the base.
std::string resolve_config_path(std::string_view base, std::string_view value);
//! The first string "basePath", depth first, object keys in ascending byte order.
std::optional<std::string> find_base_path(const nlohmann::json& value);
//! The model roots named by a ComfyUI extra-model-paths file: a line reader, not YAML.
std::vector<std::string> read_model_paths_yaml(std::string_view config_folder, std::string_view file);

}  // namespace tolvaskern::ai_models
