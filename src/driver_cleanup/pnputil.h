// Runs of the driver-store tool (pnputil.exe): where it is, how it is started, where its XML
// reports go, how its console bytes become text and how a failed run becomes one sentence.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::driver_cleanup {

inline constexpr const char* kLogTarget = "tolvaskern_lib::driver_cleanup";

//! One run that started.
struct PnputilOutput {
    std::string stdout_text;  //!< decoded by decode_console_output
    std::string stderr_text;
    bool success = false;     //!< the exit code was 0
};

//! <the system folder>\pnputil.exe; whether it exists shows when it is started.
std::string pnputil_path();

//! Runs the tool hidden, input closed, both streams captured, no time limit.
//! The only failure is a start failure: "启动 pnputil 失败: {}".
std::expected<PnputilOutput, std::string> run_pnputil(const std::vector<std::string>& arguments);

//! A fresh report name, for a folder made for the tool: tolvaskern_driver_scan_<pid>_<ns since 1970>.xml.
std::string driver_scan_report_name();

//! The tool's console bytes as text, whatever encoding it chose; never fails.
std::string decode_console_output(std::string_view bytes);

//! One sentence for a failed or useless run.
std::string pnputil_error_text(const PnputilOutput& output);

}  // namespace tolvaskern::driver_cleanup
