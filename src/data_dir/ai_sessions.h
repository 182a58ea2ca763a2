// The files the assistant's chat history writes, told apart from anything else in its folder.
//
// The history lies in "<AI data folder>\sessions\<module id>\<YYYY-MM-DD>.jsonl". The AI data
// folder is the user's choice and may be shared with the user's own files, so measuring and
// clearing the history touch only entries of exactly that shape: a folder named as a module id
// holding files named as a day. Everything else there is left alone, and a folder goes only
// once it is empty.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::data_dir {

//! 1 to 64 characters of a-z, 0-9 and "-".
bool is_ai_session_module_id(std::string_view id);
//! "YYYY-MM-DD" in ASCII digits (the calendar is not checked).
bool is_ai_session_day(std::string_view day);
//! "<YYYY-MM-DD>.jsonl", the extension in lower case.
bool is_ai_session_day_file(std::string_view name);

struct AiSessionTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

//! A removal that failed: the entry and the system's code.
struct AiSessionClearError {
    std::string path;
    Win32Error code = 0;
};

//! The day files of one module folder. Nothing for a folder that is missing, a link or unreadable.
AiSessionTotals measure_ai_session_module(const std::string& module_folder);
//! The day files of every module folder in the "sessions" folder.
AiSessionTotals measure_ai_sessions(const std::string& sessions_folder);

//! Removes the day files of one module folder, then the folder when nothing else is left in it.
//! A missing folder, or a link standing in its place, is nothing to clear. Stops at the first
//! removal that fails.
std::expected<AiSessionTotals, AiSessionClearError> clear_ai_session_module(const std::string& module_folder);
//! clear_ai_session_module() for every module folder, then the "sessions" folder when empty.
std::expected<AiSessionTotals, AiSessionClearError> clear_ai_sessions_folder(const std::string& sessions_folder);

}  // namespace tolvaskern::data_dir
