// Each launcher starts one child and answers at once: no wait, no output, no exit code.
#include "commands/tools.h"

#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "platform/explorer.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "runtime.h"
#include "support/log.h"
#include "support/try.h"

#include <string>
#include <vector>

namespace tolvaskern::commands {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands::tools";

std::string with_backslashes(std::string_view path)
{
    std::string text(path);
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

std::expected<void, std::string> launch(std::string_view program, std::vector<std::string> arguments,
                                        std::uint32_t creation_flags, std::string_view failure)
{
    platform::ProcessOptions options;
    options.creation_flags = creation_flags;
    auto started = platform::launch_detached(program, arguments, options);
    if (!started) return std::unexpected(fmt::format("{}: {}", failure, describe_os_error(started.error())));
    return {};
}

std::expected<void, std::string> show(platform::ExplorerView view, std::string_view target, std::string_view failure)
{
    auto started = platform::launch_explorer(view, target);
    if (!started) return std::unexpected(fmt::format("{}: {}", failure, platform::describe_show_failure(started.error())));
    return {};
}

CommandBody simple(std::expected<void, std::string> (*body)())
{
    return [body](const json&) -> std::expected<json, std::string> {
        TRY(body());
        return json(nullptr);
    };
}

std::expected<void, std::string> open_recycle_bin()
{
    LOG_INFO(kTarget, "打开系统回收站");
    return show(platform::ExplorerView::Open, "shell:RecycleBinFolder", "无法打开系统回收站");
}

std::expected<void, std::string> open_disk_cleanup()
{
    LOG_INFO(kTarget, "打开Windows磁盘清理工具");
    return launch("cleanmgr", {"/d", std::string(1, runtime::system_drive_letter())}, 0, "无法启动磁盘清理工具");
}

std::expected<void, std::string> open_startup_manager()
{
    LOG_INFO(kTarget, "打开启动项管理器");
    // The task manager itself, from the system's folder: "cmd /c start taskmgr" would look for it
    // in the current folder and on PATH first, where anyone may have put a program of that name.
    return launch("taskmgr", {"/0", "/startup"}, 0, "无法打开启动项管理器");
}

std::expected<void, std::string> open_storage_settings()
{
    LOG_INFO(kTarget, "打开存储感知设置");
    // The settings address goes straight to the shell, which hands it to its registered handler;
    // "cmd /c start" would first search the current folder and PATH for a program by that name.
    auto opened = platform::open_with_default("ms-settings:storagesense");
    if (!opened) return std::unexpected(fmt::format("无法打开存储感知设置: {}", platform::describe_show_failure(opened.error())));
    return {};
}

}  // namespace

std::expected<void, std::string> open_in_explorer(std::string_view path)
{
    LOG_INFO(kTarget, "打开路径: {}", path);
    std::string target = with_backslashes(path);
    const auto view = platform::is_folder(target) ? platform::ExplorerView::Open : platform::ExplorerView::Select;
    return show(view, target, "无法打开文件夹");
}

std::expected<void, std::string> open_file(std::string_view path)
{
    LOG_INFO(kTarget, "打开文件: {}", path);
    // The path goes to the system's opener as one argument: through a command interpreter
    // a name holding "&" or "|" would run a second command.
    auto opened = platform::open_with_default(with_backslashes(path));
    if (!opened) return std::unexpected(fmt::format("无法打开文件: {}", platform::describe_show_failure(opened.error())));
    return {};
}

void register_tools_commands()
{
    register_command("open_in_folder", [](const json& arguments) -> std::expected<json, std::string> {
        auto path = TRY(args::read_string(arguments, "open_in_folder", "path"));
        TRY(open_in_explorer(path));
        return json(nullptr);
    });
    register_command("open_file", [](const json& arguments) -> std::expected<json, std::string> {
        auto path = TRY(args::read_string(arguments, "open_file", "path"));
        TRY(open_file(path));
        return json(nullptr);
    });
    register_command("open_recycle_bin", simple(open_recycle_bin));
    register_command("open_disk_cleanup", simple(open_disk_cleanup));
    register_command("open_startup_manager", simple(open_startup_manager));
    register_command("open_storage_settings", simple(open_storage_settings));
    register_command("restart_explorer", [](const json&) -> std::expected<json, std::string> {
        platform::notify_shell_change(platform::kShcneAssocChanged, platform::kShcnfIdList);
        return json(nullptr);
    });
}

}  // namespace tolvaskern::commands
