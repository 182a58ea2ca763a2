// Shared libraries that only some calls need, opened on their first call instead of at start-up.
// Every library the executable links is mapped and relocated before main, on every start; a
// --stdio call that never touches the registry store or an XML log would pay for SQLite,
// libxml2 and the rest. lazy_libraries.cpp defines the few functions the program calls under
// their own names, each forwarding to the library once it is open, so callers stay unchanged.
#pragma once

#include <mutex>

namespace tolvaskern::platform {

class LazyLibrary {
public:
    //! `soname`: the name the dynamic loader would have looked for (from the build's library).
    explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    //! The address of `symbol`, opening the library on the first call. A library or symbol that
    //! cannot be found ends the process with the loader's own status (127), as a missing library
    //! would have at start-up.
    void* resolve(const char* symbol);

private:
    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    char open_error_[512] = {};  //!< the loader's text, kept for threads that did not open it
};

}  // namespace tolvaskern::platform

#define TOLVASKERN_LAZY_NAME_TEXT(name) #name
//! The symbol's name after the header's own renaming (pcre2_compile is pcre2_compile_8).
#define TOLVASKERN_LAZY_NAME(name) TOLVASKERN_LAZY_NAME_TEXT(name)

//! Defines the C function `name` (declared by the library's header, which checks the
//! signature) as a forwarder to the library's own definition.
#define TOLVASKERN_LAZY_FUNCTION(library, result, name, parameters, arguments)                     \
    extern "C" result name parameters                                                             \
    {                                                                                             \
        static const auto target = reinterpret_cast<decltype(&name)>(library.resolve(TOLVASKERN_LAZY_NAME(name))); \
        return target arguments;                                                                  \
    }
