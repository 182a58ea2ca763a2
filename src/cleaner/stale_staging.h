// Staging files that saves of killed runs leave in the program's own folders.
//
// A save writes its new content to a staging file named after its process and renames it into
// place; a run killed in between leaves the staging file there for good. Those of processes that
// no longer run are the program's own leftovers and go through remove_own_entry(); a running
// process's (this one's included) may be in the middle of a save and stay.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tolvaskern::cleaner {

//! The process that wrote a staging file, read from its name; nothing when the name is not one
//! of the caller's staging files.
using StagingOwner = std::function<std::optional<std::uint32_t>(std::string_view name)>;
//! A staging file that could not be removed: its name and the system's code.
using StagingFailure = std::function<void(std::string_view name, Win32Error code)>;

//! Removes the files directly in `folder` whose name `owner` reads as a staging file of a process
//! that no longer runs. The folder is entered from the own folder `own` by open_own_folder(), so
//! a link at its place or on the way is not swept through; one that is missing, a link, or
//! cannot be listed is left as it is.
void sweep_stale_staging_files(std::string_view own, std::string_view folder, const StagingOwner& owner,
                               const StagingFailure& failed);

//! Decimal digits as a process id: nothing for an empty text, another character, or a number
//! beyond 32 bits.
std::optional<std::uint32_t> parse_process_id(std::string_view digits);

//! The owner of a staging file of platform::replace_file() for the file named `target`:
//! ".<target>.<process id>.<counter>.tmp".
std::optional<std::uint32_t> replacement_staging_owner(std::string_view name, std::string_view target);

}  // namespace tolvaskern::cleaner
