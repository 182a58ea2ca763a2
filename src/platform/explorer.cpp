#include "platform/explorer.h"

#include "platform/process.h"
#include "support/log.h"

#include <fmt/format.h>

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::shell";

}  // namespace

std::expected<std::string, Win32Error> explorer_command_line(ExplorerView view, std::string_view target)
{
    // Inside the quotes a comma, a space or a backslash is the object's own; a quote would close
    // them early, a NUL would end the line there, and a leading "/" is read as a switch.
    if (target.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos || target.starts_with('/'))
        return std::unexpected(win32::kBadArguments);
    return fmt::format("{}\"{}\"", view == ExplorerView::Select ? "/select," : "", target);
}

std::expected<void, Win32Error> launch_explorer(ExplorerView view, std::string_view target)
{
    auto line = explorer_command_line(view, target);
    if (!line) {
        LOG_WARN(kTarget, "Explorer 会把 {} 读成多个对象或开关，已拒绝交给它", target);
        return std::unexpected(line.error());
    }
    return launch_detached_verbatim("explorer", *line);
}

std::string describe_show_failure(Win32Error code)
{
    if (code == win32::kBadArguments)
        return fmt::format("目标含有双引号或以 / 开头，Explorer 会把它读成多个对象或开关，已拒绝打开 (os error {})", code);
    return describe_os_error(code);
}

}  // namespace tolvaskern::platform
