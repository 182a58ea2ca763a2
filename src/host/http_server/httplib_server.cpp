// The bridge's HTTP server on cpp-httplib. On Linux this file alone makes the module
// "tolvaskern-http.so" (see host/http_server.h for why); it knows nothing of the rest of the
// program, and hands requests and answers across as the plain records of that header.
#include "host/http_server.h"

#include <httplib.h>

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
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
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
    httplib::Server server_;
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
