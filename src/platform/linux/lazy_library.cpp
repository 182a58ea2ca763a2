#include "platform/linux/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace tolvaskern::platform {

namespace {

[[noreturn]] void fail(const char* soname, const char* why)
{
    // The dynamic loader's own wording and status for a library it cannot load.
    std::fprintf(stderr, "tolvaskern: error while loading shared libraries: %s: %s\n", soname,
                 why ? why : "unknown error");
    std::fflush(nullptr);
    ::_exit(127);
}

}  // namespace

void* LazyLibrary::resolve(const char* symbol)
{
    // Never closed: what the library hands out (handles, buffers) may live until the process ends.
    std::call_once(opened_, [this] {
        handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = ::dlerror();
            std::snprintf(open_error_, sizeof open_error_, "%s", why ? why : "unknown error");
        }
    });
    if (!handle_)
        fail(soname_, open_error_);
    void* address = ::dlsym(handle_, symbol);
    if (!address)
        fail(soname_, ::dlerror());
    return address;
}

}  // namespace tolvaskern::platform
