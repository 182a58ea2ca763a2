// The assistant's settings: provider profiles with their keys protected at rest, the active
// profile, the user's AI data folder, and the fixed table of provider presets.
//
// One file, "ai_settings.json" in the folder "ai" of the data directory, holds everything and is
// read again by every operation: nothing is cached. Keys are plain text in memory and
// "dpapi:" + lower-case hex of the protected bytes on disk. Changes are one load, one
// modification and one save under ai_config_lock(), so no change between two commands is lost.
#pragma once
#include "cleaner/chosen_folder.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::ai {

struct AiProfile {
    std::string id;
    std::string name;
    std::string provider_id;
    std::string base_url;
    std::string model;
    std::string api_key;  //!< plain in memory; protected only in the file
    std::vector<std::string> models;
    std::int64_t models_fetched_at = 0;  //!< unix seconds of the last listing; 0 = never
    std::string reasoning_effort;
};
//! The stored form (all nine keys, key as given: callers protect it first).
json to_json(const AiProfile& profile);
//! Strict reading: an object with `id` required and every other key optional, or an array of
//! one to nine values in field order. Errors use the strict reader's wording.
std::expected<AiProfile, std::string> decode_ai_profile(const json& value);

struct AiStoredConfig {
    std::string active_profile_id;
    std::vector<AiProfile> profiles;
    std::string data_dir;  //!< as the user typed it; blank = the folder "ai" of the data directory
};
json to_json(const AiStoredConfig& config);
std::expected<AiStoredConfig, std::string> decode_ai_stored_config(const json& value);

//! The active profile: the one whose id is activeProfileId, else the first; nullptr when none.
const AiProfile* active_profile(const AiStoredConfig& config);

//! AI_CONFIG_LOCK: held by every load-modify-save; not re-entrant.
std::mutex& ai_config_lock();

//! Whether the caller holds ai_config_lock(); it decides who may write a legacy migration back.
enum class LockState { NotHeld, Held };

//! "<data dir>\ai\ai_settings.json".
std::string ai_settings_path();
//! Never fails: problems give the defaults or an empty key, with a warning. A legacy file is
//! migrated; the migrated file is written back under the lock (taken without waiting when the
//! caller does not hold it; when it is busy the migration is used in memory only).
AiStoredConfig load_ai_config(LockState lock = LockState::NotHeld);
//! Protects the keys and replaces the file through "ai_settings.<pid>.tmp". A key that cannot
//! be protected fails the save: a secret is never written in the clear.
std::expected<void, std::string> save_ai_config(AiStoredConfig config);
//! Removes the staging files "ai_settings.<pid>.tmp" that saves of processes no longer running
//! left behind (a save killed before its rename). Run by the start-up's set-up step and at the
//! first use of the settings in a process; saves sweep as well.
void sweep_stale_ai_settings_staging();
//! The trimmed dataDir when it is not blank and judged fit where it leads now, else
//! "<data dir>\ai". Never fails, never creates; a refused folder is logged and left in the file.
std::string ai_data_dir();
//! The AI data folder in use and, when the stored dataDir is refused now, why it is not used.
struct AiDataDirChoice {
    std::string folder;
    std::optional<cleaner::FolderRefusal> refused;
};
//! ai_data_dir() with the refusal, from one read of the settings.
AiDataDirChoice ai_data_dir_choice();
//! Stores `data_dir` untrimmed; returns the saved configuration. Blank text is the default; a
//! path that is not a full one is refused, and so is a folder the deletion guard protects (a
//! drive root, a profile, Documents, ...), judged as the folder it really leads to.
std::expected<AiStoredConfig, std::string> update_ai_data_dir(std::string data_dir);
//! Records a fetched model list on the active profile, stamped with the clock's unix seconds.
std::expected<void, std::string> store_fetched_models(std::vector<std::string> models);

// Presets and profile operations.

enum class AiProtocol { OpenAi, Anthropic };
std::string_view protocol_name(AiProtocol protocol);  //!< "openAi" or "anthropic"

struct ProviderPreset {
    std::string_view id;
    std::string_view name;
    AiProtocol protocol = AiProtocol::OpenAi;
    std::string_view base_url;  //!< no trailing slash; empty for "custom"
    std::string_view default_model;
    bool local = false;
};
json to_json(const ProviderPreset& preset);
//! The eight presets in listing order.
const std::vector<ProviderPreset>& provider_presets();
//! The preset with exactly this id, "custom" for every other text.
const ProviderPreset& provider_preset(std::string_view id);

//! First 3 scalars, "****", last 4 when the trimmed key has 12 or more; "****" for 1 to 11; "".
std::string mask_api_key(std::string_view key);

std::expected<AiStoredConfig, std::string> upsert_ai_profile(AiProfile profile);
std::expected<AiStoredConfig, std::string> remove_ai_profile(std::string_view profile_id);
std::expected<AiStoredConfig, std::string> clear_profile_key(std::string_view profile_id);
std::expected<AiStoredConfig, std::string> activate_profile(std::string_view profile_id);

//! AiConfigView of a fresh load: profiles with masked keys, never the plain key.
json ai_config_view();

}  // namespace tolvaskern::ai
