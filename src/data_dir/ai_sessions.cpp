#include "data_dir/ai_sessions.h"

#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "platform/open_folder.h"
#include "platform/win_path.h"

#include <algorithm>

namespace tolvaskern::data_dir {

namespace {

constexpr std::string_view kDayExtension = ".jsonl";

// A folder of the history as it stands: nothing when it is missing (or a folder on the way is),
// its kind otherwise; a link on the way and unreadable metadata are errors.
std::expected<files::Kind, AiSessionClearError> folder_state(const platform::OpenFolder& own, const std::string& folder)
{
    auto info = files::own_entry_info(own, folder);
    if (info) return info->kind;
    if (info.error() == win32::kFileNotFound || info.error() == win32::kPathNotFound) return files::Kind::Missing;
    return std::unexpected(AiSessionClearError{folder, info.error()});
}

// Removes an emptied folder of the history. One that something has been put in meanwhile stays.
std::expected<void, AiSessionClearError> remove_if_empty(const platform::OpenFolder& own, const std::string& folder)
{
    auto removed = files::remove_own_directory(own, folder);
    if (!removed && removed.error() != win32::kDirNotEmpty) return std::unexpected(AiSessionClearError{folder, removed.error()});
    return {};
}

AiSessionTotals measure_ai_session_module(const std::string& own, const std::string& module_folder)
{
    AiSessionTotals totals;
    auto entries = files::list_own(own, module_folder);
    if (!entries) return totals;
    for (const auto& entry : *entries) {
        if (entry.info.kind != files::Kind::File || !is_ai_session_day_file(entry.name)) continue;
        totals.files += 1;
        totals.bytes += entry.info.size;
    }
    return totals;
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

std::string ai_sessions_own_folder(const std::string& ai_data_folder)
{
    std::string data_dir = get_data_dir();
    return platform::path_starts_with(ai_data_folder, data_dir) ? data_dir : ai_data_folder;
}

AiSessionTotals measure_ai_sessions(const std::string& own, const std::string& sessions_folder)
{
    AiSessionTotals totals;
    auto entries = files::list_own(own, sessions_folder);
    if (!entries) return totals;
    for (const auto& entry : *entries) {
        if (entry.info.kind != files::Kind::Directory || !is_ai_session_module_id(entry.name)) continue;
        auto module = measure_ai_session_module(own, entry.path);
        totals.files += module.files;
        totals.bytes += module.bytes;
    }
    return totals;
}

std::expected<AiSessionTotals, AiSessionClearError> clear_ai_session_module(const platform::OpenFolder& own,
                                                                            const std::string& module_folder)
{
    AiSessionTotals cleared;
    auto state = folder_state(own, module_folder);
    if (!state) return std::unexpected(state.error());
    // A link at the module's place leads to someone else's folder: it stays, and the clear says so.
    if (*state == files::Kind::Link) return std::unexpected(AiSessionClearError{module_folder, win32::kStoppedOnSymlink});
    if (*state != files::Kind::Directory) return cleared;
    auto entries = files::list_own(own, module_folder);
    if (!entries) return std::unexpected(AiSessionClearError{module_folder, entries.error()});
    bool kept = false;
    for (const auto& entry : *entries) {
        if (!is_ai_session_day_file(entry.name)) {
            kept = true;
            continue;
        }
        // Every day-named entry goes, or the clear fails: one left would be loaded as that day's
        // chat. A link is removed itself and never followed; a folder refuses (5).
        if (auto removed = files::remove_own_file(own, entry.path); !removed) {
            if (removed.error() == win32::kFileNotFound) continue;  // cleared by someone else meanwhile
            return std::unexpected(AiSessionClearError{entry.path, removed.error()});
        }
        if (entry.info.kind != files::Kind::File) continue;
        cleared.files += 1;
        cleared.bytes += entry.info.size;
    }
    if (!kept) {
        if (auto removed = remove_if_empty(own, module_folder); !removed) return std::unexpected(removed.error());
    }
    return cleared;
}

std::expected<AiSessionTotals, AiSessionClearError> clear_ai_sessions_folder(const platform::OpenFolder& own,
                                                                             const std::string& sessions_folder)
{
    AiSessionTotals cleared;
    auto state = folder_state(own, sessions_folder);
    if (!state) return std::unexpected(state.error());
    if (*state == files::Kind::Link) return std::unexpected(AiSessionClearError{sessions_folder, win32::kStoppedOnSymlink});
    if (*state != files::Kind::Directory) return cleared;
    auto entries = files::list_own(own, sessions_folder);
    if (!entries) return std::unexpected(AiSessionClearError{sessions_folder, entries.error()});
    bool kept = false;
    for (const auto& entry : *entries) {
        // A file named as a module is not ours; a link so named (or an unreadable entry) is
        // refused by the module's clear.
        if (entry.info.kind == files::Kind::File || !is_ai_session_module_id(entry.name)) {
            kept = true;
            continue;
        }
        auto module = clear_ai_session_module(own, entry.path);
        if (!module) return std::unexpected(module.error());
        cleared.files += module->files;
        cleared.bytes += module->bytes;
        auto left = folder_state(own, entry.path);
        kept = kept || !left || *left != files::Kind::Missing;
    }
    if (!kept) {
        if (auto removed = remove_if_empty(own, sessions_folder); !removed) return std::unexpected(removed.error());
    }
    return cleared;
}

}  // namespace tolvaskern::data_dir
