// Helpers the deep scan's walks share: path text and the junk record of a walked file.
#pragma once
#include "scanner/junk/categories.h"
#include "scanner/junk/junk_records.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! The listed path as text: invalid UTF-8 replaced by U+FFFD.
std::string listed_text(std::string_view path);

//! The record of a walked file: `path` is the listed path as text, the size and the last-write
//! time (seconds since 1970, 0 before) come from its metadata. Nothing when that cannot be read.
std::optional<JunkFile> walked_junk_file(std::string_view listed_path, std::string path_text,
                                         CleanupCategory category);

}  // namespace tolvaskern::scanner
