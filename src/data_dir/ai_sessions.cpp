#include "data_dir/ai_sessions.h"

#include "data_dir/files.h"

#include <algorithm>

namespace tolvaskern::data_dir {

namespace {

constexpr std::string_view kDayExtension = ".jsonl";

bool is_directory_entry(const std::string& path) { return files::entry_info(path).kind == files::Kind::Directory; }

// Removes an emptied folder of the history. One that something has been put in meanwhile stays.
std::expected<void, AiSessionClearError> remove_if_empty(const std::string& folder)
{
    auto removed = files::remove_directory(folder);
    if (!removed && removed.error() != win32::kDirNotEmpty) return std::unexpected(AiSessionClearError{folder, removed.error()});
    return {};
}

}  // namespace

bool is_ai_session_module_id(std::string_view id)
{
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_ai_session_day(std::string_view day)
{
    if (day.size() != 10) return false;
    for (std::size_t i = 0; i < day.size(); ++i) {
        bool dash = i == 4 || i == 7;
        if (dash ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return false;
    }
    return true;
}

bool is_ai_session_day_file(std::string_view name)
{
    return name.ends_with(kDayExtension) && is_ai_session_day(name.substr(0, name.size() - kDayExtension.size()));
}

AiSessionTotals measure_ai_session_module(const std::string& module_folder)
{
    AiSessionTotals totals;
    if (!is_directory_entry(module_folder)) return totals;
    auto entries = files::list(module_folder);
    if (!entries) return totals;
    for (const auto& entry : *entries) {
        if (entry.info.kind != files::Kind::File || !is_ai_session_day_file(entry.name)) continue;
        totals.files += 1;
        totals.bytes += entry.info.size;
    }
    return totals;
}

AiSessionTotals measure_ai_sessions(const std::string& sessions_folder)
{
    AiSessionTotals totals;
    if (!is_directory_entry(sessions_folder)) return totals;
    auto entries = files::list(sessions_folder);
    if (!entries) return totals;
    for (const auto& entry : *entries) {
        if (entry.info.kind != files::Kind::Directory || !is_ai_session_module_id(entry.name)) continue;
        auto module = measure_ai_session_module(entry.path);
        totals.files += module.files;
        totals.bytes += module.bytes;
    }
    return totals;
}

std::expected<AiSessionTotals, AiSessionClearError> clear_ai_session_module(const std::string& module_folder)
{
    AiSessionTotals cleared;
    if (!is_directory_entry(module_folder)) return cleared;
    auto entries = files::list(module_folder);
    if (!entries) return std::unexpected(AiSessionClearError{module_folder, entries.error()});
    bool kept = false;
    for (const auto& entry : *entries) {
        if (entry.info.kind != files::Kind::File || !is_ai_session_day_file(entry.name)) {
            kept = true;
            continue;
        }
        if (auto removed = files::remove_file(entry.path); !removed) {
            if (removed.error() == win32::kFileNotFound) continue;  // cleared by someone else meanwhile
            return std::unexpected(AiSessionClearError{entry.path, removed.error()});
        }
        cleared.files += 1;
        cleared.bytes += entry.info.size;
    }
    if (!kept) {
        if (auto removed = remove_if_empty(module_folder); !removed) return std::unexpected(removed.error());
    }
    return cleared;
}

std::expected<AiSessionTotals, AiSessionClearError> clear_ai_sessions_folder(const std::string& sessions_folder)
{
    AiSessionTotals cleared;
    if (!is_directory_entry(sessions_folder)) return cleared;
    auto entries = files::list(sessions_folder);
    if (!entries) return std::unexpected(AiSessionClearError{sessions_folder, entries.error()});
    bool kept = false;
    for (const auto& entry : *entries) {
        if (entry.info.kind != files::Kind::Directory || !is_ai_session_module_id(entry.name)) {
            kept = true;
            continue;
        }
        auto module = clear_ai_session_module(entry.path);
        if (!module) return std::unexpected(module.error());
        cleared.files += module->files;
        cleared.bytes += module->bytes;
        kept = kept || is_directory_entry(entry.path);
    }
    if (!kept) {
        if (auto removed = remove_if_empty(sessions_folder); !removed) return std::unexpected(removed.error());
    }
    return cleared;
}

}  // namespace tolvaskern::data_dir
