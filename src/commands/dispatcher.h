// The command dispatcher: finds a command by name (by length, then bytes; exact and
// case-sensitive) and hands it the call. Only commands whose body has been registered are
// found; everything else is left to the host, which answers "not found".
#pragma once
#include "commands/args.h"
#include "commands/command_table.h"
#include "support/answer_value.h"
#include "support/json.h"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::commands {

//! A command body: reads its own arguments (commands/args.h) and answers a value (a tree, or
//! for large answers their written text) or the sentence the user sees.
using CommandBody = std::function<std::expected<AnswerValue, std::string>(const json& args)>;
//! A body that takes its string lists as the transport read them (args::take_string_array), so a
//! large list is never a tree.
using ListBody = std::function<std::expected<AnswerValue, std::string>(Arguments& args)>;
//! One-shot answer channel: ok=true with the value, or ok=false with the error (a JSON string).
using Answer = std::function<void(bool ok, AnswerValue value)>;

//! Bodies registered against a table. Registration happens at start-up, before any dispatch;
//! dispatch itself takes no lock.
class CommandRegistry {
public:
    explicit CommandRegistry(std::span<const CommandEntry> table);

    //! Registers the body of a table command. A name outside the table, or one registered
    //! twice, is a programming mistake and throws std::logic_error.
    void register_command(std::string_view name, CommandBody body);
    void register_command(std::string_view name, ListBody body);

    //! True when the name is a registered command: the call has been handed to it and it
    //! answers exactly once (now for sync commands, later from a task for async ones).
    //! False otherwise: nothing was answered.
    bool dispatch(std::string_view name, Arguments args, Answer answer) const;

    //! The places of a registered command's string lists, when its body takes them as read (a
    //! ListBody): its string-list arguments and the list member of its record arguments; empty
    //! otherwise.
    std::vector<ListKey> list_keys(std::string_view name) const;

    //! The table entry for a name, registered or not; nullptr when it is not in the table.
    const CommandEntry* find(std::string_view name) const;
    bool is_registered(std::string_view name) const;
    std::vector<std::string_view> registered_names() const;
    std::span<const CommandEntry> table() const { return table_; }

private:
    int find_index(std::string_view name) const;

    std::span<const CommandEntry> table_;
    std::vector<std::vector<int>> by_length_;  // table indexes grouped by name length
    std::vector<ListBody> bodies_;             // parallel to table_; empty = not registered
    std::vector<bool> takes_lists_;            // parallel to table_: registered as a ListBody
};

//! The product's registry over command_table().
CommandRegistry& registry();
//! Shorthand for registry().register_command.
void register_command(std::string_view name, CommandBody body);
void register_command(std::string_view name, ListBody body);
//! The application's command handler: registry().dispatch.
bool dispatch_command(std::string_view name, Arguments args, Answer answer);

//! Registers every command body of the product; idempotent. Called once at start-up.
void register_all_commands();

}  // namespace tolvaskern::commands
