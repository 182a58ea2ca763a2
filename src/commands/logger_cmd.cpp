// Commands of the cleanup log: recording a session, the history and the logs folder.
#include "commands/args.h"
#include "commands/registration.h"
#include "commands/dispatcher.h"
#include "logger/cleanup_log.h"
#include "support/json_reader.h"
#include "support/try.h"

namespace tolvaskern::commands {

// Unlike bodies that hand work to a blocking task, these run directly on whichever thread the
// dispatcher uses for the command.
void register_logger_commands()
{
    using Result = std::expected<json, std::string>;
    register_command("record_cleanup_action", [](const json& arguments) -> Result {
        // Both arguments are read before the log is touched, so an entry that cannot be parsed
        // means that nothing of the session is recorded.
        auto entries = TRY(args::read_record_array(arguments, "record_cleanup_action", "entries", logger::parse_entry_input));
        auto max_files = TRY(args::read_optional_u64(arguments, "record_cleanup_action", "maxLogFiles"));
        auto saved = TRY(logger::record_cleanup_action(entries, max_files));
        return saved;
    });
    register_command("get_cleanup_history", [](const json&) -> Result {
        // With no history the loop adds nothing and the answer is [].
        json list = json::array();
        for (const auto& item : logger::get_cleanup_history()) list.push_back(logger::to_json(item));
        return list;
    });
    register_command("open_logs_folder", [](const json&) -> Result {
        TRY(logger::open_logs_folder());
        return json(nullptr);
    });
}

}  // namespace tolvaskern::commands
