// The system's own local data: the catalogue of clearable items, their listing with counts,
// and clearing the chosen ones. Links inside the data directory are never followed: they are
// neither counted nor entered, and clearing removes a link itself, never its target.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::data_dir {

struct LocalDataItemSpec {
    std::string_view id;
    std::string_view label;
    std::string_view description;
    std::string_view relative_path;  //!< below the data directory, "/" between components
    std::vector<std::string_view> excluded_children;
    std::optional<std::string_view> warning;
    bool is_dir = false;
};
//! The six fixed rows, in listing order.
const std::vector<LocalDataItemSpec>& local_data_catalogue();

struct ClearableDataItem {
    std::string id;
    std::string label;
    std::string description;
    std::string path;
    std::string item_type;  //!< "file" or "directory"
    bool exists = false;
    std::uint64_t file_count = 0;
    std::uint64_t size = 0;
    std::optional<std::string> warning;
};
json to_json(const ClearableDataItem& item);

struct ClearLocalDataFailure {
    std::string item;
    std::string reason;
};
struct ClearLocalDataResult {
    std::uint64_t deleted_files = 0;
    std::uint64_t freed_bytes = 0;
    std::uint64_t cleared_items = 0;
    std::vector<ClearLocalDataFailure> failed_items;
};
json to_json(const ClearLocalDataResult& result);

//! The drive (upper case) a disk-growth snapshot file or shard folder belongs to.
std::optional<char> snapshot_drive_of_name(std::string_view name);

//! What an item id names.
struct ClearTarget {
    enum class Kind { Catalogue, AiSessions, Snapshots } kind = Kind::Catalogue;
    const LocalDataItemSpec* spec = nullptr;  //!< for Catalogue
    char drive = 'C';                         //!< for Snapshots, upper case
};
std::optional<ClearTarget> resolve_clear_id(std::string_view id);

//! The AI data folder; settable so the assistant's own store can register its resolver.
using AiDataDirResolver = std::string (*)();
void set_ai_data_dir_resolver(AiDataDirResolver resolver);
//! The AI data folder: the registered resolver, else "<data dir>\ai".
std::string ai_data_dir();

std::expected<std::vector<ClearableDataItem>, std::string> list_clearable_data_items();
ClearLocalDataResult clear_selected_local_data(const std::vector<std::string>& item_ids);
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> clear_local_data();

}  // namespace tolvaskern::data_dir
