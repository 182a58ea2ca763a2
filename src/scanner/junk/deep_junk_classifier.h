// The deep scan's judgement of one path: which junk category it belongs to, if any, from
// the path text alone. Used on every file of a deep scan and again as the deep delete's guard.
#pragma once
#include "scanner/junk/categories.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! The junk category of `path`, or nothing when it is not junk. `path` may use "\" or "/"
//! and any letter case. `scratch` is the caller's buffer: it receives the folded path (ASCII
//! lower case, "/" as "\") when the path passes the cheap anchor test and is left untouched
//! otherwise. A caller that reuses one buffer allocates nothing per call once the buffer is as
//! long as its longest path. Never yields RecycleBin. Reentrant; keeps no state.
std::optional<CleanupCategory> classify_junk_path(std::string_view path, std::string& scratch);

//! Predicates on an already folded path (ASCII lower case, "\" separators).
bool is_shader_cache_path(std::string_view folded);
bool is_deep_scan_excluded_path(std::string_view folded);
bool is_browser_cache_path(std::string_view folded);
bool is_app_cache_path(std::string_view folded);
bool is_third_party_app_cache_path(std::string_view folded);
bool is_thumbnail_cache_path(std::string_view folded);
bool is_windows_log_path(std::string_view folded);

}  // namespace tolvaskern::scanner
