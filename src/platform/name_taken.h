// Whether a name in a folder is held by anything at all.
#pragma once
#include <string_view>

namespace tolvaskern::platform {

//! True when any entry has the name, links not followed: also one no other call shows (a pipe, a
//! socket or a device node of the simulated machine), so that "not found" is never taken for an
//! empty place while something holds the name.
bool name_taken(std::string_view path);

}  // namespace tolvaskern::platform
