// The elevation check, the relaunch as administrator and the system information.
#include "commands/system.h"

#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "platform/drive_map.h"
#include "platform/win_path.h"
#include "runtime.h"
#include "support/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace tolvaskern::commands {

namespace {

// Reports whether the process is elevated, restarts it as administrator and gathers system
// information. After a successful relaunch the command answers at once, while a detached thread
// waits out kExitDelay and then calls exit_process. That uses the handler from set_exit_handler
// or, without one, flushes the output and ends the process. The handler is the only changing state
// shared between calls. System information is collected anew on each request, and what can't be
// read falls back to a default instead of failing the command.
constexpr const char* kTarget = "tolvaskern_lib::commands::system";
// Gives the answer time to reach the interface; a much shorter delay could end the process before
// it arrives.
constexpr auto kExitDelay = std::chrono::milliseconds(300);

// Guards exit_handler, which one thread may replace while the delayed exit reads it on another.
std::mutex exit_mutex;
std::function<void(int)> exit_handler;

void exit_process(int code)
{
    std::function<void(int)> handler;
    {
        // The handler is copied under the lock and called after its release. A handler that itself
        // calls set_exit_handler would otherwise block on this non-recursive mutex.
        std::lock_guard lock(exit_mutex);
        handler = exit_handler;
    }
    // A handler may return, and the process then keeps running; the real exit below is reached
    // only when none is set.
    if (handler) return handler(code);
    // The answer "true" must reach the interface before the process ends; worker threads
    // are still running, so static destructors are skipped.
    std::cout.flush();
    // A null argument flushes every open C output stream, which _Exit is not bound to do.
    std::fflush(nullptr);
    std::_Exit(code);
}

void delayed_exit()
{
    std::this_thread::sleep_for(kExitDelay);
    exit_process(0);
}

//! A decimal u32 with an optional leading "+", digits only, no overflow.
std::optional<std::uint32_t> parse_build_number(std::string_view text)
{
    // One sign at most is dropped: "+22631" parses, "++1" fails at its second sign, and "+" alone
    // is left empty and refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit sum from wrapping, however long the text:
        // before a step the value is at most 4294967295, and ten times that plus nine still fits.
        // 4294967296 is refused.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A value that can't be read becomes an empty string, which is how a product name, display version
// or processor name counts as absent.
std::string read_text(const platform::RegKey& key, std::string_view name)
{
    auto value = key.read_string(name);
    return value ? *value : std::string();
}

std::string env_or(std::string_view name, std::string_view fallback)
{
    auto value = platform::get_env(name);
    return value ? *value : std::string(fallback);
}

}  // namespace

json to_json(const SystemInfo& info)
{
    return {{"os_name", info.os_name},
            {"os_version", info.os_version},
            {"os_arch", info.os_arch},
            {"computer_name", info.computer_name},
            {"user_name", info.user_name},
            {"cpu_info", info.cpu_info},
            {"cpu_cores", info.cpu_cores},
            {"total_memory", info.total_memory},
            {"available_memory", info.available_memory},
            {"uptime_seconds", info.uptime_seconds}};
}

std::string format_os_version(std::string_view product_name, std::string_view display_version,
                              std::string_view current_build, std::uint32_t ubr)
{
    // Without a product name the build and the display version are dropped as well.
    if (product_name.empty()) return "Windows";
    std::string product(product_name);
    // The registry still says "Windows 10" on Windows 11; build 22000 is the first of 11.
    auto build = parse_build_number(current_build);
    // A build that doesn't parse, or one below 22000 such as 19045, leaves the product name as the
    // registry has it.
    if (build && *build >= 22000) {
        constexpr std::string_view old_name = "Windows 10";
        // Old and new name are both ten characters long, so the search resumes right behind each
        // replacement.
        for (auto at = product.find(old_name); at != std::string::npos; at = product.find(old_name, at + 10))
            product.replace(at, old_name.size(), "Windows 11");
    }
    // An empty display version is left out together with its space, as in "Windows 10 Pro (Build
    // 19045.0)".
    if (!display_version.empty())
        return fmt::format("{} {} (Build {}.{})", product, display_version, current_build, ubr);
    return fmt::format("{} (Build {}.{})", product, current_build, ubr);
}

SystemInfo collect_system_info()
{
    SystemInfo info;
    if (auto key = platform::open_key(platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                      platform::access::kKeyRead)) {
        // A missing UBR shows as revision 0. If the key doesn't open at all, os_version keeps its
        // default "Windows".
        auto ubr = key->read_dword("UBR");
        info.os_version = format_os_version(read_text(*key, "ProductName"), read_text(*key, "DisplayVersion"),
                                            read_text(*key, "CurrentBuild"), ubr ? *ubr : 0);
    }
    info.computer_name = env_or("COMPUTERNAME", "未知");
    info.user_name = env_or("USERNAME", "未知");
    std::string cpu;
    if (auto key = platform::open_key(platform::Hive::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                      platform::access::kKeyRead))
        cpu = read_text(*key, "ProcessorNameString");
    if (!cpu.empty()) {
        auto first = cpu.find_first_not_of(" \t\r\n");
        auto last = cpu.find_last_not_of(" \t\r\n");
        // Both positions are inclusive, hence the + 1: in "  CPU " the name runs from 2 to 4,
        // three characters. Text of white space alone has no first position, and substr would
        // throw on npos.
        info.cpu_info = first == std::string::npos ? std::string() : cpu.substr(first, last - first + 1);
    } else {
        info.cpu_info = env_or("PROCESSOR_IDENTIFIER", "未知处理器");
    }
    info.cpu_cores = platform::processor_count();
    // If the status can't be read, both sizes stay 0.
    if (auto memory = platform::memory_status()) {
        info.total_memory = memory->total_physical;
        info.available_memory = memory->available_physical;
    }
    info.uptime_seconds = platform::tick_count_ms() / 1000;
    return info;
}

std::expected<bool, std::string> relaunch_as_admin()
{
    // Already elevated: false tells the caller that no copy was started and this process stays.
    if (platform::is_process_elevated()) return false;
    auto exe = platform::current_exe_path();
    if (!exe) return std::unexpected(fmt::format("无法定位当前程序路径: {}", describe_os_error(exe.error())));
    auto folder = platform::path_parent(*exe).value_or(".");
    auto host_exe = platform::to_host_path(*exe);
    auto host_folder = platform::to_host_path(folder);
    // A path that couldn't be converted is passed as it stands, so a failed conversion doesn't
    // stop the relaunch.
    int code = platform::relaunch_elevated(host_exe ? *host_exe : *exe, host_folder ? *host_folder : folder);
    // ShellExecute reports success with a value above 32; the lower ones are error codes.
    if (code > 32) {
        LOG_INFO(kTarget, "已启动管理员实例，准备退出当前进程");
        try {
            // Detached because this call has to return its answer while the delay runs.
            // delayed_exit uses nothing that belongs to this call.
            std::thread(delayed_exit).detach();
        } catch (const std::system_error&) {
            // Two instances must not keep running: wait out the same delay here instead.
            delayed_exit();
        }
        return true;
    }
    // 5 is access denied, taken here as the user declining the prompt. That is a choice and not an
    // error, so the answer is false and this process goes on.
    if (code == 5) {
        LOG_INFO(kTarget, "用户取消了管理员权限请求（错误码 {}）", code);
        return false;
    }
    return std::unexpected(fmt::format("请求管理员权限失败（ShellExecute 返回 {}）", code));
}

// An empty function brings back the real exit. An exit still waiting out its delay uses whichever
// handler is set when the delay ends.
void set_exit_handler(std::function<void(int)> handler)
{
    std::lock_guard lock(exit_mutex);
    exit_handler = std::move(handler);
}

void register_system_commands()
{
    register_command("check_admin_privilege",
                     [](const json&) -> std::expected<json, std::string> { return platform::is_process_elevated(); });
    register_command("relaunch_as_admin", [](const json&) -> std::expected<json, std::string> {
        auto started = relaunch_as_admin();
        if (!started) return std::unexpected(started.error());
        return *started;
    });
    register_command("get_system_info", [](const json&) -> std::expected<json, std::string> {
        LOG_INFO(kTarget, "获取系统信息");
        return to_json(collect_system_info());
    });
}

}  // namespace tolvaskern::commands
