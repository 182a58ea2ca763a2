/*
 * Starts pnputil and turns what comes back into text and sentences. run_pnputil finds the tool
 * through pnputil_path, captures raw bytes and decodes both streams; a caller then passes the
 * result to pnputil_error_text when the run failed or was of no use. Report names are made here
 * too, but the caller chooses the folder.
 */
#include "driver_cleanup/pnputil.h"

#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/win_path.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tolvaskern::driver_cleanup {

std::string pnputil_path()
{
    // The system folder as the system names it, never from SystemRoot: the tool runs with the
    // program's rights, and the environment is whatever the starting process chose.
    auto system = platform::known_folder_path(platform::KnownFolder::System);
    return platform::join_path(system ? *system : std::string("C:\\Windows\\System32"), "pnputil.exe");
}

// A non-zero exit code is not an error here, so callers must check success as well as the returned
// value.
std::expected<PnputilOutput, std::string> run_pnputil(const std::vector<std::string>& arguments)
{
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow | platform::kDetachedProcess;
    // Bytes are kept raw so that decode_console_output alone decides how they become text.
    options.decoding = platform::OutputDecoding::Raw;
    auto ran = platform::run_process(pnputil_path(), arguments, options);
    if (!ran) return std::unexpected(fmt::format("启动 pnputil 失败: {}", describe_os_error(ran.error())));
    return PnputilOutput{decode_console_output(ran->stdout_bytes), decode_console_output(ran->stderr_bytes),
                         ran->exit_code == 0};
}

std::string driver_scan_report_name()
{
    const auto since = platform::system_now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since).count();
    // The range is tested in floating point before the integer conversion, since 64-bit
    // nanoseconds reach only to the year 2262. A clock before 1970 or beyond that limit gives 0,
    // and the process id still tells runs of different processes apart.
    const std::int64_t stamp =
        nanos >= 0 && nanos <= static_cast<long double>(std::numeric_limits<std::int64_t>::max())
            ? std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()
            : 0;
    return fmt::format("tolvaskern_driver_scan_{}_{}.xml", platform::current_process_id(), stamp);
}

std::string decode_console_output(std::string_view bytes)
{
    return platform::decode_output(bytes, platform::OutputDecoding::Console);
}

std::string pnputil_error_text(const PnputilOutput& output)
{
    // The outer trim removes the joining space when one of the streams is empty.
    const auto joined = std::string(text::trim_unicode_white_space(std::string(text::trim_unicode_white_space(output.stdout_text)) + " " +
                                                                 std::string(text::trim_unicode_white_space(output.stderr_text))));
    if (joined.empty()) return "pnputil 未返回详细错误信息";
    const auto lower = text::to_lower_ascii(joined);
    // The tool's name together with these options marks its usage text, printed in place of a
    // result. One short sentence replaces that long text.
    if (lower.find("microsoft pnp utility") != std::string::npos && lower.find("/enum-drivers") != std::string::npos &&
        (lower.find("/format") != std::string::npos || lower.find("/output-file") != std::string::npos))
        return "pnputil 不支持当前命令参数或 XML 输出格式，已尝试兼容模式";
    return joined;
}

}  // namespace tolvaskern::driver_cleanup
