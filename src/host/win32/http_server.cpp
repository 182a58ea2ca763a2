// The bridge's HTTP server on Windows: cpp-httplib's header form, linked into the executable
// (it brings no TLS library there, so there is nothing to defer).
#include "host/http_server.h"

extern "C" tolvaskern::host::http::Server* tolvaskern_http_server_create(int interface_version);

namespace tolvaskern::host::http {

std::expected<std::unique_ptr<Server>, std::string> make_http_server()
{
    return std::unique_ptr<Server>(tolvaskern_http_server_create(server_interface_version));
}

}  // namespace tolvaskern::host::http
