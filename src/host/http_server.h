// The HTTP server under the loopback bridge, as the bridge sees it: a pre-routing gate, GET and
// POST routes, plain or streamed answers. cpp-httplib implements it (http_server/). On Linux
// that implementation is a module beside the executable, loaded on the first make_http_server():
// Debian's cpp-httplib links OpenSSL and initialises it as it loads, a cost --stdio and the
// tools must not pay for a server they never start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tolvaskern::host::http {

//! Raised whenever the shape of Server, Request or Response changes, so that a module left
//! over from another build is refused instead of called with the wrong layout.
inline constexpr int server_interface_version = 2;

//! Header names compare without regard to ASCII case, as HTTP wants. Inline: the module uses it too.
struct CaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const
    {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (lower(a[i]) != lower(b[i]))
                return static_cast<unsigned char>(lower(a[i])) < static_cast<unsigned char>(lower(b[i]));
        return a.size() < b.size();
    }
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
    std::string method;
    std::string target;  //!< as the client sent it, query included
    std::string path;    //!< decoded, without the query
    Headers headers;
    Params params;       //!< the query's, decoded
    std::string body;

    bool has_header(std::string_view name) const;
    //! The first value of the header, or "".
    std::string header(std::string_view name) const;
    bool has_param(std::string_view name) const;
    //! The first value of the query parameter, or "".
    std::string param(std::string_view name) const;
};

//! Where a streamed answer writes its chunks.
class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    //! False once the client has gone.
    virtual bool write(std::string_view chunk) = 0;
    //! Ends the answer.
    virtual void done() = 0;
};
//! Called again for as long as it returns true; false drops the connection.
using ChunkProvider = std::function<bool(ChunkSink& sink)>;

struct Response {
    int status = -1;  //!< -1: the server's own choice (200 for a routed request)
    Headers headers;
    //! Set by set_content (a plain answer) or stream (a chunked one); empty: no body.
    std::string content_type;
    std::string body;
    ChunkProvider provider;
    std::function<void(bool finished)> released;  //!< after a streamed answer ends, either way

    //! Adds a header; one holding a line break is dropped, as the server would.
    void set_header(std::string name, std::string value);
    void set_content(std::string content, std::string type);
    void stream(std::string type, ChunkProvider chunks, std::function<void(bool finished)> on_released);
};

class Server {
public:
    using Handler = std::function<void(const Request&, Response&)>;
    //! Runs before routing; true when it answered the request itself.
    using Gate = std::function<bool(const Request&, Response&)>;

    virtual ~Server() = default;

    //! Requests are served on a pool of this many threads.
    virtual void set_thread_count(std::size_t threads) = 0;
    virtual void set_gate(Gate gate) = 0;
    //! `pattern` is a regular expression over the decoded path.
    virtual void get(const std::string& pattern, Handler handler) = 0;
    virtual void post(const std::string& pattern, Handler handler) = 0;
    //! Applied to the listening socket before bind, in place of the library's defaults.
    virtual void set_socket_options(std::function<void(std::uintptr_t socket)> configure) = 0;

    //! The port bound, or a value <= 0 on failure.
    virtual int bind_to_any_port(const std::string& host) = 0;
    virtual bool bind_to_port(const std::string& host, int port) = 0;
    //! Serves until stop(); returns false when listening failed.
    virtual bool listen_after_bind() = 0;
    virtual void stop() = 0;
    //! Called on the serving thread once the server accepts no more connections, by stop() or
    //! because accepting failed, before listen_after_bind() waits for the connections it has (an
    //! open event stream holds one for as long as its page lives).
    virtual void on_listener_end(std::function<void()> ended) = 0;
};

//! What this machine's own 127.0.0.1 answered to a plain GET.
struct LocalAnswer {
    int status = 0;
    Headers headers;
};

//! GETs `target` from 127.0.0.1:`port` once, as a browser given that address would reach it, and
//! closes the connection after the answer. The sentence says why no answer came (refused,
//! timed out, or no server module).
std::expected<LocalAnswer, std::string> get_local(std::uint16_t port, const std::string& target,
                                                  std::chrono::milliseconds timeout);

//! A new server, or the sentence saying why none can be made (a missing or unloadable module).
std::expected<std::unique_ptr<Server>, std::string> make_http_server();

}  // namespace tolvaskern::host::http
