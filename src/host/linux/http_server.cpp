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
using GetLocal = bool (*)(int interface_version, int port, const std::string* target, long long timeout_ms,
                          LocalAnswer* answer, std::string* error);

// open_module() hands this out only with both pointers set, so callers use them without a null
// check.
struct Module {
    CreateServer create = nullptr;
    GetLocal get_local = nullptr;
};

std::string module_path()
{
    char self[PATH_MAX];
    // readlink() adds no terminating zero, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return kModuleName;
    std::string path(self, static_cast<std::size_t>(length));
    // For "/opt/app/tolvaskern" the last slash is at 8, so the first 9 characters, "/opt/app/",
    // are kept before the module name. Without a slash, npos + 1 wraps to 0 and the bare name
    // remains.
    return path.substr(0, path.rfind('/') + 1) + kModuleName;
}

std::expected<Module, std::string> open_module()
{
    const std::string path = module_path();
    // Never closed: servers made by it may live until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror() clears its message when read, so it is called once and the pointer kept; it
        // may be null.
        const char* why = ::dlerror();
        return std::unexpected(fmt::format("cannot load the HTTP server {}: {}", path, why ? why : "unknown error"));
    }
    Module entries{reinterpret_cast<CreateServer>(::dlsym(module, "tolvaskern_http_server_create")),
                   reinterpret_cast<GetLocal>(::dlsym(module, "tolvaskern_http_get_local"))};
    if (!entries.create || !entries.get_local)
        return std::unexpected(fmt::format("cannot load the HTTP server {}: no entry point", path));
    return entries;
}

const std::expected<Module, std::string>& loaded_module()
{
    // The first call, from whichever thread, opens the module while others wait. A failed load is
    // kept too: later calls get the same error without another try. The empty error is only a
    // placeholder until then.
    static std::once_flag opened;
    static std::expected<Module, std::string> module = std::unexpected(std::string());
    std::call_once(opened, [] { module = open_module(); });
    return module;
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> make_http_server()
{
    const auto& module = loaded_module();
    if (!module)
        return std::unexpected(module.error());
    // The module returns null when its interface version differs from the one passed here.
    std::unique_ptr<Server> server(module->create(server_interface_version));
    if (!server)
        return std::unexpected(std::string("cannot load the HTTP server: the module belongs to another build"));
    return server;
}

std::expected<LocalAnswer, std::string> get_local(std::uint16_t port, const std::string& target,
                                                  std::chrono::milliseconds timeout)
{
    const auto& module = loaded_module();
    if (!module)
        return std::unexpected(module.error());
    LocalAnswer answer;
    std::string error;
    // The module checks the version before it touches the answer. It sets the error whenever it
    // returns false, and the answer is passed on only after true.
    if (!module->get_local(server_interface_version, port, &target, timeout.count(), &answer, &error))
        return std::unexpected(std::move(error));
    return answer;
}

}  // namespace tolvaskern::host::http
