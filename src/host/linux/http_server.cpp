// The bridge's HTTP server on Linux: the module "tolvaskern-http.so" beside the executable,
// opened on the first server and kept for the life of the process.
#include "host/http_server.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fmt/format.h>

#include <climits>
#include <mutex>

namespace tolvaskern::host::http {

namespace {

constexpr const char* kModuleName = "tolvaskern-http.so";

using CreateServer = Server* (*)(int interface_version);

std::string module_path()
{
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return kModuleName;
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + kModuleName;
}

std::expected<CreateServer, std::string> open_module()
{
    const std::string path = module_path();
    // Never closed: servers made by it may live until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        return std::unexpected(fmt::format("cannot load the HTTP server {}: {}", path, why ? why : "unknown error"));
    }
    auto create = reinterpret_cast<CreateServer>(::dlsym(module, "tolvaskern_http_server_create"));
    if (!create)
        return std::unexpected(fmt::format("cannot load the HTTP server {}: no entry point", path));
    return create;
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> make_http_server()
{
    static std::once_flag opened;
    static std::expected<CreateServer, std::string> create = std::unexpected(std::string());
    std::call_once(opened, [] { create = open_module(); });
    if (!create)
        return std::unexpected(create.error());
    std::unique_ptr<Server> server((*create)(server_interface_version));
    if (!server)
        return std::unexpected(std::string("cannot load the HTTP server: the module belongs to another build"));
    return server;
}

}  // namespace tolvaskern::host::http
