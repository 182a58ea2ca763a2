/*
 * Runs DISM's component store analysis as a child process and turns its report into a reclaimable
 * size, a package count and a cleanup recommendation. Two threads drain the child's output and
 * error pipes while the calling thread polls for its exit against a deadline; the output side also
 * emits progress events. The report is parsed only after the child is reaped, both threads are
 * joined and the exit code is zero.
 */
#include "system_slim/analysis.h"

#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <thread>

namespace tolvaskern::system_slim {

// Holds the running child's id from its start until it is reaped or the analysis fails; 0 means
// there is none.
std::atomic<std::uint32_t> WINSXS_ANALYSIS_PID{0};

namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::uint64_t kGiB = 1'073'741'824, kMiB = 1'048'576, kKiB = 1024;

// Compares bytes exactly, so the needles must be lower case to match the lower-cased report lines.
bool contains_any(std::string_view line, std::initializer_list<std::string_view> needles)
{
    for (auto needle : needles)
        if (line.find(needle) != std::string_view::npos) return true;
    return false;
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

std::optional<double> parse_float(std::string_view text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole run must be a number: "1.2.3" stops after "1.2" and is refused.
    if (end != text.data() + text.size()) return std::nullopt;
    // A run of digits too large for a double becomes infinity, which to_bytes turns into
    // UINT64_MAX.
    if (error == std::errc::result_out_of_range) return HUGE_VAL;
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::uint64_t to_bytes(double value)
{
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0)) return 0;
    // The literal rounds to 2^64 as a double. Values from there on must be caught, because
    // converting them to the integer type is undefined.
    if (value >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

//! The value of a size line: the first number followed by GB/MB/KB, else the last number read
//! as megabytes, else nothing.
std::optional<std::uint64_t> size_line_value(std::string_view line)
{
    std::optional<double> last_without_unit;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!is_number_char(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && is_number_char(line[end])) ++end;
        if (auto value = parse_float(line.substr(i, end - i))) {
            // The units are compared in lower case, so the caller has to lower-case the line. For
            // "1.50 gb" the value is 1.5 and the result 1610612736 bytes.
            const std::string unit = trim_text(line.substr(end)).substr(0, 2);
            if (unit == "gb") return to_bytes(*value * static_cast<double>(kGiB));
            if (unit == "mb") return to_bytes(*value * static_cast<double>(kMiB));
            if (unit == "kb") return to_bytes(*value * static_cast<double>(kKiB));
            last_without_unit = value;
        }
        ++i;  // the tail of the same run is tried next
    }
    if (last_without_unit) return to_bytes(*last_without_unit * static_cast<double>(kMiB));
    return std::nullopt;
}

// Accepts the ASCII and the full-width colon, whichever comes last. The width matters because the
// full-width one takes three bytes in UTF-8, and skipping one would leave a broken rest in front
// of the answer. Without a colon the whole line is the answer.
std::string after_last_colon(std::string_view line)
{
    std::size_t cut = std::string_view::npos;
    std::size_t width = 0;
    if (auto ascii = line.rfind(':'); ascii != std::string_view::npos) cut = ascii, width = 1;
    if (auto wide = line.rfind("："); wide != std::string_view::npos && (cut == std::string_view::npos || wide > cut))
        cut = wide, width = std::string_view("：").size();
    return trim_text(cut == std::string_view::npos ? line : line.substr(cut + width));
}

std::string read_all(platform::PipeReader& pipe, const std::function<void(std::string_view)>& on_chunk)
{
    std::string collected;
    char buffer[kChunk];
    for (;;) {
        auto n = pipe.read(buffer, sizeof buffer);
        // A read error ends the loop just as the end of the stream does, and what was read so far
        // is kept.
        if (!n || *n == 0) break;
        collected.append(buffer, *n);
        // The view points into the reused buffer, so the callback must copy what it wants to keep.
        if (on_chunk) on_chunk(std::string_view(buffer, *n));
    }
    pipe.close();
    return collected;
}

//! Runs a pipe reader on its own thread; its bytes land in `out` (nothing when it threw).
std::thread reader_thread(std::shared_ptr<std::string> out, std::function<std::string()> body)
{
    // The thread shares ownership of the string, so it still has somewhere to write if it is
    // detached and the analysis has already returned.
    return std::thread([out = std::move(out), body = std::move(body)] {
        // An exception leaving a std::thread would terminate the process.
        try {
            *out = body();
        } catch (...) {
            out->clear();
        }
    });
}

}  // namespace

// Tests each line against three independent groups of labels, in English and Chinese. Lines that
// match none are ignored, and empty output returns the result as it was constructed.
WinsxsAnalyzeResult parse_component_store_report(std::string_view output)
{
    WinsxsAnalyzeResult result;
    while (!output.empty()) {
        const auto cut = output.find('\n');
        auto raw = output.substr(0, cut);
        // A last line without a newline is taken whole, and the emptied view then ends the loop.
        output = cut == std::string_view::npos ? std::string_view{} : output.substr(cut + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const auto line = text::to_lower(trim_text(raw));

        // Sizes from all matching lines are added, stopping at UINT64_MAX instead of wrapping: 1.5
        // GB and 512 MB give 2147483648 bytes.
        if (contains_any(line, {"backups and disabled features", "cache and temporary data", "备份", "已禁用",
                                "缓存和临时"}))
            if (auto value = size_line_value(line))
                result.reclaimable_size = *value > UINT64_MAX - result.reclaimable_size
                                              ? UINT64_MAX
                                              : result.reclaimable_size + *value;

        if (contains_any(line, {"number of reclaimable packages", "reclaimable packages", "可回收的程序包",
                                "可回收程序包", "可回收的组件包"})) {
            // The label alone counts as success; a missing number, or one that doesn't fit 32
            // bits, leaves the count untouched.
            result.analysis_succeeded = true;
            const auto start = line.find_first_of("0123456789");
            if (start != std::string::npos) {
                auto end = line.find_first_not_of("0123456789", start);
                if (end == std::string::npos) end = line.size();
                if (auto count = parse_unsigned_decimal(std::string_view(line).substr(start, end - start));
                    count && *count <= 0xFFFFFFFFull)
                    result.reclaimable_packages = static_cast<std::uint32_t>(*count);
            }
        }

        if (contains_any(line, {"cleanup recommended", "建议清理", "推荐清理"}) ||
            (line.find("建议") != std::string::npos && line.find("清理") != std::string::npos)) {
            result.analysis_succeeded = true;
            // Only the start of the answer is compared, and one that is neither yes nor no leaves
            // the recommendation as it was.
            const auto answer = after_last_colon(line);
            if (answer.starts_with("是") || answer.starts_with("yes") || answer.starts_with("true"))
                result.cleanup_recommended = true;
            else if (answer.starts_with("否") || answer.starts_with("no") || answer.starts_with("false"))
                result.cleanup_recommended = false;
        }
    }
    return result;
}

std::string pump_analysis_progress(platform::PipeReader pipe, const host::App* app, Instant started)
{
    // A chunk can end in the middle of a line, so the unfinished part waits here for the next one.
    std::string pending;
    std::uint32_t highest = 0;
    return read_all(pipe, [&](std::string_view chunk) {
        pending.append(chunk);
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            // Decoding waits for a complete line, so a character split between two chunks isn't
            // mistaken for ill-formed bytes.
            const auto line = text::lossy_utf8(std::string_view(pending).substr(0, end + 1));
            pending.erase(0, end + 1);
            const auto value = first_percentage(line);
            // Reports only rising values: 10, 10, 8, 20 emits 10 and 20. Zero is never emitted, as
            // highest starts there.
            if (!value || *value <= highest) continue;
            highest = *value;
            // The error stream passes no app: it is drained and collected, but emits nothing.
            if (!app) continue;
            const json payload{{"percent", std::min<std::uint32_t>(*value, 100)},
                               {"elapsedMs", elapsed_ms_since(started)}};
            (void)app->emit("system-slim:winsxs-progress", payload);  // a lost progress event is no loss
        }
    });
}

std::expected<WinsxsAnalyzeResult, std::string> analyze_component_store(const host::App& app)
{
    // Taken before the child starts, so both the deadline and the elapsed times include its
    // launch.
    const auto started = std::chrono::steady_clock::now();
    const auto timings = slim_timings();
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    auto child = platform::start_process("dism.exe", {"/english", "/online", "/cleanup-image", "/analyzecomponentstore"},
                                         options);
    if (!child) return std::unexpected(fmt::format("执行 DISM 失败: {}", describe_os_error(child.error())));
    WINSXS_ANALYSIS_PID.store(child->id());
    auto fail = [](std::string sentence) {
        WINSXS_ANALYSIS_PID.store(0);
        return std::unexpected(std::move(sentence));
    };

    auto out_pipe = child->take_stdout();
    if (!out_pipe) return fail("无法读取 DISM 输出");
    auto err_pipe = child->take_stderr();
    if (!err_pipe) return fail("无法读取 DISM 错误输出");

    auto out_bytes = std::make_shared<std::string>();
    auto err_bytes = std::make_shared<std::string>();
    // std::function needs a copyable callable, which the shared_ptr provides whether or not
    // PipeReader can be copied.
    std::thread out_reader = reader_thread(out_bytes, [pipe = std::make_shared<platform::PipeReader>(std::move(*out_pipe)),
                                                       app = &app, started]() mutable {
        return pump_analysis_progress(std::move(*pipe), app, started);
    });
    // The error pipe needs a reader of its own: if it filled up unread, the child would block on
    // writing and never exit.
    std::thread err_reader = reader_thread(err_bytes, [pipe = std::make_shared<platform::PipeReader>(std::move(*err_pipe)),
                                                       started]() mutable {
        return pump_analysis_progress(std::move(*pipe), nullptr, started);
    });
    // Destroying a joinable std::thread terminates the process, and a join could wait for as long
    // as the pipes stay open, so these failure paths let the threads go.
    auto abandon_readers = [&] {
        out_reader.detach();
        err_reader.detach();
    };

    const auto deadline = started + timings.analysis_deadline;
    bool timed_out = false;
    for (;;) {
        auto exited = child->try_wait();
        if (!exited) {
            (void)child->kill();
            abandon_readers();
            return fail(fmt::format("等待 DISM 结束失败: {}", describe_os_error(exited.error())));
        }
        // Checked before the deadline, so an exit seen in the same round is not reported as a
        // timeout.
        if (*exited) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child->kill();
            // Leaves the loop instead of returning, so that the killed child is still reaped and
            // the readers joined below.
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(timings.analysis_poll);
    }
    auto exit_code = child->wait();
    if (!exit_code) {
        abandon_readers();
        return fail(fmt::format("回收 DISM 进程失败: {}", describe_os_error(exit_code.error())));
    }
    // Cleared as soon as the child is reaped, because the system may give its id to another
    // process.
    WINSXS_ANALYSIS_PID.store(0);
    // The joins make sure both strings are completely written before they are read below.
    out_reader.join();
    err_reader.join();

    // Comes before the exit code check, which would otherwise present the killed child as a
    // failure of DISM itself.
    if (timed_out)
        return std::unexpected(fmt::format("DISM 分析超过 {} 秒仍未返回",
                                           std::chrono::duration_cast<std::chrono::seconds>(timings.analysis_deadline).count()));
    const auto output = text::lossy_utf8(*out_bytes);
    const auto errors = text::lossy_utf8(*err_bytes);
    if (*exit_code != 0) {
        // The error stream is preferred for the message; standard output stands in when it is
        // blank.
        auto detail = trim_text(errors);
        if (detail.empty()) detail = trim_text(output);
        return std::unexpected(fmt::format("DISM 分析失败: {}", detail));
    }
    return parse_component_store_report(output);
}

}  // namespace tolvaskern::system_slim
