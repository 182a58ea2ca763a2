// The bridge's HTTP server on Windows: cpp-httplib's header form, linked into the executable
// (it brings no TLS library there, so there is nothing to defer).
#include "host/http_server.h"

extern "C" tolvaskern::host::http::Server* tolvaskern_http_server_create(int interface_version);
extern "C" bool tolvaskern_http_get_local(int interface_version, int port, const std::string* target,
                                          long long timeout_ms, tolvaskern::host::http::LocalAnswer* answer,
                                          std::string* error);

namespace tolvaskern::host::http {

std::expected<std::unique_ptr<Server>, std::string> make_http_server()
{
    return std::unique_ptr<Server>(tolvaskern_http_server_create(server_interface_version));
}

std::expected<LocalAnswer, std::string> get_local(std::uint16_t port, const std::string& target,
                                                  std::chrono::milliseconds timeout)
{
    LocalAnswer answer;
    std::string error;
    if (!tolvaskern_http_get_local(server_interface_version, port, &target, timeout.count(), &answer, &error))
        return std::unexpected(std::move(error));
    return answer;
}

}  // namespace tolvaskern::host::http
