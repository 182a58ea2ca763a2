/*
 * Fills the command registry by running every feature's registration function in turn. A
 * process-wide once flag guards the whole sequence, so repeated calls do nothing.
 */
#include "commands/registration.h"

#include "commands/dispatcher.h"

#include <mutex>

namespace tolvaskern::commands {

void register_all_commands()
{
    static std::once_flag once;
    // The guard is needed because registering a name twice throws std::logic_error. Threads that
    // call at the same time wait here until the first has finished, so none returns to a
    // half-filled registry.
    std::call_once(once, [] {
        register_builtin_commands();
        register_scan_commands();
        register_system_commands();
        register_tools_commands();
        register_data_commands();
        register_logger_commands();
        register_deep_junk_commands();
        register_delete_commands();
        register_hotspot_commands();
        register_ai_model_commands();
        register_disk_commands();
        register_disk_health_commands();
        register_system_slim_commands();
        register_disk_growth_commands();
        register_social_commands();
        register_ai_commands();
        register_ai_tools_commands();
        register_registry_commands();
        register_leftovers_commands();
        register_driver_commands();
        register_shell_icons_commands();
    });
}

}  // namespace tolvaskern::commands
