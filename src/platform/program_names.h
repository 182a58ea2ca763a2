// What both process halves know of program names, Windows style: no system calls here.
#pragma once
#include "platform/process.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform::program_names {

//! True when `name` ends with `lower_tail` (written in lower case), ASCII case ignored.
bool ends_with_ignoring_case(std::string_view name, std::string_view lower_tail);
//! "explorer" → {"explorer", "explorer.exe"}; "reg.exe" → {"reg.exe", "reg"}.
std::vector<std::string> name_candidates(std::string_view name);
//! "C:\..." or "C:/..." or a "\\" prefix.
bool is_windows_absolute(std::string_view path);
//! The last component of a program written with either separator.
std::string file_name_of(std::string_view program);
//! The end of run_process on either system: the captured bytes decoded, and the debug record.
void finish_output(ProcessOutput& output, OutputDecoding decoding, std::uint64_t process_id);

}  // namespace tolvaskern::platform::program_names
