/*
 * Drives the line-based JSON channel from input text to output text: each request line goes
 * through a route to a command, and answers and events come back as one JSON object a line. Most
 * tests use a helper that runs the channel to the end of its input and parses what was written.
 * Others replace the route to control when, or whether, a call is answered. The last two compare
 * the built-in reading of string lists with the reading of a whole JSON tree, which must not
 * differ in their output.
 */
#include "host/stdio.h"

#include "commands/dispatcher.h"
#include "host/app.h"
#include "support/json_reader.h"
#include "support/fixture_machine.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

using namespace tolvaskern;
using namespace tolvaskern::host;

namespace {

// A line that does not parse fails the test and is left out, so the size checks in the callers
// also guard their indexing.
std::vector<json> lines_of(const std::string& text)
{
    std::vector<json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = json_reader::parse(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed) lines.push_back(*parsed);
    }
    return lines;
}

// An empty route_call leaves the channel to its own routing. The output can be read as soon as
// run_stdio returns, because it waits for calls still running at the end of input.
std::vector<json> serve(const std::string& input, RouteFunction route_call = {})
{
    commands::register_all_commands();
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(run_stdio(in, out, std::move(route_call)), 0);
    return lines_of(out.str());
}

}  // namespace

TEST(Stdio, AnswersCallsAndRejectsBadNamesAndArguments)
{
    auto lines = serve(R"({"id":1,"cmd":"format_size","args":{"bytes":1536}}
{"id":2,"cmd":"Format_size","args":{}}
{"id":3,"cmd":"format_size","args":{"bytes":-1}}
{"id":4,"cmd":"format_size","args":null}
)");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(dump_compact(lines[0]), R"({"id":1,"ok":"1.50 KB"})");
    EXPECT_EQ(dump_compact(lines[1]), R"({"id":2,"err":"command Format_size not found"})");
    EXPECT_EQ(dump_compact(lines[2]),
              R"({"id":3,"err":"invalid args `bytes` for command `format_size`: invalid value: integer `-1`, expected u64"})");
    EXPECT_EQ(lines[3]["err"], "invalid args `bytes` for command `format_size`: command format_size missing required key bytes");
}

TEST(Stdio, MalformedLinesAreAnsweredAndTheChannelGoesOn)
{
    // Seven lines go in and six answers come out, as the empty line gets none. The last line ends
    // in \r\n and must still be read as a normal request.
    auto lines = serve("not json\n"
                       "[1,2]\n"
                       "{\"id\":7}\n"
                       "{\"id\":8,\"cmd\":5}\n"
                       "{\"id\":9,\"cmd\":\"plugin:app|version\",\"cmd\":\"x\"}\n"
                       "\n"
                       "{\"id\":\"last\",\"cmd\":\"plugin:app|version\"}\r\n");
    ASSERT_EQ(lines.size(), 6u);
    // Not JSON, not an object, and a repeated key: these are answered with a null id, even though
    // the third line does contain "id":9. The lines with a missing or wrongly typed cmd keep their
    // ids, 7 and 8.
    for (int i : {0, 1, 4}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i]["id"].is_null());
        EXPECT_TRUE(lines[i]["err"].get<std::string>().starts_with("invalid request: "));
    }
    EXPECT_EQ(lines[2]["id"], 7);
    EXPECT_EQ(lines[2]["err"], "invalid request: missing field `cmd`");
    EXPECT_EQ(lines[3]["id"], 8);
    EXPECT_EQ(lines[3]["err"], "invalid request: invalid type: integer `5`, expected a string");
    EXPECT_EQ(dump_compact(lines[5]), R"({"id":"last","ok":"2.20.2"})");
}

TEST(Stdio, WaitsForSlowCallsAnswersOutOfOrderAndWritesEvents)
{
    // Two async test commands: "slow" cannot finish until "fast" has answered, so it must
    // not hold "fast" back; it emits an event first. End of input comes while it still runs.
    static constexpr std::array kTable = std::to_array<commands::CommandEntry>({
        {"fast", commands::CommandKind::Async, {}},
        {"slow", commands::CommandKind::Async, {}},
    });
    auto fast_answered = std::make_shared<std::promise<void>>();
    // A std::future can't be copied, but a std::shared_future can, so the handler may hold its own
    // copy of the gate.
    auto gate = fast_answered->get_future().share();
    auto registry = std::make_shared<commands::CommandRegistry>(kTable);
    registry->register_command("slow", [gate](const json&) -> std::expected<json, std::string> {
        // Blocks until the answer to "fast" has been passed on. A channel that ran its calls one
        // after another would hang here, since "slow" is sent first.
        gate.wait();
        (void)app().emit("test:progress", json{{"stage", "done"}});
        return json("slow done");
    });
    registry->register_command("fast", [](const json&) -> std::expected<json, std::string> { return json("fast done"); });
    RouteFunction route_call = [registry, fast_answered](const std::string& name, json args, Responder respond) {
        bool fast = name == "fast";
        registry->dispatch(name, std::move(args), [fast, fast_answered, respond](bool ok, json value) {
            // Answer first, then open the gate. In the other order "slow" could write its event
            // before the answer to "fast", and the order checked below would no longer be certain.
            respond(ok, std::move(value));
            if (fast) fast_answered->set_value();
        });
    };
    auto lines = serve("{\"id\":1,\"cmd\":\"slow\"}\n{\"id\":2,\"cmd\":\"fast\"}\n", route_call);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(dump_compact(lines[0]), R"({"id":2,"ok":"fast done"})");
    EXPECT_EQ(dump_compact(lines[1]), R"({"event":"test:progress","payload":{"stage":"done"}})");
    EXPECT_EQ(dump_compact(lines[2]), R"({"id":1,"ok":"slow done"})");
}

TEST(Stdio, ACallDroppedWithoutAnAnswerStillGetsOneAndEndOfInputDoesNotHang)
{
    log::Capture capture;
    // The responder is destroyed without being called. The channel has to notice that and answer
    // with an error itself, or the caller would wait for id 4 forever and the end of input would
    // wait for a call that can't finish.
    RouteFunction route_call = [](const std::string&, json, Responder) {};
    auto lines = serve("{\"id\":4,\"cmd\":\"lost\"}\n", route_call);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["id"], 4);
    EXPECT_TRUE(lines[0].contains("err"));
}

TEST(Stdio, WritesNoEventsAfterItHasEnded)
{
    std::istringstream in("");
    std::ostringstream out;
    ASSERT_EQ(run_stdio(in, out), 0);
    // The output stream is still alive here, so a sink left behind by run_stdio would show up as
    // text in it.
    EXPECT_TRUE(app().emit("late:event", nullptr));
    EXPECT_EQ(out.str(), "");
}

namespace {

// The same line served the product's way (a command's string lists read straight into strings)
// and through a caller's route (always a whole tree); events and answer, run times left out, and
// the progress while deleting too, which is sent as often as time allows.
std::pair<std::string, std::string> both_ways(const std::string& line)
{
    commands::register_all_commands();
    // Runs the line through a channel of its own and returns the output without the parts that
    // depend on timing.
    auto run = [&](RouteFunction route_call) {
        std::istringstream in(line + "\n");
        std::ostringstream out;
        EXPECT_EQ(run_stdio(in, out, std::move(route_call)), 0);
        std::string text = out.str();
        const std::string_view key = "\"elapsed_ms\":";
        // Cuts the digits after each key, so that "elapsed_ms":12, becomes "elapsed_ms":, and two
        // runs of different length compare equal. The search goes on behind the key, so the same
        // one isn't found again.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
            auto digits = text.find_first_not_of("0123456789", at + key.size());
            text.erase(at + key.size(), digits - at - key.size());
        }
        std::string kept;
        std::istringstream lines(text);
        // Progress events of the cleaning phase are dropped as whole lines, since their number may
        // differ from run to run.
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"phase\":\"cleaning\"") == std::string::npos) kept += line + "\n";
        return kept;
    };
    auto straight = run({});
    // This does the routing the product does, but being passed in at all makes the channel build
    // the whole tree first. Both runs use the same machine one after the other, so a line that
    // really deleted something could give a different result the second time.
    auto tree = run([](const std::string& name, json args, Responder respond) {
        route(name, std::move(args), std::move(respond), Origin::Stdio);
    });
    return {straight, tree};
}

}  // namespace

TEST(Stdio, ListsReadStraightAnswerExactlyAsTheTreeDoes)
{
    test_support::FixtureMachine machine;
    machine.install();
    // Ends where the value of args begins, so each case adds that value and one more brace to
    // close the request.
    const std::string call = R"({"id":7,"cmd":"enhanced_delete_files","args":)";
    std::vector<std::string> lines = {
        // escapes, a surrogate pair, raw non-ASCII, "/" and an empty list
        call + R"({"paths":["C:\\nope\\a.txt","C:\\nope\\\u00e4\\\"q\"\t\/x","C:\\😀\\\ud83d\ude00","",  "D:/x"]}})",
        call + R"({"paths":[]}})",
        R"({"cmd":"enhanced_delete_files","id":{"k":[1,2.5,null]},"args":{"paths":["C:\\nope"],"other":{"x":[true]}}})",
        // the whole-tree way: args first, null, missing, or not a list of strings
        R"({"id":8,"args":{"paths":["C:\\nope"]},"cmd":"enhanced_delete_files"})",
        call + "null}",
        call + "{}}",
        call + R"({"paths":"C:\\nope"}})",
        call + R"({"paths":["C:\\nope",1]}})",
        call + R"({"paths":[["C:\\nope"]]}})",
        // faults anywhere in the line, before or after the list
        call + R"({"paths":["C:\\a"],"paths":[]}})",
        call + R"({"paths":["C:\\a"]},})",
        call + R"({"paths":["C:\\a"]}} x)",
        call + R"({"paths":["C:\\a",]}})",
        call + R"({"paths":["C:\\a\q"]}})",
        call + R"({"paths":["C:\\a\ud800"]}})",
        call + "{\"paths\":[\"C:\\\\bad\xff\xfe\"]}}",
        call + R"({"paths":["C:\\a")",
        R"({"id":9,"cmd":7,"args":{"paths":[]}})",
    };
    // A long list: every path comes back, in order.
    std::string many = call + R"({"paths":[)";
    // The first path gets no comma before it. Four backslashes in the source are two in the
    // request, which JSON reads as one.
    for (int i = 0; i < 5000; ++i) many += (i ? ",\"" : "\"") + std::string("C:\\\\Nowhere\\\\文件") + std::to_string(i) + "\"";
    lines.push_back(many + "]}}");

    for (const auto& line : lines) {
        auto [straight, tree] = both_ways(line);
        EXPECT_EQ(straight, tree) << line.substr(0, 200);
        // Two empty outputs would be equal as well, so an answer must also be present. This holds
        // for the malformed lines too, which are answered with a null id.
        EXPECT_NE(straight.find("\"id\":"), std::string::npos) << line.substr(0, 200);
    }
    auto [straight, tree] = both_ways(lines.back());
    // The answer is JSON again, so the backslashes are searched for in their escaped, doubled
    // form. Finding the last path also gives the order check below its meaning: a failed find
    // returns npos, the largest value, and would pass as "later".
    EXPECT_NE(straight.find("C:\\\\Nowhere\\\\文件4999\""), std::string::npos);
    EXPECT_LT(straight.find("文件0\""), straight.find("文件4999\""));
}

TEST(Stdio, ARecordsListReadStraightAnswersExactlyAsTheTreeDoes)
{
    test_support::FixtureMachine machine;
    machine.install();
    // Here the list sits one level deeper, in a request record, so a complete case closes the
    // record, args and the request with three braces.
    const std::string call = R"({"id":7,"cmd":"delete_files","args":)";
    std::vector<std::string> lines = {
        // escapes, a surrogate pair, raw non-ASCII, "/", an empty list, other members anywhere
        call + R"({"request":{"paths":["C:\\nope\\a.txt","C:\\nope\\\u00e4\\\"q\"\t\/x","C:\\😀\\\ud83d\ude00","","D:/x"]}}})",
        call + R"({"request":{"paths":[]}}})",
        call + R"({"request":{"x":{"paths":[1]},"paths":["C:\\nope"],"y":null},"other":[{"request":1}]}})",
        R"({"cmd":"delete_files","id":"s","args":{"request":{"paths":["C:\\nope"]}}})",
        // the whole-tree way: the record as a sequence, null, missing, or its list not all strings
        call + R"({"request":[["C:\\nope"]]}})",
        call + R"({"request":[["C:\\nope"],[]]}})",
        call + R"({"request":null}})",
        call + R"({"request":"C:\\nope"}})",
        call + "{}}",
        call + R"({"request":{}}})",
        call + R"({"request":{"paths":null}}})",
        call + R"({"request":{"paths":"C:\\nope"}}})",
        call + R"({"request":{"paths":["C:\\nope",1]}}})",
        call + R"({"request":{"paths":[{"paths":[]}]}}})",
        call + R"({"paths":["C:\\nope"]}})",
        // faults inside and around the record
        call + R"({"request":{"paths":["C:\\a"],"paths":[]}}})",
        call + R"({"request":{"paths":["C:\\a"]},"request":{"paths":[]}}})",
        call + R"({"request":{"paths":["C:\\a"],}}})",
        call + R"({"request":{"paths":["C:\\a"]}}} x)",
        call + R"({"request":{"paths":["C:\\a\q"]}}})",
        call + R"({"request":{"paths":["C:\\a\ud800"]}}})",
        call + "{\"request\":{\"paths\":[\"C:\\\\bad\xff\xfe\"]}}}",
        call + R"({"request":{"paths":["C:\\a")",
    };
    // A long list: every failure comes back, in order.
    std::string many = call + R"({"request":{"paths":[)";
    for (int i = 0; i < 5000; ++i) many += (i ? ",\"" : "\"") + std::string("C:\\\\Nowhere\\\\文件") + std::to_string(i) + "\"";
    lines.push_back(many + "]}}}");

    // Malformed lines run both ways as well: a fault found after the list has been read must give
    // the same error as one found while building the tree.
    for (const auto& line : lines) {
        auto [straight, tree] = both_ways(line);
        EXPECT_EQ(straight, tree) << line.substr(0, 200);
        EXPECT_NE(straight.find("\"id\":"), std::string::npos) << line.substr(0, 200);
    }
    auto [straight, tree] = both_ways(lines.back());
    // None of the 5000 paths exists on the machine, so each must be counted as a failure.
    EXPECT_NE(straight.find("\"failed_count\":5000"), std::string::npos);
    EXPECT_LT(straight.find("文件0\""), straight.find("文件4999\""));
}
