// Deep model discovery: every NTFS drive's master file table read once, candidates picked by
// name, their paths rebuilt, system, program, build and game folders and everything the known
// sources cover left out, sizes verified from the file system, missing shard parts added.
#pragma once
#include "ai_models/model_scan.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::ai_models {

struct DeepDiscoveryOutput {
    std::vector<AiModelSource> sources;  //!< one per family, largest first
    std::vector<std::string> warnings;   //!< "{letter}: {sentence}" per failed drive
    std::vector<AiModelPhase> phases;    //!< each drive's stages, in drive order
};

struct DiscoveredModel {
    std::string family;
    AiModelEntry entry;
};

struct CoveredPrefix {
    std::string match_text;
    std::string source_name;
};

struct ShardName {
    std::string base;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::string extension;
    bool operator==(const ShardName&) const = default;
};

struct ShardFile {
    std::string path;
    std::string name;
};

struct ModelCandidate {
    std::string path;
    std::uint64_t min_size = 0;
    std::string match_text;
};

DeepDiscoveryOutput run_deep_discovery(const std::vector<CoveredPath>& covered, Instant start, const host::App* app);
//! The letters whose root exists and is NTFS.
std::vector<char> list_ntfs_drive_letters();
//! One drive's four stages; the models found, or the sentence that ended the drive.
std::expected<std::vector<DiscoveredModel>, std::string> mft_discover_drive(char drive,
                                                                             const std::vector<CoveredPath>& covered,
                                                                             Instant start, const host::App* app,
                                                                             std::vector<AiModelPhase>& phases);
std::optional<AiModelSource> build_family_source(const std::string& family, std::vector<AiModelEntry> entries);

bool is_excluded_model_path(std::string_view path);
bool is_game_library_path(std::string_view text);
//! Generic extensions (bin, dlc, plan) count only under a model folder or with a model-like name.
bool has_model_marker(std::string_view path);
std::optional<ShardName> parse_shard_name(std::string_view name);
//! Canonical path (the path itself when it cannot be resolved), "\" separators, ASCII lower-case.
std::string path_match_text(std::string_view path);
//! The first prefix holding `text`, respecting folder boundaries.
std::optional<std::string> find_covering_source(std::string_view text, const std::vector<CoveredPrefix>& prefixes);
std::string model_family_for_path(std::string_view path);
std::optional<DiscoveredModel> verify_model_candidate(const ModelCandidate& candidate);
//! The parts of sharded models that stayed below the size minimum.
std::vector<DiscoveredModel> add_shard_siblings(const std::vector<DiscoveredModel>& verified,
                                                const std::vector<ShardFile>& shard_files);

namespace detail {
//! Test seam: when set, called on each drive's thread before the drive is read; what it throws
//! stands for a drive thread that fails abnormally.
extern void (*drive_discovery_hook)(char drive);
}  // namespace detail

}  // namespace tolvaskern::ai_models
