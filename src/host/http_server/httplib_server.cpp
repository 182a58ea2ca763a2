// The bridge's HTTP server on cpp-httplib. On Linux this file alone makes the module
// "tolvaskern-http.so" (see host/http_server.h for why); it knows nothing of the rest of the
// program, and hands requests and answers across as the plain records of that header.
#include "host/http_server.h"

#include <httplib.h>

#include <chrono>
#include <utility>

#if defined(__ELF__)
#define TOLVASKERN_HTTP_EXPORT __attribute__((visibility("default")))
#else
#define TOLVASKERN_HTTP_EXPORT
#endif

namespace tolvaskern::host::http {
namespace {

Request to_request(const httplib::Request& from)
{
    Request request;
    request.method = from.method;
    request.target = from.target;
    request.path = from.path;
    for (const auto& [name, value] : from.headers)
        request.headers.emplace(name, value);
    request.params.insert(from.params.begin(), from.params.end());
    request.body = from.body;
    return request;
}

class DataSinkAdapter final : public ChunkSink {
public:
    explicit DataSinkAdapter(httplib::DataSink& sink) : sink_(sink) {}
    bool write(std::string_view chunk) override { return sink_.write(chunk.data(), chunk.size()); }
    void done() override { sink_.done(); }

private:
    httplib::DataSink& sink_;
};

void apply(Response&& from, httplib::Response& to)
{
    if (from.status != -1)
        to.status = from.status;
    for (auto& [name, value] : from.headers)
        to.set_header(name, value);
    if (from.provider) {
        to.set_chunked_content_provider(
            from.content_type,
            [provider = std::move(from.provider)](std::size_t, httplib::DataSink& sink) {
                DataSinkAdapter adapter(sink);
                return provider(adapter);
            },
            std::move(from.released));
    } else if (!from.content_type.empty() || !from.body.empty()) {
        to.set_content(std::move(from.body), from.content_type);
    }
}

// Answers go out uncompressed, as from the Windows build, whose library has no compression:
// Debian's compresses whenever the client accepts it, with brotli at its highest quality, which
// costs the server seconds for the script bundle on every fresh page load and gains nothing over
// the loopback. The library decides from this request header alone, and hands the handler a
// request of its own that is not const, so the header is taken out before routing.
void leave_uncompressed(const httplib::Request& request)
{
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
}

httplib::Server::Handler wrap(Server::Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        Response answer;
        handler(to_request(request), answer);
        apply(std::move(answer), response);
    };
}

// The library's pool, which first says that the listener has ended: the library shuts its pool
// down right after its accept loop, on a stop and on a failed accept alike, and then waits for
// every connection the pool still serves.
class PoolThatTellsItsEnd final : public httplib::TaskQueue {
public:
    PoolThatTellsItsEnd(std::size_t threads, std::function<void()> ended) : pool_(threads), ended_(std::move(ended)) {}
    void enqueue(std::function<void()> task) override { pool_.enqueue(std::move(task)); }
    void shutdown() override
    {
        if (ended_) ended_();
        pool_.shutdown();
    }

private:
    httplib::ThreadPool pool_;
    std::function<void()> ended_;
};

class HttplibServer final : public Server {
public:
    HttplibServer()
    {
        server_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            leave_uncompressed(request);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    void set_thread_count(std::size_t threads) override
    {
        threads_ = threads;
        make_task_queue();
    }

    void on_listener_end(std::function<void()> ended) override
    {
        ended_ = std::move(ended);
        make_task_queue();
    }

    void set_gate(Gate gate) override
    {
        server_.set_pre_routing_handler([gate = std::move(gate)](const httplib::Request& request,
                                                                 httplib::Response& response) {
            leave_uncompressed(request);
            Response answer;
            if (!gate(to_request(request), answer))
                return httplib::Server::HandlerResponse::Unhandled;
            apply(std::move(answer), response);
            return httplib::Server::HandlerResponse::Handled;
        });
    }

    void get(const std::string& pattern, Handler handler) override { server_.Get(pattern, wrap(std::move(handler))); }
    void post(const std::string& pattern, Handler handler) override { server_.Post(pattern, wrap(std::move(handler))); }

    void set_socket_options(std::function<void(std::uintptr_t)> configure) override
    {
        server_.set_socket_options(
            [configure = std::move(configure)](socket_t socket) { configure(static_cast<std::uintptr_t>(socket)); });
    }

    int bind_to_any_port(const std::string& host) override { return server_.bind_to_any_port(host); }
    bool bind_to_port(const std::string& host, int port) override { return server_.bind_to_port(host, port); }
    bool listen_after_bind() override { return server_.listen_after_bind(); }
    void stop() override { server_.stop(); }

private:
    void make_task_queue()
    {
        server_.new_task_queue = [this] { return new PoolThatTellsItsEnd(threads_, ended_); };
    }

    httplib::Server server_;
    std::size_t threads_ = CPPHTTPLIB_THREAD_POOL_COUNT;
    std::function<void()> ended_;
};

}  // namespace
}  // namespace tolvaskern::host::http

//! The module's one entry point; null when the caller was built against another interface.
extern "C" TOLVASKERN_HTTP_EXPORT tolvaskern::host::http::Server* tolvaskern_http_server_create(int interface_version)
{
    if (interface_version != tolvaskern::host::http::server_interface_version)
        return nullptr;
    return new tolvaskern::host::http::HttplibServer();
}

//! http::get_local() for the caller; false with `error` set when no answer came.
extern "C" TOLVASKERN_HTTP_EXPORT bool tolvaskern_http_get_local(int interface_version, int port, const std::string* target,
                                                                long long timeout_ms,
                                                                tolvaskern::host::http::LocalAnswer* answer,
                                                                std::string* error)
{
    if (interface_version != tolvaskern::host::http::server_interface_version) {
        *error = "the HTTP module belongs to another build";
        return false;
    }
    httplib::Client client("127.0.0.1", port);
    const std::chrono::milliseconds timeout(timeout_ms);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    client.set_keep_alive(false);
    auto result = client.Get(target->c_str());
    if (!result) {
        *error = httplib::to_string(result.error());
        return false;
    }
    answer->status = result->status;
    for (const auto& [name, value] : result->headers)
        answer->headers.emplace(name, value);
    return true;
}
