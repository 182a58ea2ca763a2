// The enhanced delete engine: what the junk cleaner and the AI model deletion use. Per path it
// measures the logical and on-disk size, then deletes with escalation: a direct delete; clearing
// read-only, hidden and system and retrying; in temporary locations, handing ownership to the
// local Administrators with icacls and retrying; for a file in use there, delete-on-reboot.
// Entries of the current user's recycle bin are removed with their "$I" partner, or by emptying
// the drive's bin when the selection holds all of its items. A run never stops early.
#pragma once
#include "cleaner/delete_results.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/rule_paths.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::cleaner {

//! Progress sink of a run: `started` once before any work, `progressed` after each path or
//! recycle-bin group with the paths handled so far and the running result.
struct DeleteObserver {
    std::function<void(std::uint64_t total)> started;
    std::function<void(std::uint64_t processed, const EnhancedDeleteResult& running)> progressed;
};

class EnhancedDeleteEngine {
public:
    //! Measures drive C's cluster size (4096 when the query fails or reports 0).
    EnhancedDeleteEngine();

    //! A file in use in a temporary location is scheduled for deletion at restart; off, a
    //! sharing or lock violation is reported like any other failure (the AI model deletion).
    bool schedule_reboot_delete = true;
    //! Ownership repair for every temporary location, not only the exempt system caches.
    bool take_ownership = false;

    std::uint32_t default_cluster_size() const { return default_cluster_size_; }
    //! Bytes per cluster of a drive root ("D:\"), queried once per root.
    std::uint32_t cluster_size_for_root(const std::string& root);
    //! The logical size rounded up to whole clusters of the path's drive.
    std::uint64_t physical_size(std::string_view path, std::uint64_t logical);
    //! This machine's protected places, read once per engine.
    const ProtectedPlaces& protected_places() const { return places_; }
    //! The protected table every guarded removal of this engine consults, built once per engine.
    const std::shared_ptr<const ProtectedTable>& protected_table() const { return table_; }

private:
    ProtectedPlaces places_ = ProtectedPlaces::for_this_machine();
    std::shared_ptr<const ProtectedTable> table_ = std::make_shared<const ProtectedTable>(ProtectedTable::for_this_machine());
    std::uint32_t default_cluster_size_ = 4096;
    std::mutex cluster_mutex_;
    std::map<std::string, std::uint32_t> cluster_cache_;
};

//! Takes each path's result in the order the run lists them.
using FileResultSink = std::function<void(FileDeleteResult&& file)>;

//! The paths move into the results that list them. With a sink, each result goes to it instead
//! of `file_results`, which stays empty.
EnhancedDeleteResult enhanced_delete_with_progress(EnhancedDeleteEngine& engine, std::vector<std::string> paths,
                                                   const DeleteObserver& observer, const FileResultSink& sink = {});
//! The same run without progress.
EnhancedDeleteResult enhanced_delete(EnhancedDeleteEngine& engine, std::vector<std::string> paths);

//! One ordinary (non recycle-bin) path through the guards and the escalation.
FileDeleteResult delete_one_escalating(EnhancedDeleteEngine& engine, const std::string& path);

//! Logical size before deletion: a "$R" entry's size as its "$I" partner records it; a file's
//! length; a folder's direct entries' lengths (one listing); a link or a missing path 0.
std::uint64_t entry_logical_size(std::string_view path);

//! A place holding temporary or cache data, judged on "/"-as-"\" ASCII-lower-cased text; only the
//! first occurrence of each fragment is looked at.
bool is_temp_location(std::string_view path);

//! Exactly "X:\$Recycle.Bin\<current user's SID>\$R…" after normalisation, and still so where
//! the path really leads. Everything else, look-alikes and other users' bins included, is an
//! ordinary path.
bool is_user_recycle_entry(std::string_view path);

//! (current user's recycle entries, other paths), both in input order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_recycle_bin_paths(const std::vector<std::string>& paths);

}  // namespace tolvaskern::cleaner
