// Outgoing HTTP(S) as the system's HTTP stack makes it: one request with its headers and body,
// the response head awaited, then the body read piece by piece with a deadline per read, so a
// server-sent event stream and a whole reply use the same exchange. Proxies and certificates
// are the system's (the proxy environment and CA store on Linux, the WinHTTP settings and the
// certificate store on Windows). Redirects are never followed. Destroying a transfer cancels it.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvaskern::platform {

struct HttpRequestSpec {
    std::string method;  //!< "GET", "POST", ...
    std::string url;     //!< http:// or https://
    //! Sent as given; the caller keeps CR, LF and other control bytes out of the values.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string user_agent;
    //! The whole exchange, from connecting to the last body byte; zero means none.
    std::chrono::milliseconds timeout{0};
    //! Connect directly, whatever proxy the system names (loopback servers).
    bool bypass_proxy = false;
};

//! Why a transfer failed, outermost description first ("Couldn't connect to server", then
//! the details the HTTP stack gave).
using HttpErrorChain = std::vector<std::string>;

//! One exchange whose response head has arrived.
class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;

    //! The final status (an interim 1xx head is never reported).
    virtual std::uint16_t status() const = 0;

    enum class ReadKind { Data, End, Error, Deadline };
    struct Read {
        ReadKind kind = ReadKind::End;
        std::string bytes;       //!< for Data
        HttpErrorChain error;    //!< for Error
    };
    //! The next body piece as the stack delivered it, waiting until `until` at most. Pieces
    //! already received win over a passed deadline; the request's own timeout ends the
    //! transfer with an Error.
    virtual Read read(std::chrono::steady_clock::time_point until) = 0;
};

//! Sends the request and waits for the response head (within the request's timeout).
//! On Linux the HTTP library is loaded on the first call; when it cannot be, that is the error.
std::expected<std::unique_ptr<HttpTransfer>, HttpErrorChain> start_http_transfer(const HttpRequestSpec& request);

}  // namespace tolvaskern::platform
