// delete_deep_junk_files: the deep scan's selection, guarded path by path, through the enhanced
// delete engine.
#include "commands/delete_commands.h"

namespace tolvaskern::commands {

void register_deep_delete_command() {}

}  // namespace tolvaskern::commands
