// The diagnostic logging facade: records with an explicit target and source file,
// filtered by TOLVASKERN_LOG ("warn,tolvaskern_lib::data_dir=debug"); unset means errors only.
#pragma once
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    Level level = Level::Info;
    std::string target;  //!< e.g. "tolvaskern_lib::runtime"
    std::string file;    //!< source file that wrote the record
    int line = 0;
    std::string message;
};

//! Reads the filter from a spec string (the environment variable's syntax). Empty = errors only.
void set_filter(std::string_view spec);
//! Reads the filter from TOLVASKERN_LOG.
void init_from_env();
//! For the Windows tool stand-ins: their standard error is read by the program and may reach the
//! user, so records are written only when TOLVASKERN_TOOL_LOG asks for them (unset = off).
void init_tool_from_env();
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, const char* file, int line, std::string message);
std::string_view level_name(Level level);

//! Test hook: while a capture is alive, records (that pass the filter) are also appended to it.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Record> records() const;
    bool contains(std::string_view needle) const;
};

}  // namespace tolvaskern::log

#define TK_LOG(level, target, ...)                                                         \
    do {                                                                                   \
        if (::tolvaskern::log::enabled(level, target))                                     \
            ::tolvaskern::log::write(level, target, __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
    } while (0)
#define LOG_ERROR(target, ...) TK_LOG(::tolvaskern::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TK_LOG(::tolvaskern::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TK_LOG(::tolvaskern::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) TK_LOG(::tolvaskern::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) TK_LOG(::tolvaskern::log::Level::Trace, target, __VA_ARGS__)
