#include "host/asset_protocol.h"
#include "host/http_bridge.h"
#include "support/json.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tolvaskern::host {
namespace {

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bridge.start().has_value());
        origin = fmt::format("http://127.0.0.1:{}", bridge.port());
        auto exchanged = client().Get(fmt::format("/?token={}", bridge.token()));
        ASSERT_TRUE(exchanged);
        ASSERT_EQ(exchanged->status, 303);
        auto cookie = exchanged->get_header_value("Set-Cookie");
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
        session = cookie.substr(0, cookie.find(';'));
    }
    void TearDown() override { bridge.stop(); }

    httplib::Client client() { return httplib::Client("127.0.0.1", bridge.port()); }

    httplib::Result call(const std::string& body, httplib::Headers headers)
    {
        return client().Post("/_bridge/invoke", headers, body, "application/json");
    }
    httplib::Headers good_headers() { return {{"Cookie", session}, {"Origin", origin}}; }

    HttpBridge bridge{BridgeOptions{0, "test-token-0123", std::chrono::milliseconds(100)}};
    std::string origin;
    std::string session;
};

TEST_F(Bridge, ASecondBridgeOnTheSamePortIsRefusedAndTheFirstKeepsServing)
{
    HttpBridge second{BridgeOptions{bridge.port(), "other-token-4567"}};
    auto started = second.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find(fmt::format("port {}", bridge.port())), std::string::npos);
    EXPECT_NE(started.error().find("--port N"), std::string::npos);
    EXPECT_TRUE(second.port_unavailable());  // what a start from a shortcut explains to its user
    EXPECT_FALSE(bridge.port_unavailable());
    // Every request still reaches the first bridge, which knows this session.
    for (int i = 0; i < 20; ++i) {
        auto answer = call(R"({"cmd":"plugin:app|version","args":{}})", good_headers());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(Bridge, AnUnelevatedRunsAddressBuysTheSessionAtEveryUse)
{
    // A program of the user's that reads it gains nothing the user's rights would not give it.
    EXPECT_EQ(bridge.new_url(), bridge.url());
    for (int use = 0; use < 2; ++use) {
        auto again = client().Get(fmt::format("/?token={}", bridge.token()));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 303);
        EXPECT_EQ(again->get_header_value("Set-Cookie").substr(0, session.size()), session);
    }
}

// An elevated run: the address also lands where the user's unelevated programs read it.
TEST(BridgeOfAnElevatedRun, EachAddressBuysTheSessionOnceWhileItsPageWorksOn)
{
    using namespace std::chrono_literals;
    HttpBridge bridge{BridgeOptions{0, "first-token-0123", 100ms, AddressUse::Once}};
    ASSERT_TRUE(bridge.start().has_value());
    httplib::Client client("127.0.0.1", bridge.port());
    const std::string origin = fmt::format("http://127.0.0.1:{}", bridge.port());
    const auto exchange = [&](const std::string& url, httplib::Headers headers = {}) {
        auto answer = client.Get(url.substr(origin.size()), headers);
        EXPECT_TRUE(answer);
        return answer ? std::pair(answer->status, answer->get_header_value("Set-Cookie")) : std::pair(0, std::string());
    };

    ASSERT_EQ(bridge.url(), origin + "/?token=first-token-0123");
    const auto [status, cookie] = exchange(bridge.url());
    ASSERT_EQ(status, 303);
    const std::string session = cookie.substr(0, cookie.find(';'));
    // Another client with the same address: no cookie, nothing served; holding the session
    // does not make the address good again either.
    EXPECT_EQ(exchange(bridge.url()), std::pair(403, std::string()));
    EXPECT_EQ(exchange(bridge.url(), {{"Cookie", session}}), std::pair(403, std::string()));
    EXPECT_EQ(exchange(origin + "/?token=wrong-token-0123"), std::pair(403, std::string()));

    // The page that exchanged it goes on: a reload and a call carry its cookie.
    auto reload = client.Get("/", httplib::Headers{{"Cookie", session}});
    ASSERT_TRUE(reload);
    EXPECT_EQ(reload->status, 200);
    auto call = client.Post("/_bridge/invoke", httplib::Headers{{"Cookie", session}, {"Origin", origin}},
                            R"({"cmd":"plugin:app|version","args":{}})", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 200);
    EXPECT_EQ(json::parse(call->body), json({{"ok", "2.20.2"}}));

    // A later window gets an address of its own, also good once; none is the first again.
    const std::string second = bridge.new_url();
    const std::string third = bridge.new_url();
    EXPECT_NE(second, bridge.url());
    EXPECT_NE(second, third);
    EXPECT_EQ(exchange(third).first, 303);
    EXPECT_EQ(exchange(second), std::pair(303, cookie));
    EXPECT_EQ(exchange(second).first, 403);
    EXPECT_EQ(exchange(third).first, 403);
    EXPECT_EQ(exchange(bridge.url()).first, 403);
    bridge.stop();
}

// The program asks its own bridge before any window is given an address; in an elevated run each
// address buys the session once, so the question must spend none of them.
TEST(BridgeOfAnElevatedRun, AnswersItsOwnQuestionWithoutSpendingAnAddress)
{
    using namespace std::chrono_literals;
    HttpBridge bridge{BridgeOptions{0, "first-token-0123", 100ms, AddressUse::Once}};
    ASSERT_TRUE(bridge.start().has_value());
    const std::string second = bridge.new_url();
    for (int asked = 0; asked < 2; ++asked) {
        auto answering = bridge.check_answering(10s);
        EXPECT_TRUE(answering.has_value()) << answering.error();
    }
    EXPECT_FALSE(bridge.fault().has_value());
    httplib::Client client("127.0.0.1", bridge.port());
    const auto origin_length = fmt::format("http://127.0.0.1:{}", bridge.port()).size();
    for (const auto& url : {bridge.url(), second}) {
        auto exchanged = client.Get(url.substr(origin_length));
        ASSERT_TRUE(exchanged);
        EXPECT_EQ(exchanged->status, 303) << url;
    }
    // The question's answer carries nothing that buys the session.
    auto alive = client.Get("/_bridge/alive");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 204);
    EXPECT_FALSE(alive->has_header("Set-Cookie"));
    EXPECT_TRUE(alive->body.empty());
    bridge.stop();
}

TEST(BridgeSelfCheck, AStoppedBridgeOrAnotherHostNameIsNoAnswer)
{
    using namespace std::chrono_literals;
    HttpBridge bridge{BridgeOptions{0, "test-token-0123", 100ms}};
    ASSERT_TRUE(bridge.start().has_value());
    // Only the bridge's own host names are let past its gate, the question's among them.
    httplib::Client client("127.0.0.1", bridge.port());
    auto rebound = client.Get("/_bridge/alive", httplib::Headers{{"Host", "attacker.example"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);
    bridge.stop();
    auto answering = bridge.check_answering(10s);
    ASSERT_FALSE(answering.has_value());
    EXPECT_NE(answering.error().find(fmt::format("127.0.0.1:{} has stopped", bridge.port())), std::string::npos);
    EXPECT_FALSE(bridge.fault().has_value());  // it was stopped, not lost
}

TEST_F(Bridge, ServesTheDocumentWithItsPolicyOnlyToTheSession)
{
    auto without = client().Get("/");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);

    auto wrong_token = client().Get("/?token=test-token-0124");
    ASSERT_TRUE(wrong_token);
    EXPECT_EQ(wrong_token->status, 403);

    auto page = client().Get("/", httplib::Headers{{"Cookie", session}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string::npos);
    EXPECT_NE(page->body.find("initial-splash"), std::string::npos);

    auto missing = client().Get("/nothing-here.js", httplib::Headers{{"Cookie", session}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(Bridge, AnswersGoOutUncompressedWhateverTheClientAccepts)
{
    // Compressing over the loopback only costs the server time (seconds for the script bundle).
    httplib::Headers accepting{{"Cookie", session}, {"Origin", origin}, {"Accept-Encoding", "gzip, deflate, br"}};
    auto page = client().Get("/", accepting);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
    auto answer = call(R"({"cmd":"plugin:app|version","args":{}})", accepting);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(answer->has_header("Content-Encoding"));
}

TEST_F(Bridge, ChecksHostOriginAndSessionOnEveryCall)
{
    const std::string version = R"({"cmd": "plugin:app|version", "args": {}})";
    struct Case { const char* what; httplib::Headers headers; int status; };
    const Case cases[] = {
        {"good", good_headers(), 200},
        {"no session", {{"Origin", origin}}, 401},
        {"stale session", {{"Cookie", "tolvaskern_session=00"}, {"Origin", origin}}, 401},
        {"no origin", {{"Cookie", session}}, 403},
        {"foreign origin", {{"Cookie", session}, {"Origin", "http://evil.example"}}, 403},
        {"other port", {{"Cookie", session}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"cross-site fetch", {{"Cookie", session}, {"Origin", origin}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"rebound host",
         {{"Cookie", session}, {"Origin", origin}, {"Host", fmt::format("evil.example:{}", bridge.port())}}, 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = call(version, c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(json::parse(answer->body), json({{"ok", "2.20.2"}}));
        }
    }
}

TEST_F(Bridge, RefusesPluginOperationsOutsideTheAllowList)
{
    struct Case { std::string cmd; json args; json reply; };
    const Case cases[] = {
        {"plugin:window|set_title", json{{"title", "x"}}, json{{"err", "plugin:window|set_title not allowed"}}},
        {"plugin:dialog|open", json::object(), json{{"err", "plugin:dialog|open not allowed"}}},
        {"plugin:opener|open_url", json{{"url", "file:///etc/passwd"}}, json{{"err", "Not allowed to open url"}}},
        {"plugin:window|is_maximized", json::object(), json{{"ok", false}}},
        {"no_such_command", json::object(), json{{"err", "command no_such_command not found"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto answer = call(json{{"cmd", c.cmd}, {"args", c.args}}.dump(), good_headers());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(json::parse(answer->body), c.reply);
    }
    auto malformed = call("{\"args\": {}}", good_headers());
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
}

TEST_F(Bridge, AssetProtocolPathIsDecodedOnce)
{
    asset_scope().clear();
    FileAccess access;
    access.canonical = [](const std::string& path) -> std::expected<std::string, std::string> { return path; };
    access.is_regular_file = [](const std::string& path) { return path == "C:\\D\\%41.png" || path == "C:\\D\\A.png"; };
    access.read = [](const std::string& path) -> std::expected<std::string, std::string> { return "bytes of " + path; };
    set_file_access(access);
    ASSERT_TRUE(asset_scope().allow_file("C:\\D\\%41.png").has_value());

    httplib::Headers session_only{{"Cookie", session}};
    auto allowed = client().Get("/_asset/C%3A%5CD%5C%2541.png", session_only);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200);
    EXPECT_EQ(allowed->body, "bytes of C:\\D\\%41.png");
    EXPECT_EQ(allowed->get_header_value("X-Content-Type-Options"), "nosniff");

    auto neighbour = client().Get("/_asset/C%3A%5CD%5CA.png", session_only);
    ASSERT_TRUE(neighbour);
    EXPECT_EQ(neighbour->status, 403);

    asset_scope().clear();
    set_file_access({});
}

TEST_F(Bridge, StopsItselfOnlyOnceNoPageHasHeldItsEventStreamForAWhile)
{
    using namespace std::chrono_literals;
    // Nobody ever comes: the wait for the first page runs out.
    HttpBridge unvisited{BridgeOptions{0, "other-token-4567", 100ms}};
    ASSERT_TRUE(unvisited.start().has_value());
    unvisited.stop_when_unwatched(200ms, 200ms);
    auto unvisited_stopped = std::async(std::launch::async, [&] { unvisited.wait(); });
    EXPECT_EQ(unvisited_stopped.wait_for(20s), std::future_status::ready);
    unvisited.stop();

    auto stopped = std::async(std::launch::async, [this] { bridge.wait(); });
    std::atomic<bool> leave = false;
    std::atomic<int> chunks = 0;
    std::thread page([&] {
        client().Get("/_bridge/events", httplib::Headers{{"Cookie", session}}, [&](const char*, std::size_t) {
            ++chunks;
            return !leave.load();
        });
    });
    for (int i = 0; i < 1200 && chunks == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_GT(chunks.load(), 0);
    // Watched only once the page holds its stream: however slowly the page connects, the wait
    // for a first page cannot run out before it.
    bridge.stop_when_unwatched(300ms, 300ms);
    // Open for several times both limits: the bridge serves on.
    EXPECT_EQ(stopped.wait_for(1500ms), std::future_status::timeout);
    // The page goes away; a keep-alive finds it gone and the bridge stops after the idle span.
    leave = true;
    page.join();
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
    bridge.stop();
}

}  // namespace
}  // namespace tolvaskern::host
