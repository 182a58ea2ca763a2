// The deep delete's guard: only junk the deep scan would report, or the current user's own
// recycle-bin entries, may be deleted through a deep-scan selection.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {

//! True for the current user's recycle-bin entry, or for a path the deep-scan classifier calls
//! junk both as spelled (normalised) and where it really leads.
bool passes_deep_guard(std::string_view path);

//! Drops every path whose full-Unicode lower case equals an earlier one's; the first keeps its
//! place and its spelling.
std::vector<std::string> drop_duplicate_paths(const std::vector<std::string>& paths);

}  // namespace tolvaskern::cleaner
