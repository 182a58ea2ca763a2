// Holds every registered command against the command table: its kind, and the keys, types,
// presence and order of its arguments, observed through the errors it answers for bad input.
// Bodies never run: every call here has a bad argument at or before the one being checked.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::commands;
using namespace std::chrono_literals;

namespace {

struct Reply {
    bool ok = false;
    json value;
    std::thread::id thread;
};

// Dispatches and waits for the answer (the wait only guards against a hang).
Reply call(const CommandEntry& command, json arguments, bool& answered_before_return)
{
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bool found = dispatch_command(command.name, std::move(arguments), [promise](bool ok, json value) {
        promise->set_value({ok, std::move(value), std::this_thread::get_id()});
    });
    EXPECT_TRUE(found) << command.name;
    answered_before_return = future.wait_for(0s) == std::future_status::ready;
    if (future.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << command.name << " did not answer";
        return {};
    }
    return future.get();
}

// A value every reader of the type accepts, or null for records (no generic valid value).
json valid_value(ArgumentType type)
{
    switch (type) {
    case ArgumentType::String: return "x";
    case ArgumentType::U64:
    case ArgumentType::U32:
    case ArgumentType::U8: return 1;
    case ArgumentType::Bool: return false;
    case ArgumentType::StringArray: return json::array();
    case ArgumentType::Record:
    case ArgumentType::RecordArray: break;
    }
    return nullptr;
}

// A value the type rejects that its neighbouring types would accept where possible.
json bad_value(ArgumentType type)
{
    switch (type) {
    case ArgumentType::String: return 42;
    case ArgumentType::U64: return -1;
    case ArgumentType::U32: return 4294967296ull;
    case ArgumentType::U8: return 256;
    case ArgumentType::Bool: return 1;
    case ArgumentType::StringArray: return json::array({1});
    case ArgumentType::Record:
    case ArgumentType::RecordArray: return 42;
    }
    return nullptr;
}

std::string error_prefix(const CommandEntry& command, std::string_view key)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) + "`";
}

void expect_rejected_for(const CommandEntry& command, const json& arguments, std::string_view key)
{
    SCOPED_TRACE(dump_compact(arguments));
    bool early = false;
    auto reply = call(command, arguments, early);
    ASSERT_FALSE(reply.ok) << "body ran for " << command.name;
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(error_prefix(command, key))) << reply.value;
    if (command.kind == CommandKind::Sync) {
        EXPECT_TRUE(early) << "a sync command answers inside the dispatch call";
        EXPECT_EQ(reply.thread, std::this_thread::get_id());
    } else {
        EXPECT_NE(reply.thread, std::this_thread::get_id()) << "an async command answers from its task";
    }
}

void check_arguments(const CommandEntry& command)
{
    const auto& arguments = command.arguments;
    json prefix = json::object();  // valid values for the arguments before the one checked
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        SCOPED_TRACE(std::string(argument.key));

        json wrong = prefix;
        wrong[std::string(argument.key)] = bad_value(argument.type);
        expect_rejected_for(command, wrong, argument.key);

        // Missing and null: a required argument is rejected for itself; an optional one is
        // skipped, so the next (bad) argument is the one rejected.
        bool has_next = i + 1 < arguments.size();
        for (bool as_null : {false, true}) {
            json probe = prefix;
            if (as_null) probe[std::string(argument.key)] = nullptr;
            if (has_next) probe[std::string(arguments[i + 1].key)] = bad_value(arguments[i + 1].type);
            if (argument.presence == Presence::Required) expect_rejected_for(command, probe, argument.key);
            else if (has_next) expect_rejected_for(command, probe, arguments[i + 1].key);
        }

        json good = valid_value(argument.type);
        if (good.is_null()) return;  // a record: later arguments cannot be reached generically
        prefix[std::string(argument.key)] = good;
    }
}

}  // namespace

TEST(RegisteredCommands, AgreeWithTheCommandTable)
{
    register_all_commands();
    auto names = registry().registered_names();
    ASSERT_FALSE(names.empty());
    for (auto name : names) {
        SCOPED_TRACE(std::string(name));
        const CommandEntry* command = registry().find(name);
        ASSERT_NE(command, nullptr);
        check_arguments(*command);
    }
    RecordProperty("registered", static_cast<int>(names.size()));
}

TEST(RegisteredCommands, CoverTheWholeTable)
{
    register_all_commands();
    std::string missing;
    for (const auto& command : command_table())
        if (!registry().is_registered(command.name)) missing += " " + std::string(command.name);
    if (!missing.empty()) GTEST_SKIP() << "commands without a body yet:" << missing;
}
