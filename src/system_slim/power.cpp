/*
 * Switches hibernation through powercfg.exe and confirms the result before answering, starts a
 * rebuild of the search catalog, and opens the system dialog for virtual memory. The first two run
 * their blocking part in a worker task and return either a success or an error sentence. For
 * hibernation a zero exit code is not enough: the registry state, and when switching off also the
 * file, decide between the done and the error event.
 */
#include "system_slim/power.h"

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/services.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/tasks.h"
#include "system_slim/probes.h"

#include <fmt/format.h>

#include <thread>

namespace tolvaskern::system_slim {

namespace {

// The texts of one direction, so that both share a single path; label is also built into the
// preparing and failure sentences, and argument is what powercfg receives after /hibernate.
struct Direction {
    const char* label;
    const char* argument;
    const char* waiting;
    const char* done;
    const char* answer;
    const char* not_verified;
};

constexpr Direction kOff{"关闭休眠", "off", "命令已执行，正在等待系统释放 hiberfil.sys（文件较大，通常需要几秒）...",
                         "休眠已关闭", "休眠功能已成功关闭，hiberfil.sys 文件将被删除",
                         "关闭休眠命令已返回成功，但 hiberfil.sys 仍未释放，请重新检测后再试"};
constexpr Direction kOn{"开启休眠", "on", "命令已执行，正在确认系统状态...", "休眠已开启", "休眠功能已成功开启",
                        "休眠状态尚未更新，请重新检测后再试"};

constexpr std::uint32_t kCatalogRecovering = 2;
constexpr std::uint32_t kCatalogFullCrawl = 3;

//! Verified, or the sentence the command fails with.
std::expected<bool, std::string> toggle_hibernation_blocking(const host::App& app, Instant start, bool enable)
{
    const Direction& direction = enable ? kOn : kOff;
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    options.decoding = platform::OutputDecoding::Utf8Lossy;
    auto ran = platform::run_process("powercfg.exe", {"/hibernate", direction.argument}, options);
    if (!ran) return std::unexpected(fmt::format("执行 powercfg 失败: {}", describe_os_error(ran.error())));
    if (ran->exit_code != 0)
        return std::unexpected(fmt::format("{}失败: {}", direction.label, trim_text(ran->stderr_text)));
    emit_slim_progress(app, "hibernation", "waiting", direction.waiting, 70, "running", start);
    // Switching on is checked once, while switching off is polled, since the file can outlive the
    // command. False means not verified, which run_hibernation_toggle turns into an error although
    // powercfg itself succeeded.
    return enable ? is_hibernation_enabled() : wait_hibernation_released();
}

//! The search catalog's steps; `in_progress` is set when a rebuild already runs.
std::expected<void, platform::ComError> reindex_system_catalog(bool& in_progress)
{
    auto status = platform::search_catalog_status("SystemIndex");
    if (!status) return std::unexpected(status.error());
    // A running rebuild is no COM error, so this returns success with in_progress set; the caller
    // has to test the flag before it reports a started rebuild.
    if (*status == kCatalogRecovering || *status == kCatalogFullCrawl) {
        in_progress = true;
        return {};
    }
    return platform::search_catalog_reindex("SystemIndex");
}

}  // namespace

// Sleeps only between checks: with 3 checks there are at most 2 pauses. The timings are copied
// once at the start, so a change made meanwhile does not affect this wait.
bool wait_hibernation_released()
{
    const auto timings = slim_timings();
    for (int check = 1; check <= timings.release_checks; ++check) {
        // Both tests are needed, as the registry can already say off while the file still takes up
        // space.
        if (!is_hibernation_enabled() && !platform::file_metadata(hiberfil_path(), platform::FollowLinks::Yes))
            return true;
        if (check < timings.release_checks) std::this_thread::sleep_for(timings.release_interval);
    }
    return false;
}

std::expected<std::string, std::string> run_hibernation_toggle(const host::App& app, bool enable)
{
    if (!platform::is_process_elevated()) return std::unexpected(std::string(kAdminRequired));
    const Direction& direction = enable ? kOn : kOff;
    const auto start = std::chrono::steady_clock::now();
    emit_slim_progress(app, "hibernation", "preparing", fmt::format("正在{}...", direction.label), 10, "running", start);
    auto worked = tasks::run_blocking([&app, start, enable] { return toggle_hibernation_blocking(app, start, enable); });
    // The outer result tells whether the task ran, the inner one whether powercfg did its work,
    // and the bool whether the new state was seen.
    if (!worked) return std::unexpected(fmt::format("任务执行失败: {}", worked.error()));
    if (!*worked) return std::unexpected(worked->error());
    if (**worked) {
        emit_slim_progress(app, "hibernation", "done", direction.done, 100, "done", start);
        LOG_INFO(kLogTarget, "{}完成", direction.label);
        return std::string(direction.answer);
    }
    emit_slim_progress(app, "hibernation", "error", direction.not_verified, 100, "error", start);
    return std::unexpected(std::string(direction.not_verified));
}

std::expected<std::string, std::string> rebuild_search_index()
{
    auto worked = tasks::run_blocking([]() -> std::expected<std::string, std::string> {
        if (!platform::is_process_elevated()) return std::unexpected(std::string(kAdminRequired));
        LOG_INFO(kLogTarget, "开始重建 Windows 搜索索引...");
        // COM is initialised per worker thread on Windows; the stand-in needs no apartment.
        bool in_progress = false;
        if (auto done = reindex_system_catalog(in_progress); !done)
            return std::unexpected(
                fmt::format("重建索引失败: {}（请确认 Windows Search 服务已启用）", trim_text(done.error().message)));
        if (in_progress) return std::unexpected(std::string("搜索索引正在重建中，请稍后再试"));
        LOG_INFO(kLogTarget, "搜索索引重建已启动");
        return std::string("已开始重建 Windows 搜索索引，重建在后台进行，完成后搜索结果将恢复正常");
    });
    if (!worked) return std::unexpected(fmt::format("任务执行失败: {}", worked.error()));
    // Passes the inner result on unchanged, the refusal without elevation included, as that test
    // runs inside the task.
    return *worked;
}

std::expected<void, std::string> open_virtual_memory_settings()
{
    LOG_INFO(kLogTarget, "打开虚拟内存设置...");
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    if (auto started = platform::launch_detached("SystemPropertiesAdvanced.exe", {}, options); !started)
        return std::unexpected(fmt::format("无法打开系统设置: {}", describe_os_error(started.error())));
    return {};
}

}  // namespace tolvaskern::system_slim
