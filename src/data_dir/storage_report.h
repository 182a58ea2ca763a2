// Where the system keeps its files and whether it can write there.
#pragma once
#include "data_dir/folder_in_use.h"
#include "support/json.h"

#include <expected>
#include <optional>
#include <string>

namespace tolvaskern::data_dir {

struct StorageLocationInfo {
    std::string distribution_channel;
    std::string config_directory;
    std::string config_file;
    std::string default_data_directory;
    std::string current_data_directory;
    bool data_directory_is_custom = false;
    std::optional<std::string> portable_root;
    std::optional<std::string> webview_data_directory;
    std::optional<std::string> legacy_data_directory;
    bool can_write = false;
    bool migration_available = false;
    bool migration_completed = false;
    //! The stored data folder the start refused (the default is used instead).
    std::optional<StoredFolderRefusal> stored_data_directory_refusal;
    //! Why the data folder in use is refused now (it was made a link to a protected place
    //! since): clearing and housekeeping leave it alone.
    std::optional<cleaner::FolderRefusal> current_data_directory_refusal;
    //! The chosen data folder the start did not find and did not make (data_dir_missing_at_start()):
    //! out of reach for the whole run, also once a folder appears at its name.
    std::optional<std::string> missing_data_directory;
};
json to_json(const StorageLocationInfo& info);

struct StorageWriteDiagnostic {
    std::optional<std::string> portable_root;
    std::string preferred_data_directory;
    bool preferred_writable = false;
    bool fell_back_to_app_data = false;
    bool active_writable = false;
    std::optional<std::string> reason;
};
json to_json(const StorageWriteDiagnostic& diagnostic);

StorageLocationInfo get_storage_location_info();
StorageWriteDiagnostic get_storage_write_diagnostic();
//! "portable" or "installer".
std::string get_distribution_channel();
std::expected<StorageLocationInfo, std::string> migrate_legacy_portable_data();
//! recreate_missing_data_dir(), then the report.
std::expected<StorageLocationInfo, std::string> recreate_data_directory();

}  // namespace tolvaskern::data_dir
