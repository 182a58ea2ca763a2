/*
 * Turns the callbacks of one delete run into throttled JSON progress events. The observer's
 * started call must come before progressed: it records the total and the start time that later
 * reports are measured against. Each report is filled from the running totals, converted by
 * to_json and handed to the emitter. The shared state has no lock, so the calls of one run must
 * not overlap.
 */
#include "cleaner/delete_progress.h"

#include "platform/clock.h"
#include "support/log.h"

#include <memory>

namespace tolvaskern::cleaner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands::delete";
constexpr std::uint64_t kEveryNth = 500;
constexpr auto kQuietInterval = std::chrono::milliseconds(500);

std::uint64_t whole_ms(std::chrono::steady_clock::duration d)
{
    // The cast drops the fraction, so 1999 microseconds give 1; a negative span becomes 0 rather
    // than wrapping to a huge unsigned value.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

json to_json(const DeleteProgress& p)
{
    json out = json::object();
    out["phase"] = p.phase;
    out["processed_count"] = p.processed_count;
    out["total_count"] = p.total_count;
    out["success_count"] = p.success_count;
    out["failed_count"] = p.failed_count;
    out["reboot_pending_count"] = p.reboot_pending_count;
    out["freed_physical_size"] = p.freed_physical_size;
    out["elapsed_ms"] = p.elapsed_ms;
    return out;
}

void emit_delete_progress(const ProgressEmitter& emit, const DeleteProgress& progress)
{
    // An empty emitter switches reporting off without an error.
    if (!emit) return;
    if (auto sent = emit(kDeleteProgressEvent, to_json(progress)); !sent)
        LOG_WARN(kTarget, "发送垃圾清理删除进度失败: {}", sent.error());
}

void emit_delete_preparing(const ProgressEmitter& emit, std::uint64_t total)
{
    DeleteProgress progress;
    progress.phase = "preparing";
    progress.total_count = total;
    emit_delete_progress(emit, progress);
}

DeleteObserver delete_progress_observer(ProgressEmitter emit)
{
    struct State {
        ProgressEmitter emit;
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point start{};
        std::chrono::steady_clock::time_point last_emit{};
    };
    // Both callbacks hold this one State, so what started sets is what progressed reads, and it
    // lives as long as either callback or a copy of one.
    auto state = std::make_shared<State>();
    state->emit = std::move(emit);

    DeleteObserver observer;
    observer.started = [state](std::uint64_t total) {
        state->total = total;
        state->start = state->last_emit = platform::steady_now();
        DeleteProgress progress;
        progress.phase = "cleaning";
        progress.total_count = total;
        emit_delete_progress(state->emit, progress);
    };
    observer.progressed = [state](std::uint64_t processed, const EnhancedDeleteResult& running) {
        auto now = platform::steady_now();
        // Paths 1, 501 and 1001 pass the modulo test. Zero is tested before it because processed -
        // 1 would wrap.
        bool due = processed == state->total || processed == 0 || (processed - 1) % kEveryNth == 0 ||
                   now - state->last_emit >= kQuietInterval;
        if (!due) return;
        DeleteProgress progress;
        progress.phase = "cleaning";
        progress.processed_count = processed;
        progress.total_count = state->total;
        progress.success_count = running.success_count;
        progress.failed_count = running.failed_count;
        progress.reboot_pending_count = running.reboot_pending_count;
        progress.freed_physical_size = running.freed_physical_size;
        progress.elapsed_ms = whole_ms(now - state->start);
        emit_delete_progress(state->emit, progress);
        // Every report restarts the quiet interval, even one whose sending failed: after a report
        // at 500 ms, the next by time alone is due at 1000 ms.
        state->last_emit = now;
    };
    return observer;
}

}  // namespace tolvaskern::cleaner
