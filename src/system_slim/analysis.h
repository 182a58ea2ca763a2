// One component store analysis: "dism.exe /analyzecomponentstore" with its percentage reported
// as "system-slim:winsxs-progress", a deadline, and the report read into a WinsxsAnalyzeResult.
#pragma once
#include "platform/process.h"
#include "system_slim/records.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::system_slim {

//! The analysing dism.exe while it runs, else 0; the clean-up takes it to end the analysis.
extern std::atomic<std::uint32_t> WINSXS_ANALYSIS_PID;

//! Runs one analysis (blocks for up to the analysis deadline, 600 s).
std::expected<WinsxsAnalyzeResult, std::string> analyze_component_store(const host::App& app);

//! Reads DISM's report, English or Chinese; an unrecognised report has analysis_succeeded false.
WinsxsAnalyzeResult parse_component_store_report(std::string_view output);

//! A reader thread's body: drains the pipe, emitting the rising percentage when `app` is given.
std::string pump_analysis_progress(platform::PipeReader pipe, const host::App* app, Instant started);

}  // namespace tolvaskern::system_slim
