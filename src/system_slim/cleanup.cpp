/*
 * Runs dism.exe's component clean-up as a child process and reports on it while it works.
 * run_winsxs_cleanup checks elevation, claims the running flag through stop_running_analysis, ends
 * a leftover dism.exe and then waits for run_dism_cleanup in a worker task. There two threads
 * drain the child's output, one of them turning percentages into progress events. The claim has to
 * come before a recorded process id is touched, because the flag keeps two clean-ups from ending
 * each other's process.
 */
#include "system_slim/cleanup.h"

#include "platform/security.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/tasks.h"
#include "support/text.h"
#include "system_slim/analysis.h"
#include "system_slim/status.h"

#include <fmt/format.h>

#include <memory>
#include <thread>

namespace tolvaskern::system_slim {

// Set once dism.exe has started and cleared after a successful wait. A run that returns early,
// because a pipe or the wait failed, leaves its id here for the next run_winsxs_cleanup to take
// and end.
std::atomic<std::uint32_t> WINSXS_CLEANUP_PID{0};

namespace {

struct DismCleanupOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool success = false;
};

platform::ProcessOptions hidden_utf8()
{
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    options.decoding = platform::OutputDecoding::Utf8Lossy;
    return options;
}

// Stderr gets its own thread because a child blocks once an undrained pipe is full, and the wait
// for its exit would never return. A read error ends the loop like the end of the stream.
std::string read_cleanup_stderr(platform::PipeReader pipe)
{
    std::string collected;
    char buffer[8192];
    for (;;) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        collected.append(buffer, *n);
    }
    return collected;
}

// The result string is shared so that a detached thread can still write to it after
// run_dism_cleanup has returned. The catch is needed because an exception leaving a std::thread
// ends the whole program.
std::thread reader_thread(std::shared_ptr<std::string> out, std::function<std::string()> body)
{
    return std::thread([out = std::move(out), body = std::move(body)] {
        try {
            *out = body();
        } catch (...) {
            out->clear();
        }
    });
}

std::expected<DismCleanupOutput, std::string> run_dism_cleanup(const host::App& app, Instant start,
                                                               const std::string& item_id, bool reset_base)
{
    std::vector<std::string> arguments{"/english", "/online", "/cleanup-image", "/startcomponentcleanup"};
    if (reset_base) arguments.emplace_back("/resetbase");
    auto child = platform::start_process("dism.exe", arguments, hidden_utf8());
    if (!child) return std::unexpected(describe_os_error(child.error()));
    WINSXS_CLEANUP_PID.store(child->id());
    auto out_pipe = child->take_stdout();
    if (!out_pipe) return std::unexpected("无法读取 DISM 输出");
    auto err_pipe = child->take_stderr();
    if (!err_pipe) return std::unexpected("无法读取 DISM 错误输出");

    auto out_bytes = std::make_shared<std::string>();
    auto err_bytes = std::make_shared<std::string>();
    auto out_reader = reader_thread(out_bytes, [pipe = std::make_shared<platform::PipeReader>(std::move(*out_pipe)),
                                                &app, start, item_id] {
        return pump_cleanup_progress(std::move(*pipe), app, start, item_id);
    });
    auto err_reader = reader_thread(err_bytes, [pipe = std::make_shared<platform::PipeReader>(std::move(*err_pipe))] {
        return read_cleanup_stderr(std::move(*pipe));
    });
    auto code = child->wait();
    if (!code) {
        // The readers finish by themselves; the id stays recorded for the next clean-up to end.
        out_reader.detach();
        err_reader.detach();
        return std::unexpected(describe_os_error(code.error()));
    }
    // The process has ended, so its id must not stay behind for a later clean-up. Both joins must
    // come before the strings are moved out, since the threads write to them until they finish.
    WINSXS_CLEANUP_PID.store(0);
    out_reader.join();
    err_reader.join();
    return DismCleanupOutput{std::move(*out_bytes), std::move(*err_bytes), *code == 0};
}

}  // namespace

// Asked before a recorded id is killed, as Windows reuses ids and it may belong to another program
// by now. The quotes make the search match a whole CSV field, so "mydism.exe" does not count. If
// tasklist cannot run, the answer is no.
bool is_dism_pid(std::uint32_t pid)
{
    auto listed = platform::run_process("tasklist.exe", {"/FI", fmt::format("PID eq {}", pid), "/FO", "CSV", "/NH"},
                                        hidden_utf8());
    if (!listed) return false;
    return text::to_lower_ascii(listed->stdout_text).find("\"dism.exe\"") != std::string::npos;
}

void kill_process_tree(std::uint32_t pid)
{
    (void)platform::run_process("taskkill.exe", {"/PID", std::to_string(pid), "/T", "/F"}, hidden_utf8());
}

// On success WINSXS_CLEANUP_RUNNING stays set and the caller has to clear it. On an error it
// belongs to another clean-up and must be left alone.
std::expected<void, std::string> stop_running_analysis()
{
    if (WINSXS_CLEANUP_RUNNING.exchange(true))
        return std::unexpected(std::string("组件存储清理正在进行中，请等待当前清理完成"));
    const auto pid = WINSXS_ANALYSIS_PID.exchange(0);
    if (pid != 0 && is_dism_pid(pid)) {
        kill_process_tree(pid);
        LOG_WARN(kLogTarget, "清理开始前结束了正在进行的 WinSxS 分析进程 (pid {})", pid);
    }
    return {};
}

std::string pump_cleanup_progress(platform::PipeReader pipe, const host::App& app, Instant start,
                                  const std::string& item_id)
{
    std::string collected, pending;
    std::uint32_t highest = 0;
    char buffer[8192];
    for (;;) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        collected.append(buffer, *n);
        pending.append(buffer, *n);
        // A read can end inside a line, so text waits in pending for its newline: "4" followed by
        // "0.0%" and a newline reports 40, where the second piece alone would read as 0.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto line = text::lossy_utf8(std::string_view(pending).substr(0, end + 1));
            pending.erase(0, end + 1);
            const auto value = first_percentage(line);
            // Whole percents only: after 40, a line with 40.7 also yields 40 and is skipped, as
            // are falling values.
            if (!value || *value <= highest) continue;
            highest = *value;
            const json payload{{"itemId", item_id},
                               {"phase", "running"},
                               {"message", fmt::format("正在处理组件存储: {}%", *value)},
                               {"percent", std::min<std::uint32_t>(*value, 100)},
                               {"status", "running"},
                               {"elapsedMs", elapsed_ms_since(start)}};
            (void)app.emit("system-slim:progress", payload);  // dropped silently, as the analysis's
        }
    }
    return collected;
}

std::expected<std::string, std::string> run_winsxs_cleanup(const host::App& app, bool reset_base)
{
    if (!platform::is_process_elevated()) return std::unexpected(std::string(kAdminRequired));
    if (auto claimed = stop_running_analysis(); !claimed) return std::unexpected(claimed.error());
    // Declared after the claim has succeeded, so a refused call never clears another run's flag;
    // its destructor covers every later return.
    struct ReleaseGuard {
        ~ReleaseGuard() { WINSXS_CLEANUP_RUNNING.store(false); }
    } release;

    LOG_INFO(kLogTarget, "开始清理 WinSxS 组件存储，ResetBase: {}", reset_base);
    if (const auto stale = WINSXS_CLEANUP_PID.exchange(0); stale != 0 && is_dism_pid(stale)) {
        kill_process_tree(stale);
        LOG_WARN(kLogTarget, "已结束后台残留的 DISM 清理进程 (pid {})", stale);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string item_id = reset_base ? "winsxs_resetbase" : "winsxs";
    emit_slim_progress(app, item_id, "preparing",
                       reset_base ? "正在准备组件基线压缩。该步骤可能持续数分钟，请保持程序运行..."
                                  : "正在准备组件存储清理。该步骤可能持续数分钟，请保持程序运行...",
                       0, "running", start);

    auto worked = tasks::run_blocking([&app, start, item_id, reset_base] {
        return run_dism_cleanup(app, start, item_id, reset_base);
    });
    if (!worked) return std::unexpected(fmt::format("任务执行失败: {}", worked.error()));
    if (!*worked) return std::unexpected(fmt::format("执行 DISM 命令失败: {}", worked->error()));
    const auto& output = **worked;
    if (!output.success) {
        auto detail = trim_text(text::lossy_utf8(output.stderr_bytes));
        if (detail.empty()) detail = trim_text(text::lossy_utf8(output.stdout_bytes));
        const auto sentence = fmt::format("清理失败: {}", detail);
        emit_slim_progress(app, item_id, "error", sentence, 0, "error", start);
        return std::unexpected(sentence);
    }
    LOG_INFO(kLogTarget, "WinSxS 清理完成，ResetBase: {}", reset_base);
    // Reached only with exit code 0, so a failed clean-up leaves the recorded time as it was; a
    // ResetBase run does not record one either.
    remove_winsxs_disk_cache();
    if (!reset_base) record_last_cleanup_time(unix_seconds_now());
    emit_slim_progress(app, item_id, "done", reset_base ? "组件基线压缩完成" : "组件存储清理完成", 100, "done", start);
    return std::string(reset_base ? "组件基线压缩完成，当前已安装的 Windows 更新将无法卸载" : "系统组件存储清理完成");
}

}  // namespace tolvaskern::system_slim
