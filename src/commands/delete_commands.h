// Pieces of the delete commands that other code and tests reach directly.
#pragma once
#include <string_view>

namespace tolvaskern::commands {

//! True when the path lies in a folder that needs administrator rights to change:
//! "c:\windows\", "c:\program files…" or "c:\programdata\microsoft\windows", compared lower-cased.
bool needs_admin_for_path(std::string_view path);

//! Registers delete_deep_junk_files (kept apart: it needs the deep scan's session store).
void register_deep_delete_command();

}  // namespace tolvaskern::commands
