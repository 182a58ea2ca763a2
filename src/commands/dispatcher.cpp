/*
 * Keeps command bodies in vectors parallel to the command table and routes each call to its body
 * by table index. Registration fills the slots at start-up; dispatch then looks the name up, runs
 * a sync command on the calling thread or spawns a task for the others, and both ways end in one
 * helper that turns the outcome into a single answer. Two kinds of body share one storage type: a
 * tree-reading body is wrapped as a list-reading one, and a flag remembers the difference.
 */
#include "commands/dispatcher.h"

#include "support/log.h"
#include "support/tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tolvaskern::commands {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands";

// Runs a body and answers once; an exception (a bug in the body) is answered as an error
// instead of escaping the thread.
void run_and_answer(std::string_view name, const ListBody& body, Arguments& args, const Answer& answer)
{
    // Starts as an error only because the variable needs a value; either the body's result or the
    // exception text replaces it.
    std::expected<AnswerValue, std::string> outcome = std::unexpected(std::string());
    try {
        outcome = body(args);
    } catch (...) {
        auto text = tasks::detail::current_exception_text();
        LOG_ERROR(kTarget, "命令 {} 异常: {}", name, text);
        outcome = std::unexpected(std::move(text));
    }
    // The answer is sent outside the try block, so an exception thrown by the answer callback is
    // not caught here and answered a second time.
    if (outcome) answer(true, std::move(*outcome));
    else answer(false, AnswerValue(json(std::move(outcome).error())));
}

}  // namespace

// All three vectors get their size from the table, so an index from find_index is valid in each of
// them.
CommandRegistry::CommandRegistry(std::span<const CommandEntry> table)
    : table_(table), bodies_(table.size()), takes_lists_(table.size())
{
    std::size_t longest = 0;
    for (const auto& command : table_) longest = std::max(longest, command.name.size());
    // One bucket per length from 0 to the longest name: with a longest name of 5 there are 6
    // buckets, and an empty table still gets bucket 0.
    by_length_.resize(longest + 1);
    for (std::size_t i = 0; i < table_.size(); ++i)
        by_length_[table_[i].name.size()].push_back(static_cast<int>(i));
}

int CommandRegistry::find_index(std::string_view name) const
{
    // A name longer than any in the table has no bucket; with 6 buckets, a length of 6 stops here
    // before the vector is indexed out of range.
    if (name.size() >= by_length_.size()) return -1;
    for (int i : by_length_[name.size()])
        if (table_[i].name == name) return i;
    return -1;
}

const CommandEntry* CommandRegistry::find(std::string_view name) const
{
    int i = find_index(name);
    return i < 0 ? nullptr : &table_[i];
}

// Being in the table is not enough: the slot must also hold a body.
bool CommandRegistry::is_registered(std::string_view name) const
{
    int i = find_index(name);
    return i >= 0 && static_cast<bool>(bodies_[i]);
}

std::vector<std::string_view> CommandRegistry::registered_names() const
{
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (bodies_[i]) names.push_back(table_[i].name);
    return names;
}

void CommandRegistry::register_command(std::string_view name, CommandBody body)
{
    // Checked before wrapping, since the lambda built below is never empty and would hide a
    // missing body from the other overload's check.
    if (!body) throw std::logic_error(fmt::format("command {} has an empty body", name));
    // Such a body never sees lists read aside: the transport reads them aside only for ListBody.
    register_command(name, ListBody([body = std::move(body)](Arguments& args) { return body(args.tree()); }));
    // The ListBody overload has just set this flag to true, so the reset must come after it. That
    // call also throws for an unknown name, so the index here cannot be -1.
    takes_lists_[find_index(name)] = false;
}

void CommandRegistry::register_command(std::string_view name, ListBody body)
{
    // The checks all come before the first write, so a rejected registration leaves the registry
    // unchanged.
    int i = find_index(name);
    if (i < 0) throw std::logic_error(fmt::format("command {} is not in the command table", name));
    if (bodies_[i]) throw std::logic_error(fmt::format("command {} is registered twice", name));
    if (!body) throw std::logic_error(fmt::format("command {} has an empty body", name));
    bodies_[i] = std::move(body);
    takes_lists_[i] = true;
}

std::vector<ListKey> CommandRegistry::list_keys(std::string_view name) const
{
    std::vector<ListKey> keys;
    int i = find_index(name);
    // Commands that read a tree get no keys, which keeps their lists inside the tree they are
    // handed.
    if (i < 0 || !bodies_[i] || !takes_lists_[i]) return keys;
    for (const auto& argument : table_[i].arguments) {
        // A plain string list is keyed by its argument with an empty member; a record's list is
        // keyed by the argument plus the member that holds it.
        if (argument.type == ArgumentType::StringArray) keys.push_back({argument.key, {}});
        auto member = argument.type == ArgumentType::Record ? record_string_list(argument.record_type) : std::string_view();
        if (!member.empty()) keys.push_back({argument.key, member});
    }
    return keys;
}

bool CommandRegistry::dispatch(std::string_view name, Arguments args, Answer answer) const
{
    int i = find_index(name);
    // Returns before touching the answer channel, so the caller can still answer the call itself.
    if (i < 0 || !bodies_[i]) return false;
    const CommandEntry& command = table_[i];
    if (command.kind == CommandKind::Sync) {
        // A sync body has run and answered by the time dispatch returns true.
        run_and_answer(command.name, bodies_[i], args, answer);
        return true;
    }
    // The task owns the call; its handle is dropped: nobody waits for, counts or limits it.
    tasks::spawn([name = command.name, body = bodies_[i], args = std::move(args), answer = std::move(answer)]() mutable {
        run_and_answer(name, body, args, answer);
    });
    return true;
}

CommandRegistry& registry()
{
    // Built on the first call; C++ makes that initialisation happen once even when threads race to
    // it.
    static CommandRegistry instance(command_table());
    return instance;
}

void register_command(std::string_view name, CommandBody body)
{
    registry().register_command(name, std::move(body));
}

void register_command(std::string_view name, ListBody body)
{
    registry().register_command(name, std::move(body));
}

bool dispatch_command(std::string_view name, Arguments args, Answer answer)
{
    return registry().dispatch(name, std::move(args), std::move(answer));
}

}  // namespace tolvaskern::commands
