/*
 * Checks how a CommandRegistry finds and runs commands, using a small table of test commands, and
 * then checks the shape of the product's own table. make_registry binds bodies to all but one of
 * the test names, and dispatch returns false without calling back when a name has no body.
 * Otherwise the answer reaches a callback: on the calling thread before dispatch returns for sync
 * commands, from another thread for async ones. A Collector turns that callback into a value the
 * test can wait for, together with the thread that delivered it.
 */
#include "commands/dispatcher.h"

#include "commands/args.h"
#include "support/log.h"
#include "support/try.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::commands;
using namespace std::chrono_literals;

namespace {

// A table of test-only commands; the product table is checked separately.
constexpr std::array kTestTable = std::to_array<CommandEntry>({
    {"echo", CommandKind::Sync, {{"value", ArgumentType::String}}},
    {"slow_echo", CommandKind::Async, {{"value", ArgumentType::String}}},
    {"thrower", CommandKind::Sync, {}},
    {"where_am_i", CommandKind::Async, {}},
    {"unregistered", CommandKind::Sync, {}},
});

struct Reply {
    bool ok = false;
    json value;
    std::thread::id thread;
};

// Collects one answer; the wait only guards against a hang, it is not a timing check.
struct Collector {
    std::promise<Reply> promise;
    // This must stay below promise: members are initialised in the order they are declared, and
    // the future is taken from the promise.
    std::future<Reply> future = promise.get_future();
    Answer answer()
    {
        // The callback keeps a pointer to this Collector, so the Collector must stay in place
        // until the answer arrives. A promise can be set only once, so a second answer would
        // throw.
        return [this](bool ok, json value) { promise.set_value({ok, std::move(value), std::this_thread::get_id()}); };
    }
    Reply get()
    {
        if (future.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no answer");
        // This moves the reply out and leaves the future invalid, so get can be called once per
        // Collector.
        return future.get();
    }
};

// Without an argument the gate is an invalid future, and slow_echo then never waits. Only the
// value "first" is ever held back.
CommandRegistry make_registry(std::shared_future<void> gate = {})
{
    CommandRegistry registry(kTestTable);
    registry.register_command("echo", [](const json& arguments) -> std::expected<json, std::string> {
        // TRY hands a failed read back as the command's own error, so the body needs no branch for
        // a missing value.
        return json(TRY(args::read_string(arguments, "echo", "value")));
    });
    registry.register_command("slow_echo", [gate](const json& arguments) -> std::expected<json, std::string> {
        auto value = TRY(args::read_string(arguments, "slow_echo", "value"));
        if (value == "first" && gate.valid()) gate.wait();  // held until a later call has answered
        return json(value);
    });
    registry.register_command("thrower", [](const json&) -> std::expected<json, std::string> {
        throw std::runtime_error("oops");
    });
    registry.register_command("where_am_i", [](const json&) -> std::expected<json, std::string> { return json(nullptr); });
    return registry;
}

}  // namespace

TEST(Dispatcher, MatchesNamesExactlyAndOnlyRegisteredOnes)
{
    auto registry = make_registry();
    // The names differ from "echo" by case, a space, a missing letter or an extra one.
    // "unregistered" is in the table but has no body, and is refused in the same way.
    for (std::string_view name : {"Echo", "echo ", " echo", "ech", "echoo", "unregistered", ""}) {
        SCOPED_TRACE(name);
        bool answered = false;
        EXPECT_FALSE(registry.dispatch(name, json::object(), [&](bool, json) { answered = true; }));
        EXPECT_FALSE(answered);
    }
    Collector reply;
    EXPECT_TRUE(registry.dispatch("echo", json{{"value", "hi"}}, reply.answer()));
    EXPECT_EQ(reply.get().value, "hi");
    // find looks in the table, while is_registered asks whether a body was bound. This name is the
    // case where the two disagree.
    EXPECT_NE(registry.find("unregistered"), nullptr);
    EXPECT_FALSE(registry.is_registered("unregistered"));
}

TEST(Dispatcher, SyncCommandsAnswerOnTheCallingThreadAsyncOnesFromATask)
{
    auto registry = make_registry();
    Collector sync_reply, async_reply, async_error;
    ASSERT_TRUE(registry.dispatch("echo", json{{"value", "x"}}, sync_reply.answer()));
    // A wait of zero seconds only looks at the state, so it fails if the answer was left to a
    // later task.
    ASSERT_EQ(sync_reply.future.wait_for(0s), std::future_status::ready);  // answered before dispatch returned
    EXPECT_EQ(sync_reply.get().thread, std::this_thread::get_id());

    ASSERT_TRUE(registry.dispatch("where_am_i", json::object(), async_reply.answer()));
    EXPECT_NE(async_reply.get().thread, std::this_thread::get_id());

    // An async command's argument errors come from its task as well.
    ASSERT_TRUE(registry.dispatch("slow_echo", json::object(), async_error.answer()));
    auto error = async_error.get();
    EXPECT_FALSE(error.ok);
    EXPECT_NE(error.thread, std::this_thread::get_id());
    EXPECT_EQ(error.value, "invalid args `value` for command `slow_echo`: command slow_echo missing required key value");
}

TEST(Dispatcher, ASecondAsyncCallIsNotHeldBehindTheFirst)
{
    std::promise<void> release;
    auto registry = make_registry(release.get_future().share());
    Collector first, second;
    // This call blocks on the gate inside its body. If async commands ran one after another, the
    // second would never start, and second.get() would give up after 60 seconds.
    ASSERT_TRUE(registry.dispatch("slow_echo", json{{"value", "first"}}, first.answer()));
    ASSERT_TRUE(registry.dispatch("slow_echo", json{{"value", "second"}}, second.answer()));
    // The first call cannot finish until the second has answered.
    EXPECT_EQ(second.get().value, "second");
    // The gate opens only once the second answer is in. The first must still be collected after
    // that, because its task writes into a local Collector.
    release.set_value();
    EXPECT_EQ(first.get().value, "first");
}

TEST(Dispatcher, ABodyThatThrowsIsAnsweredAsAnError)
{
    // The capture has to exist before the dispatch, since the exception is logged while the
    // command runs.
    log::Capture capture;
    auto registry = make_registry();
    Collector reply;
    ASSERT_TRUE(registry.dispatch("thrower", json::object(), reply.answer()));
    auto answer = reply.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "oops");
    EXPECT_TRUE(capture.contains("oops"));
}

TEST(Dispatcher, RegistrationOutsideTheTableOrTwiceIsAMistake)
{
    auto registry = make_registry();
    auto body = [](const json&) -> std::expected<json, std::string> { return json(nullptr); };
    // An unknown name and a second body for "echo", which make_registry has already bound, both
    // throw at registration instead of failing at a later dispatch.
    EXPECT_THROW(registry.register_command("no_such_command", body), std::logic_error);
    EXPECT_THROW(registry.register_command("echo", body), std::logic_error);
}

TEST(CommandTable, HoldsEveryCommandOnceInByteOrder)
{
    auto table = command_table();
    // The totals are fixed on purpose: 110 entries, 51 of them sync. Adding or removing a command
    // means changing these numbers and the length counts below.
    ASSERT_EQ(table.size(), 110u);
    EXPECT_EQ(std::ranges::count_if(table, [](const auto& c) { return c.kind == CommandKind::Sync; }), 51);
    EXPECT_TRUE(std::ranges::is_sorted(table, std::ranges::less{}, &CommandEntry::name));
    // Comparing neighbours is enough to find a duplicate because the line above has shown the
    // table to be sorted.
    EXPECT_EQ(std::ranges::adjacent_find(table, std::ranges::equal_to{}, &CommandEntry::name), table.end());

    // Counting names by length catches a dropped or added letter that the total would miss. The
    // two long names looked up below are the single entries of length 33 and 31.
    std::map<std::size_t, int> lengths;
    for (const auto& c : table) ++lengths[c.name.size()];
    const std::map<std::size_t, int> expected = {
        {7, 1}, {9, 1}, {11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 8}, {16, 12}, {17, 10}, {18, 10}, {19, 6},
        {20, 6}, {21, 11}, {22, 4}, {23, 6}, {24, 6}, {25, 4}, {26, 4}, {27, 3}, {28, 6}, {31, 1}, {33, 1},
    };
    EXPECT_EQ(lengths, expected);

    CommandRegistry registry(table);
    EXPECT_NE(registry.find("get_disk_growth_directory_details"), nullptr);
    EXPECT_NE(registry.find("remove_leftover_whitelist_entry"), nullptr);
    EXPECT_EQ(registry.find("Format_size"), nullptr);
    EXPECT_EQ(registry.find("format_size "), nullptr);
}
