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

namespace tolvaskern::platform {
class OpenFolder;
}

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

//! The own folder the history is entered from without following links: the data directory when
//! the AI data folder lies in it (the default "<data dir>\ai"), else the AI data folder itself.
std::string ai_sessions_own_folder(const std::string& ai_data_folder);

//! The day files of every module folder in the "sessions" folder; nothing for what cannot be
//! read or is reached through a link. `own` is ai_sessions_own_folder().
AiSessionTotals measure_ai_sessions(const std::string& own, const std::string& sessions_folder);

//! Removes the day-named entries of one module folder (a link removed itself, never followed),
//! then the folder when nothing else is left in it. A missing folder is nothing to clear; a link
//! standing in its place or on the way is left alone and fails with 681, an entry that cannot be
//! removed (a day-named folder: 5) fails with its code, and so does metadata that cannot be read.
//! Everything is reached from `own`'s handle (the judged AI data folder, or the folder the history
//! is entered from), never by looking it up again.
std::expected<AiSessionTotals, AiSessionClearError> clear_ai_session_module(const platform::OpenFolder& own,
                                                                            const std::string& module_folder);
//! clear_ai_session_module() for every module folder, then the "sessions" folder when empty.
std::expected<AiSessionTotals, AiSessionClearError> clear_ai_sessions_folder(const platform::OpenFolder& own,
                                                                             const std::string& sessions_folder);

}  // namespace tolvaskern::data_dir
