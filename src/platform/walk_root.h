// How both walkers start: the root itself is the first entry the visitor sees, and its answer
// decides whether the walk goes below it. No system calls here.
#pragma once
#include "platform/fs.h"

#include <string_view>

namespace tolvaskern::platform {

//! The root as a walk's first entry (depth 0), with its metadata when the walk asks for it.
WalkEntry walk_root_entry(std::string_view root, const FileMetadata& meta, const WalkOptions& options);
//! True when the walk lists the root's children after the visitor answered `control` for it.
bool walks_below_root(WalkControl control, const FileMetadata& meta, const WalkOptions& options);

}  // namespace tolvaskern::platform
