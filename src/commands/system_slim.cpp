// The system slimming commands: the status, the component store clean-ups, hibernation, the
// search index rebuild and the virtual memory settings.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "support/try.h"
#include "system_slim/cleanup.h"
#include "system_slim/power.h"
#include "system_slim/status.h"

namespace tolvaskern::commands {
namespace {

// Maps each slimming command to one call into system_slim and its outcome to a JSON answer. Most
// commands yield a message, which text_answer turns into a JSON string, or an error passed on
// unchanged. The status command converts a whole record instead, and opening the virtual memory
// settings answers null. No blocking task is started here: the calls are made directly.
std::expected<json, std::string> text_answer(std::expected<std::string, std::string> outcome)
{
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return json(*outcome);
}

std::expected<json, std::string> get_system_slim_status(const json& arguments)
{
    // A missing forceRefresh counts as false, and an argument error returns before the status is
    // collected.
    auto force = TRY(args::read_optional_bool(arguments, "get_system_slim_status", "forceRefresh"));
    return system_slim::to_json(system_slim::get_system_slim_status(host::app(), force.value_or(false)));
}

}  // namespace

void register_system_slim_commands()
{
    register_command("get_system_slim_status", get_system_slim_status);
    // Both component store commands share one function; the flag is false here and true for the
    // resetbase variant.
    register_command("cleanup_winsxs", [](const json&) {
        return text_answer(system_slim::run_winsxs_cleanup(host::app(), false));
    });
    register_command("cleanup_winsxs_resetbase", [](const json&) {
        return text_answer(system_slim::run_winsxs_cleanup(host::app(), true));
    });
    register_command("disable_hibernation", [](const json&) {
        return text_answer(system_slim::run_hibernation_toggle(host::app(), false));
    });
    // The flag is the wanted state, so true turns hibernation on.
    register_command("enable_hibernation", [](const json&) {
        return text_answer(system_slim::run_hibernation_toggle(host::app(), true));
    });
    register_command("rebuild_search_index", [](const json&) { return text_answer(system_slim::rebuild_search_index()); });
    // The return type is written out because the body returns both an unexpected and a json.
    register_command("open_virtual_memory_settings", [](const json&) -> std::expected<json, std::string> {
        if (auto opened = system_slim::open_virtual_memory_settings(); !opened) return std::unexpected(opened.error());
        return json(nullptr);
    });
}

}  // namespace tolvaskern::commands
