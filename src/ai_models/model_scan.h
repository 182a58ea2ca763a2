// The AI model scan: the records it answers, the progress event it sends, and the steps that
// turn the findings of the model sources and the deep discovery into one result
// (de-duplication, merging of sources of one name, covered folders, totals).
#pragma once
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::host {
class App;
}

namespace tolvaskern::ai_models {

inline constexpr std::string_view kProgressEvent = "ai-models:progress";
inline constexpr std::string_view kUnclassifiedFamily = "未归类";
inline constexpr std::string_view kElevationWarning =
    "深度发现需要以管理员身份运行：未提权无法读取磁盘主文件表，本次只扫描了已知模型目录";

using Instant = std::chrono::steady_clock::time_point;

//! One model: a file, or a folder a source treats as one model.
struct AiModelEntry {
    std::string name;
    std::uint64_t size = 0;
    std::string path;
    //! Whether the model delete takes this path (set when the scan's result is complete).
    bool deletable = false;
    bool operator==(const AiModelEntry&) const = default;
};
json to_json(const AiModelEntry& entry);

//! The models of one tool or family; never listed without models, largest first.
struct AiModelSource {
    std::string name;
    std::string path;             //!< the folder the source stands for
    std::uint64_t total_size = 0; //!< the source's own figure; kept when duplicates drop out
    std::uint64_t model_count = 0;
    std::vector<AiModelEntry> models;
};
json to_json(const AiModelSource& source);

struct AiModelPhase {
    std::string stage;
    std::string label;
    std::uint64_t duration_ms = 0;
};
json to_json(const AiModelPhase& phase);

struct AiModelScanResult {
    std::uint64_t total_size = 0;
    std::uint64_t total_model_count = 0;
    std::uint64_t source_count = 0;
    std::vector<AiModelSource> sources;
    std::vector<std::string> warnings;
    std::uint64_t scan_duration_ms = 0;
    std::string discovery_mode = "quick";
    std::vector<AiModelPhase> phase_durations;
};
//! Paths and names that are not valid UTF-8 are written with replacement characters.
json to_json(const AiModelScanResult& result);

//! What one model source hands back.
struct ModelSourceOutput {
    std::vector<std::string> warnings;
    std::optional<AiModelSource> source;
};

//! A folder a known source already lists; the deep discovery skips everything inside it.
struct CoveredPath {
    std::string source_name;
    std::string path;
};

//! Emits "ai-models:progress" without a drive; a failed emit is ignored. `app` may be null.
void emit_ai_models_progress(const host::App* app, Instant start, Instant stage_start, std::string_view stage,
                             std::string_view message);
//! The same for one drive's stage: `drive_label` is the letter alone.
void emit_drive_progress(const host::App* app, Instant start, Instant stage_start, char drive,
                         std::string_view stage, std::string_view message);
void push_phase_duration(std::vector<AiModelPhase>& phases, std::string stage, std::string label,
                         Instant stage_start);

//! Canonical form from the file system (the path itself when that fails), Unicode lower-cased.
std::string normalize_model_path_key(std::string_view path);

//! What the keys of one scan learned of each path, so that the de-duplication and the merge
//! ask the file system once per path. Lives for one scan only.
struct ModelKeyCache {
    struct Known {
        std::string text;  //!< normalize_model_path_key
        bool file_key;     //!< keyed by the path alone
    };
    std::unordered_map<std::string, Known> paths;
    std::unordered_map<std::string, std::string> folders;  //!< canonical form of each parent folder
};

//! A model file (existing, or named as one) is keyed by its path alone; anything else (a model
//! folder) also by its source and model name.
std::string model_dedupe_key(std::string_view source_name, std::string_view model_name, std::string_view path,
                             ModelKeyCache* cache = nullptr);
//! Rank of the known source names: Ollama, ComfyUI, HuggingFace, LM Studio, then the rest.
bool compare_model_sources(const AiModelSource& a, const AiModelSource& b);
//! Drops models a higher-ranked source already lists, then sources left empty; largest first.
std::vector<AiModelSource> dedupe_model_entries(std::vector<AiModelSource> sources, ModelKeyCache* cache = nullptr);
//! Merges sources of one name (totals added, saturating); largest first.
std::vector<AiModelSource> group_model_sources(std::vector<AiModelSource> sources, ModelKeyCache* cache = nullptr);
//! The folders of every source but "未归类": its path and each model's parent folder.
std::vector<CoveredPath> build_covered_paths(const std::vector<AiModelSource>& sources);

//! The whole scan; never fails, every problem becomes a warning.
AiModelScanResult discover_ai_models(bool enable_deep, const host::App* app);

}  // namespace tolvaskern::ai_models
