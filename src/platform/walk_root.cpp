/*
 * Builds a walk's first entry from metadata the caller already holds, then turns the visitor's
 * answer for it into a decision to descend.
 */
#include "platform/walk_root.h"

#include "platform/win_path.h"

namespace tolvaskern::platform {

WalkEntry walk_root_entry(std::string_view root, const FileMetadata& meta, const WalkOptions& options)
{
    WalkEntry entry;
    entry.path = std::string(root);
    entry.name = path_file_name(root);
    entry.kind = meta.kind;
    entry.depth = 0;
    if (options.metadata) entry.metadata = meta;
    return entry;
}

bool walks_below_root(WalkControl control, const FileMetadata& meta, const WalkOptions& options)
{
    // With max_depth 0 a folder is still visited itself, but its children are not listed.
    return control == WalkControl::Continue && meta.kind == EntryKind::Folder && options.max_depth != 0;
}

}  // namespace tolvaskern::platform
