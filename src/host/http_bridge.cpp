/*
 * Runs a loopback HTTP server through which a page loads the interface, calls commands and
 * receives events. A request passes gate() first, which checks host and origin, trades an
 * address's token for the session cookie and otherwise demands that cookie; then a route leads to
 * invoke(), events() or serve_file(). A routed command holds its server thread until it is
 * answered, while events travel from an app sink through an EventStream queue to pump(). start()
 * binds before it starts the serving thread; stop(), the page watch, an exit call and a failed
 * listener share shutdown().
 */
#include "host/http_bridge.h"

#include "host/app.h"
#include "host/asset_protocol.h"
#include "host/assets.h"
#include "host/capabilities.h"
#include "host/http_server.h"
#include "host/listener_socket.h"
#include "host/router.h"
#include "platform/random.h"
#include "platform/security.h"
#include "support/json.h"
#include "support/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::http_bridge";
constexpr std::string_view session_cookie = "tolvaskern_session";
constexpr const char* invoke_path = "/_bridge/invoke";
constexpr const char* events_path = "/_bridge/events";
// Answered before the session is asked for: the program asks it of itself before it opens a window.
constexpr std::string_view alive_path = "/_bridge/alive";
constexpr const char* alive_mark_header = "X-Tolvaskern-Bridge";

// Each byte becomes two zero-padded digits, so byte 10 gives "0a" and the session's 32 bytes give
// 64 characters, none of which needs escaping in a cookie, header or URL.
std::string random_hex(std::size_t bytes)
{
    std::string hex;
    for (unsigned char byte : platform::random_bytes(bytes)) hex += fmt::format("{:02x}", byte);
    return hex;
}

// Compares in time that depends on the length only, so a guess learns nothing from timing.
bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // Differences gather by OR, so a bit once set stays: 'a' against 'b' leaves 0x03 whatever the
    // later bytes are. volatile keeps each step a real read and write, so the loop is not cut
    // short at the first mismatch.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Walks the Cookie header pair by pair and returns the first match: for "a=1; b=2" and the name
// "b" it skips "a=1", drops the space before "b=2" and returns "2". An absent cookie gives "",
// which cannot equal the 64-character session, so same_secret() turns it down.
std::string cookie_value(const http::Request& request, std::string_view name)
{
    auto header = request.header("Cookie");
    std::string_view rest = header;
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto pair = rest.substr(0, end);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// The request path as the client sent it, before any decoding, without the query.
std::string raw_path(const http::Request& request)
{
    std::string target = request.target.empty() ? request.path : request.target;
    auto query = target.find_first_of("?#");
    return query == std::string::npos ? target : target.substr(0, query);
}

// Writes JSON on one line, since a raw line break would split an event's data field. Invalid UTF-8
// is replaced, so one bad string in a payload does not become an exception in the app's sink.
std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void refuse(http::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

// One open event stream: the app's sink fills the queue, the connection's writer empties it.
struct EventStream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    bool closed = false;
    bool greeted = false;
    int sink_id = 0;
};

}  // namespace

struct HttpBridge::Impl {
    BridgeOptions options;
    std::string session = random_hex(32);
    //! Tells this bridge's answer from another program's on the same address; buys nothing.
    std::string alive_mark = random_hex(16);
    // Under AddressUse::Once: the tokens of the addresses made and not yet exchanged.
    std::mutex tokens_mutex;
    std::vector<std::string> unused_tokens;
    std::unique_ptr<http::Server> server;  //!< made by start()
    std::thread thread;
    int bound_port = 0;
    bool port_unavailable = false;  //!< the last start() could not bind the port
    std::atomic<bool> stopping = false;
    std::atomic<bool> listener_gone = false;  //!< the server accepts no more connections
    mutable std::mutex fault_mutex;
    std::optional<std::string> fault;
    std::mutex state_mutex;
    std::condition_variable stopped;
    // Set at the end of shutdown(), unlike stopping, which is set at its start; wait() depends on
    // this one.
    bool is_stopped = false;
    std::mutex streams_mutex;
    std::list<std::shared_ptr<EventStream>> streams;

    // The pages open (event streams) and the watch that stops an unwatched bridge.
    std::mutex pages_mutex;
    std::condition_variable pages_changed;
    int open_pages = 0;
    bool awaiting_page = true;  //!< no page since the start or the last expect_page()
    std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
    std::thread watch;

    void page_opened()
    {
        std::lock_guard lock(pages_mutex);
        ++open_pages;
        awaiting_page = false;
        pages_changed.notify_all();
    }

    void page_closed()
    {
        std::lock_guard lock(pages_mutex);
        // The idle time runs from the moment the last page closed: with two pages open, closing
        // one leaves the count at 1 and the clock untouched.
        if (--open_pages == 0)
            idle_since = std::chrono::steady_clock::now();
        pages_changed.notify_all();
    }

    // Sleeps until a deadline or a change, then works everything out again from the shared fields,
    // so a spurious wake-up does no harm. If the last page closes at second 100 and idle is 10 s,
    // the deadline is 110; a page that opens at 105 sends the loop back to the untimed wait.
    void watch_pages(std::chrono::milliseconds first_page, std::chrono::milliseconds idle)
    {
        std::unique_lock lock(pages_mutex);
        while (!stopping) {
            if (open_pages > 0) {
                pages_changed.wait(lock);
                continue;
            }
            const auto deadline = idle_since + (awaiting_page ? first_page : idle);
            if (std::chrono::steady_clock::now() >= deadline) {
                // shutdown() locks pages_mutex itself to wake this watch, and a std::mutex must
                // not be locked twice by one thread, so it is released first.
                lock.unlock();
                LOG_INFO(log_target, "no page has been open for a while, stopping");
                shutdown();
                return;
            }
            pages_changed.wait_until(lock, deadline);
        }
    }

    bool host_allowed(const http::Request& request) const
    {
        auto host = request.header("Host");
        return host == fmt::format("127.0.0.1:{}", bound_port) || host == fmt::format("localhost:{}", bound_port);
    }

    bool origin_allowed(const http::Request& request) const
    {
        // Checked before Origin because a cross-site GET may come without an Origin header and
        // would otherwise pass the GET rule below.
        if (request.header("Sec-Fetch-Site") == "cross-site")
            return false;
        if (!request.has_header("Origin"))
            // Browsers always send Origin with a POST; only a page's own GETs may lack it.
            return request.method == "GET";
        auto origin = request.header("Origin");
        return origin == fmt::format("http://127.0.0.1:{}", bound_port) ||
               origin == fmt::format("http://localhost:{}", bound_port);
    }

    //! True when the request was answered here.
    bool gate(const http::Request& request, http::Response& response)
    {
        // The order matters: host and origin are checked before a token is looked at, so a refused
        // page cannot use one up, and the token before the cookie, because a browser opening its
        // first address has no cookie yet.
        if (!host_allowed(request)) {
            refuse(response, 421, "unknown host");
            return true;
        }
        if (!origin_allowed(request)) {
            refuse(response, 403, "cross-origin request refused");
            return true;
        }
        if (request.method == "GET" && raw_path(request) == alive_path) {
            response.status = 204;
            response.set_header(alive_mark_header, alive_mark);
            response.set_header("Cache-Control", "no-store");
            return true;
        }
        // The printed URL's token buys the session cookie; the token then leaves the address bar.
        if (request.method == "GET" && request.has_param("token")) {
            if (!exchange_token(request.param("token"))) {
                refuse(response, 403,
                       options.address_use == AddressUse::Once
                           ? "this address is not valid or has been used; start the program again to open its interface"
                           : "wrong token");
                return true;
            }
            response.status = 303;
            response.set_header("Set-Cookie", fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/",
                                                          session_cookie, session));
            response.set_header("Location", "/");
            response.set_header("Cache-Control", "no-store");
            return true;
        }
        if (!same_secret(cookie_value(request, session_cookie), session)) {
            refuse(response, 401, "open the address the program printed, with its token");
            return true;
        }
        return false;
    }

    //! Whether `token` buys the session; under AddressUse::Once it is used up by doing so.
    bool exchange_token(const std::string& token)
    {
        if (options.address_use == AddressUse::EveryTime)
            return same_secret(token, options.token);
        // Finding and erasing happen under one lock, so of two requests that bring the same token
        // at once only one gets the session.
        std::lock_guard lock(tokens_mutex);
        for (auto unused = unused_tokens.begin(); unused != unused_tokens.end(); ++unused)
            if (same_secret(token, *unused)) {
                unused_tokens.erase(unused);
                return true;
            }
        return false;
    }

    void serve_file(const http::Request& request, http::Response& response)
    {
        auto path = raw_path(request);
        if (path.starts_with(asset_path_prefix)) {
            auto answer = serve_asset_request(std::string_view(path).substr(asset_path_prefix.size()));
            response.status = answer.status;
            response.set_header("X-Content-Type-Options", "nosniff");
            // These files share the interface's origin, so a document among them that is opened
            // directly is sandboxed: it runs no scripts and loads nothing further.
            response.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
            response.set_header("Cache-Control", "no-store");
            response.set_content(std::move(answer.body), answer.content_type);
            return;
        }
        auto asset = find_asset(path);
        if (!asset) {
            refuse(response, 404, "not found");
            return;
        }
        response.set_header("Content-Security-Policy", content_security_policy());
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        // Only keys under /assets/ may be kept for 31536000 seconds (365 days) without asking
        // again, so a file there needs a new name when its content changes; no-cache makes the
        // browser ask about the others at each use.
        response.set_header("Cache-Control", asset->key.starts_with("/assets/") ? "public, max-age=31536000, immutable"
                                                                                 : "no-cache");
        response.set_content(std::move(asset->bytes), asset->content_type);
    }

    using PluginAnswer = std::expected<AnswerValue, AnswerValue>;

    static PluginAnswer window_operation(std::string_view name)
    {
        // A browser tab has no window of ours to change; the page answers these itself, and
        // a direct call gets the neutral answer.
        if (name == "plugin:window|is_maximized" || name == "plugin:window|is_minimized" ||
            name == "plugin:window|is_fullscreen")
            return json(false);
        if (name == "plugin:window|scale_factor")
            return json(1.0);
        return json(nullptr);
    }

    void invoke(const http::Request& request, http::Response& response)
    {
        auto body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
            refuse(response, 400, "expected {\"cmd\": <name>, \"args\": {...}}");
            return;
        }
        const std::string name = body["cmd"].get<std::string>();
        json args = body.contains("args") ? body["args"] : json::object();
        // A command's failure is still a normal HTTP answer: the status stays unset and the page
        // tells the cases apart by the key, as in {"ok":false} for plugin:window|is_maximized.
        auto answer = call(name, std::move(args));
        // {"ok":<value>} or {"err":<value>}, written around the value's own text.
        std::string reply = answer ? "{\"ok\":" : "{\"err\":";
        (answer ? *answer : answer.error()).append_compact(reply);
        reply.push_back('}');
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::move(reply), "application/json");
    }

    PluginAnswer call(const std::string& name, json args)
    {
        // Runs before any name is acted on and before args is moved into route(), so a call it
        // turns down has no effect here and returns its reason as the error.
        if (auto allowed = check_interface_call(name, args); !allowed)
            return std::unexpected(json(allowed.error()));
        if (name.starts_with("plugin:window|"))
            return window_operation(name);
        if (name == "plugin:process|exit" || name == "plugin:process|restart") {
            // The bridge outlives a tab: "exit" ends the program, "restart" has nothing to do.
            if (name == "plugin:process|exit")
                std::thread([this] { stop_from_call(); }).detach();
            return json(nullptr);
        }
        // Every event reaches every open stream and the page filters them, so a subscription
        // needs no work here beyond the answer.
        if (name == "plugin:event|listen" || name == "plugin:event|unlisten")
            return json(nullptr);
        if (name == "plugin:event|emit" || name == "plugin:event|emit_to")
            return emit_from_page(args);
        // The callback shares the promise through a shared_ptr, so one kept beyond this call still
        // points at live state. The once_flag lets the first answer win, since a second
        // set_value() would throw.
        auto answered = std::make_shared<std::promise<PluginAnswer>>();
        auto future = answered->get_future();
        auto once = std::make_shared<std::once_flag>();
        route(name, std::move(args),
              [answered, once](bool ok, AnswerValue value) {
                  std::call_once(*once, [&] {
                      if (ok)
                          answered->set_value(std::move(value));
                      else
                          answered->set_value(std::unexpected(std::move(value)));
                  });
              },
              Origin::Bridge);
        return future.get();
    }

    // The page's own event goes through the application handle to every listener.
    static PluginAnswer emit_from_page(const json& args)
    {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return std::unexpected(json("invalid args `event` for command `emit`"));
        // A missing payload is sent as null. A failed emit is only logged, so the page gets the
        // same null answer as for a successful one.
        auto emitted = app().emit(args["event"].get<std::string>(), args.value("payload", json(nullptr)));
        if (!emitted)
            LOG_WARN(log_target, "emit from the page failed: {}", emitted.error());
        return json(nullptr);
    }

    void stop_from_call()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the answer leave first
        shutdown();
    }

    void events(const http::Request&, http::Response& response)
    {
        auto stream = std::make_shared<EventStream>();
        // The app's sink holds only a weak reference, so its registration does not keep a finished
        // stream alive; once the stream is gone or closed, the sink reports an error instead of
        // queueing.
        std::weak_ptr<EventStream> weak = stream;
        stream->sink_id = app().add_sink([weak](const std::string& event, const json& payload)
                                             -> std::expected<void, std::string> {
            auto target = weak.lock();
            if (!target)
                return std::unexpected(std::string("event stream closed"));
            std::lock_guard lock(target->mutex);
            if (target->closed)
                return std::unexpected(std::string("event stream closed"));
            target->queue.push_back(fmt::format("data: {}\n\n", dump(json{{"event", event}, {"payload", payload}})));
            target->ready.notify_one();
            return {};
        });
        {
            std::lock_guard lock(streams_mutex);
            streams.push_back(stream);
        }
        // Taken back by close_stream(), which the release callback calls however the stream ends;
        // without that pair the page watch would work from a wrong count.
        page_opened();
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Accel-Buffering", "no");
        response.stream(
            "text/event-stream",
            [this, stream](http::ChunkSink& sink) { return pump(*stream, sink); },
            [this, stream](bool) { close_stream(stream); });
    }

    // Writes what the stream holds; called again by the server for as long as it answers true.
    bool pump(EventStream& stream, http::ChunkSink& sink)
    {
        std::deque<std::string> batch;
        {
            std::unique_lock lock(stream.mutex);
            if (!stream.greeted) {
                // The sink is registered: from here on no event is lost to this page.
                stream.greeted = true;
                batch.push_back("event: ready\ndata: {}\n\n");
            } else {
                // Returns on an event, on closing or after keep_alive, 5000 ms by default. The
                // predicate also catches an event queued before the wait began. Closing wins over
                // events still queued, which are then not sent.
                stream.ready.wait_for(lock, options.keep_alive,
                                      [&] { return stream.closed || !stream.queue.empty(); });
                if (stream.closed) {
                    sink.done();
                    return true;
                }
                // Takes the whole queue in one step so that the writes below happen without the
                // lock, and a slow browser does not hold up the app's sink.
                batch.swap(stream.queue);
            }
        }
        if (batch.empty())
            batch.push_back(": keep-alive\n\n");  // finds connections the browser dropped
        for (const auto& chunk : batch)
            if (!sink.write(chunk))
                return false;
        return true;
    }

    void close_stream(const std::shared_ptr<EventStream>& stream)
    {
        {
            std::lock_guard lock(stream->mutex);
            stream->closed = true;
        }
        app().remove_sink(stream->sink_id);
        {
            std::lock_guard lock(streams_mutex);
            streams.remove(stream);
        }
        page_closed();
    }

    // The accept loop ended. Nobody stopping the bridge means accepting failed: the listener is
    // closed while the connections it had may keep the server's thread for as long as their
    // pages live, so the bridge stops now instead of serving a window that can reach it no more.
    void listener_ended()
    {
        // Must be set before shutdown() reads it. After an ordinary stop() the stopping flag is
        // already set and the method ends at the next check, so fault() stays empty.
        listener_gone = true;
        if (stopping)
            return;
        LOG_ERROR(log_target, "the bridge on 127.0.0.1:{} stopped accepting connections", bound_port);
        {
            // Recorded before shutdown() sets stopping, so whoever sees the bridge stopped by this
            // can already read the reason.
            std::lock_guard lock(fault_mutex);
            fault = fmt::format("the interface's server on 127.0.0.1:{} stopped accepting connections", bound_port);
        }
        shutdown();
    }

    void shutdown()
    {
        // Several threads may ask for a stop at once: exchange() lets the first through and sends
        // the others back, perhaps before the first has finished, so a caller that needs the end
        // uses wait().
        if (stopping.exchange(true))
            return;
        {
            std::lock_guard lock(streams_mutex);
            for (auto& stream : streams) {
                std::lock_guard stream_lock(stream->mutex);
                // Each pump() wakes, sees the flag and ends its answer. Without this the streams
                // would keep their server threads, and listen_after_bind() waits for open
                // connections before it returns.
                stream->closed = true;
                stream->ready.notify_all();
            }
        }
        // Once its accept loop has failed, the library has closed its socket yet keeps the handle,
        // which its stop() would close a second time, by then perhaps another object's.
        if (server && !listener_gone)
            server->stop();
        {
            // Taken although no field changes: the watch tests stopping under this mutex, so it
            // either sees the flag or is already waiting when the notification comes.
            std::lock_guard lock(pages_mutex);
            pages_changed.notify_all();
        }
        std::lock_guard lock(state_mutex);
        is_stopped = true;
        stopped.notify_all();
    }
};

AddressUse address_use_for_this_run()
{
    return platform::is_process_elevated() ? AddressUse::Once : AddressUse::EveryTime;
}

HttpBridge::HttpBridge(BridgeOptions options) : impl_(std::make_unique<Impl>())
{
    // The token is settled before it is copied to unused_tokens and before options is moved away,
    // so token() and url() name the one that exchange_token() accepts.
    if (options.token.empty())
        options.token = random_hex(16);
    if (options.address_use == AddressUse::Once)
        impl_->unused_tokens.push_back(options.token);
    impl_->options = std::move(options);
}

HttpBridge::~HttpBridge()
{
    // Makes the loops of both threads return. They use impl_, so they are joined before it is
    // freed; destroying a std::thread that is still joinable would end the program.
    stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
    if (impl_->watch.joinable())
        impl_->watch.join();
}

std::expected<void, std::string> HttpBridge::start()
{
    auto& impl = *impl_;
    auto made = http::make_http_server();
    if (!made)
        return std::unexpected(made.error());
    impl.server = std::move(*made);
    http::Server& server = *impl.server;
    // Event streams hold a thread each and slow commands wait on theirs.
    server.set_thread_count(64);
    server.on_listener_end([&impl] { impl.listener_ended(); });
    server.set_gate([&impl](const http::Request& request, http::Response& response) { return impl.gate(request, response); });
    server.post(invoke_path, [&impl](const http::Request& request, http::Response& response) {
        impl.invoke(request, response);
    });
    server.get(events_path, [&impl](const http::Request& request, http::Response& response) {
        impl.events(request, response);
    });
    // ".*" also matches the events path, so it is registered after that route for the specific
    // handler to be tried first.
    server.get(".*", [&impl](const http::Request& request, http::Response& response) {
        impl.serve_file(request, response);
    });

    // Not the library's default options: they would let a second instance share the port.
    server.set_socket_options(configure_listener_socket);
    // The port is settled before the serving thread starts, because the handlers read bound_port
    // without a lock to check Host and Origin. Port 0 leaves the choice to the system; only a
    // fixed port that cannot be bound sets port_unavailable.
    if (impl.options.port == 0) {
        impl.bound_port = server.bind_to_any_port("127.0.0.1");
        if (impl.bound_port <= 0)
            return std::unexpected(std::string("cannot bind 127.0.0.1"));
    } else {
        if (!server.bind_to_port("127.0.0.1", impl.options.port)) {
            impl.port_unavailable = true;
            return std::unexpected(fmt::format(
                "port {} on 127.0.0.1 is taken by another program (perhaps another tolvaskern); "
                "close it or choose another port with --port N",
                impl.options.port));
        }
        impl.bound_port = impl.options.port;
    }
    impl.thread = std::thread([&impl] {
        impl.server->listen_after_bind();
        impl.shutdown();
    });
    LOG_INFO(log_target, "bridge serving on 127.0.0.1:{}", impl.bound_port);
    return {};
}

void HttpBridge::stop()
{
    impl_->shutdown();
}

void HttpBridge::wait()
{
    std::unique_lock lock(impl_->state_mutex);
    // The predicate lets a stop that came before this call return at once, and keeps a spurious
    // wake-up from ending the wait.
    impl_->stopped.wait(lock, [this] { return impl_->is_stopped; });
}

void HttpBridge::stop_when_unwatched(std::chrono::milliseconds first_page, std::chrono::milliseconds idle)
{
    // Restarts the clock first, so time spent since construction does not count against
    // first_page. A second call would assign over a std::thread that is still joinable, which
    // terminates the program.
    expect_page();
    impl_->watch = std::thread([impl = impl_.get(), first_page, idle] { impl->watch_pages(first_page, idle); });
}

void HttpBridge::expect_page()
{
    std::lock_guard lock(impl_->pages_mutex);
    // With another page still open, the flag stays set until the next page_opened(); if the open
    // page closes first, the watch waits first_page from that moment, not idle. The notification
    // makes a sleeping watch drop its old deadline.
    impl_->awaiting_page = true;
    impl_->idle_since = std::chrono::steady_clock::now();
    impl_->pages_changed.notify_all();
}

std::expected<void, std::string> HttpBridge::check_answering(std::chrono::milliseconds within)
{
    auto& impl = *impl_;
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::string why = "no answer";
    for (;;) {
        if (impl.stopping) {
            if (auto stopped_by = fault()) return std::unexpected(*stopped_by);
            return std::unexpected(fmt::format("the interface's server on 127.0.0.1:{} has stopped", impl.bound_port));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each try gets the time left, held between 500 and 5000 ms: 15000 ms left gives 5000, 200
        // ms left gives 500, so the last try may run somewhat past the deadline.
        auto answer = http::get_local(port(), std::string(alive_path),
                                      std::clamp(left, std::chrono::milliseconds(500), std::chrono::milliseconds(5000)));
        if (answer) {
            auto mark = answer->headers.find(alive_mark_header);
            if (answer->status == 204 && mark != answer->headers.end() && same_secret(mark->second, impl.alive_mark))
                return {};
            // Someone else answers on the address: asking again would not change who.
            return std::unexpected(fmt::format("127.0.0.1:{} is answered by another program (status {})",
                                               impl.bound_port, answer->status));
        }
        why = answer.error();
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected(fmt::format("the interface's server does not answer on 127.0.0.1:{} ({})", impl.bound_port, why));
}

std::optional<std::string> HttpBridge::fault() const
{
    std::lock_guard lock(impl_->fault_mutex);
    return impl_->fault;
}

bool HttpBridge::port_unavailable() const
{
    return impl_->port_unavailable;
}

std::uint16_t HttpBridge::port() const
{
    return static_cast<std::uint16_t>(impl_->bound_port);
}

const std::string& HttpBridge::token() const
{
    return impl_->options.token;
}

std::string HttpBridge::url() const
{
    // Gives the same address each time; under AddressUse::Once it stops working after its token's
    // first exchange, and new_url() supplies the next.
    return fmt::format("http://127.0.0.1:{}/?token={}", impl_->bound_port, impl_->options.token);
}

std::string HttpBridge::new_url()
{
    if (impl_->options.address_use == AddressUse::EveryTime)
        return url();
    auto token = random_hex(16);
    {
        // Stored before the address is returned, so a browser that opens it at once finds its
        // token known.
        std::lock_guard lock(impl_->tokens_mutex);
        impl_->unused_tokens.push_back(token);
    }
    return fmt::format("http://127.0.0.1:{}/?token={}", impl_->bound_port, token);
}

}  // namespace tolvaskern::host
