// Writing a save's shard folder: the drive's file list turned into line-delimited JSON, one
// file per shard. A part of the snapshot store (snapshot.h), kept apart for its size: the lines
// are formatted on several threads beside the writing, and a drive's whole list passes through.
#pragma once
#include "disk_growth/mft_scan.h"
#include "platform/open_folder.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::disk_growth::detail {

//! Replaces the entry `shard_name` of the snapshot folder with a new folder (a link there is
//! removed itself) and writes each file's line into its shard, every file made new through the
//! folder's handle, in list order; answers the sentence of the failure a single pass would meet
//! first.
std::expected<void, std::string> write_shards(const platform::OpenFolder& snapshots, std::string_view shard_name,
                                              const std::vector<GrowthFileEntry>& files);
//! Runs the save's step hook (save_step_hook in snapshot.h) for the named step.
std::expected<void, std::string> save_step(std::string_view name);

}  // namespace tolvaskern::disk_growth::detail
