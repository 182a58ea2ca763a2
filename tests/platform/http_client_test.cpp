// The HTTP client against a loopback server: the same cases for libcurl and WinHTTP.
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <thread>

namespace tolvaskern::platform {
namespace {

using namespace std::chrono_literals;
using Kind = HttpTransfer::ReadKind;

// Wine's ntdll exports wine_get_version and the one in Windows does not, so finding that name is
// enough to tell them apart. Builds for other systems answer false.
bool running_under_wine()
{
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Gives each test its own server on a free loopback port. Handlers are registered before the
// listener thread starts, and SetUp returns only once the server is running, so a test can connect
// at once.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            // A status other than the usual 200 shows that the client passes on what the server
            // sent.
            response.status = 201;
            response.set_content(fmt::format("{}|{}|{}|{}", request.method, request.get_header_value("x-test"),
                                             request.get_header_value("User-Agent"), request.body),
                                 "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content(R"({"error":{"message":"no such model"}})", "application/json");
        });
        // /echo is registered for POST only, so a client that followed this with a GET would not
        // end with status 302.
        server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo", 302);
        });
        // Server-sent events: two events, a pause longer than a read's deadline, a third.
        server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
            // The third event is held until release_stream is set, which lets the test decide when
            // the pause ends instead of relying on timing.
            response.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("data: one\n\n", 11);
                sink.write("data: two\n\n", 11);
                while (!release_stream) std::this_thread::sleep_for(10ms);
                sink.write("data: three\n\n", 13);
                sink.done();
                return true;
            });
        });
        server.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                sink.write("x", 1);
                // Stalls until the test ends (bounded), so only the client can end the transfer first.
                for (int i = 0; i < 6000 && !release_stream; ++i) std::this_thread::sleep_for(10ms);
                sink.done();
                return true;
            });
        });
        // One request per connection: a pooled idle connection would hold stop() for seconds.
        server.set_keep_alive_max_count(1);
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    void TearDown() override
    {
        // Released before stop(), because a handler still waiting in /events or /stall would keep
        // the server's threads busy and hold up the join.
        release_stream = true;
        server.stop();
        listener.join();
    }

    // The 10 second timeout covers the whole transfer. The proxy is bypassed so that proxy
    // settings on the machine cannot divert requests meant for the loopback server.
    HttpRequestSpec spec(const std::string& method, const std::string& path)
    {
        HttpRequestSpec request;
        request.method = method;
        request.url = fmt::format("http://127.0.0.1:{}{}", port, path);
        request.user_agent = "tolvaskern-test/1";
        request.timeout = 10s;
        request.bypass_proxy = true;
        return request;
    }

    // The whole body, or the error chain joined.
    static std::string drain(HttpTransfer& transfer)
    {
        // Anything other than data or the end, a passed deadline included, gives "<failed>" and
        // drops what was read so far. Each read gets a fresh 5 seconds.
        std::string body;
        for (;;) {
            auto piece = transfer.read(std::chrono::steady_clock::now() + 5s);
            if (piece.kind == Kind::Data) body += piece.bytes;
            else if (piece.kind == Kind::End) return body;
            else return "<failed>";
        }
    }

    httplib::Server server;
    int port = 0;
    std::thread listener;
    // Atomic because the test thread sets it while the server's handler threads poll it.
    std::atomic<bool> release_stream{false};
};

TEST_F(HttpClient, SendsMethodHeadersAgentAndBodyAndReadsTheReply)
{
    auto request = spec("POST", "/echo");
    request.headers = {{"x-test", "value 1"}, {"content-type", "application/json"}};
    // The non-ASCII letter checks that the body's bytes come back unchanged, in both directions.
    request.body = R"({"a":"ü"})";
    auto transfer = start_http_transfer(request);
    ASSERT_TRUE(transfer) << transfer.error().front();
    EXPECT_EQ((*transfer)->status(), 201);
    EXPECT_EQ(drain(**transfer), R"(POST|value 1|tolvaskern-test/1|{"a":"ü"})");
}

TEST_F(HttpClient, AnErrorStatusIsAnAnswerWithItsBodyAndRedirectsAreNotFollowed)
{
    // A 404 still yields a transfer whose body can be read; only a failure to get any response
    // makes the start itself fail.
    auto missing = start_http_transfer(spec("GET", "/missing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)->status(), 404);
    EXPECT_EQ(drain(**missing), R"({"error":{"message":"no such model"}})");

    auto redirected = start_http_transfer(spec("GET", "/redirect"));
    ASSERT_TRUE(redirected);
    EXPECT_EQ((*redirected)->status(), 302);
}

TEST_F(HttpClient, StreamedPiecesArriveBeforeTheBodyEndsAndAReadCanTimeOut)
{
    if (running_under_wine())
        GTEST_SKIP() << "Wine: WinHttpReadData holds a chunk back until the next chunk's size line has arrived";
    auto transfer = start_http_transfer(spec("GET", "/events"));
    ASSERT_TRUE(transfer);
    std::string seen;
    // Pieces need not match the server's writes, so they are gathered until both 11-byte events
    // are in. The third cannot arrive yet, as the stream is still held.
    while (seen.size() < 22) {
        auto piece = (*transfer)->read(std::chrono::steady_clock::now() + 5s);
        ASSERT_EQ(piece.kind, Kind::Data);
        seen += piece.bytes;
    }
    EXPECT_EQ(seen, "data: one\n\ndata: two\n\n");
    // A passed deadline ends only this read. The transfer stays usable, and the drain below picks
    // up the third event from it.
    EXPECT_EQ((*transfer)->read(std::chrono::steady_clock::now() + 100ms).kind, Kind::Deadline);
    release_stream = true;
    EXPECT_EQ(drain(**transfer), "data: three\n\n");
}

TEST_F(HttpClient, TheOverallTimeoutEndsAStalledBodyWithAnError)
{
    auto request = spec("GET", "/stall");
    request.timeout = 500ms;
    auto transfer = start_http_transfer(request);
    ASSERT_TRUE(transfer);
    std::optional<HttpTransfer::Read> last;
    for (;;) {
        // With no deadline on the read, only the request's own 500 ms timeout can end the wait.
        // The single byte sent first may arrive as data, hence the loop.
        auto piece = (*transfer)->read(std::chrono::steady_clock::time_point::max());
        if (piece.kind != Kind::Data) {
            last = std::move(piece);
            break;
        }
    }
    EXPECT_EQ(last->kind, Kind::Error);
    ASSERT_FALSE(last->error.empty());
    // The same wording is expected whichever HTTP library does the work.
    EXPECT_EQ(last->error.front(), "Timeout was reached");
}

TEST_F(HttpClient, AClosedPortFailsBeforeAnyResponse)
{
    auto request = spec("GET", "/echo");
    // Port 1 is one where normally nothing listens, so the connection is refused. The failure must
    // come from the start call, not from a later read.
    request.url = "http://127.0.0.1:1/";
    auto transfer = start_http_transfer(request);
    ASSERT_FALSE(transfer);
    ASSERT_FALSE(transfer.error().empty());
    EXPECT_EQ(transfer.error().front(), "Couldn't connect to server");
}

TEST_F(HttpClient, DroppingATransferMidStreamReturnsAtOnce)
{
    auto transfer = start_http_transfer(spec("GET", "/stall"));
    ASSERT_TRUE(transfer);
    auto started = std::chrono::steady_clock::now();
    // Resets the pointer held inside the result, which destroys the transfer while its body is
    // still open.
    transfer->reset();
    // The server stalls for a minute: a drop that waited for the body's end would take that long.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace tolvaskern::platform
