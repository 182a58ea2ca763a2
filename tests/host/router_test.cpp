/*
 * Exercises the router, which sends a named call to a plugin or to the command dispatcher, and
 * App, which passes events to its sinks. The router tests go through one helper that registers the
 * commands, routes a single call and returns what the responder was given. Plugins registered here
 * stay registered after their test, so their names must not clash with real ones.
 */
#include "host/app.h"
#include "host/router.h"

#include "commands/dispatcher.h"
#include "support/log.h"

#include <stdexcept>

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::host;

namespace {

// The count tells a missing answer (0) and a repeated one (2) from the single answer expected.
struct Reply {
    int calls = 0;
    bool ok = false;
    json value;
};

// Routes a call that answers synchronously (plugins and sync commands do).
Reply route_now(const std::string& name, json arguments = json::object(), Origin origin = Origin::Stdio)
{
    commands::register_all_commands();
    // Shared with the responder, which may be kept after route returns. The result is copied out
    // at once, so a command that answers later would show as calls == 0.
    auto reply = std::make_shared<Reply>();
    route(name, std::move(arguments), [reply](bool ok, json value) {
        ++reply->calls;
        reply->ok = ok;
        reply->value = std::move(value);
    }, origin);
    return *reply;
}

}  // namespace

TEST(Router, AnswersTheAppPluginAndSendsOtherNamesToTheDispatcher)
{
    EXPECT_EQ(route_now("plugin:app|version").value, "2.20.2");
    EXPECT_EQ(route_now("plugin:app|name").value, "tolvaskern");
    EXPECT_EQ(route_now("plugin:app|identifier").value, "com.tolvaskern.tolvaskern");
    EXPECT_EQ(route_now("format_size", json{{"bytes", 1024}}).value, "1.00 KB");
}

TEST(Router, UnknownNamesAreAnsweredOnceWithTheNotFoundError)
{
    // Near misses: wrong case, an unknown command of a real plugin, a plugin without a command
    // part, an unknown plugin and a plain unknown name.
    for (std::string name : {"Format_size", "plugin:app|nope", "plugin:app", "plugin:nope|version", "no_such"}) {
        SCOPED_TRACE(name);
        auto reply = route_now(name);
        EXPECT_EQ(reply.calls, 1);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "command " + name + " not found");
    }
}

TEST(Router, PluginsAddedLaterAreRoutedWithTheirOrigin)
{
    register_plugin("test_probe", "origin", [](const json& args, Origin origin) -> std::expected<json, std::string> {
        if (args.contains("fail")) return std::unexpected("探针失败");
        return json(origin == Origin::Bridge ? "bridge" : "other");
    });
    EXPECT_EQ(route_now("plugin:test_probe|origin", json::object(), Origin::Bridge).value, "bridge");
    auto failed = route_now("plugin:test_probe|origin", json{{"fail", true}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "探针失败");

    log::Capture capture;
    // An exception leaving a plugin must become one failed answer carrying its what() text, not
    // escape through route.
    register_plugin("test_probe", "throws", [](const json&, Origin) -> std::expected<json, std::string> {
        throw std::runtime_error("插件崩溃");
    });
    auto thrown = route_now("plugin:test_probe|throws");
    EXPECT_EQ(thrown.calls, 1);
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.value, "插件崩溃");
}

TEST(App, EmitsToEverySinkAndReturnsAFailure)
{
    App app;
    std::vector<std::string> seen;
    // This sink fails on purpose: the next one must still get the event, and emit must report the
    // error afterwards.
    int first = app.add_sink([&](const std::string& event, const json& payload) -> std::expected<void, std::string> {
        seen.push_back("1:" + event + ":" + dump_compact(payload));
        return std::unexpected("window closed");
    });
    app.add_sink([&](const std::string& event, const json&) -> std::expected<void, std::string> {
        seen.push_back("2:" + event);
        return {};
    });
    auto result = app.emit("large-file-scan:cancelled", nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:large-file-scan:cancelled:null", "2:large-file-scan:cancelled"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "window closed");

    app.remove_sink(first);
    seen.clear();
    EXPECT_TRUE(app.emit("x", 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"2:x"}));
}
