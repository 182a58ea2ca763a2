#include "cleaner/stale_staging.h"

#include "cleaner/guarded_delete.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/win_path.h"

#include <algorithm>
#include <limits>

namespace tolvaskern::cleaner {

void sweep_stale_staging_files(std::string_view own, std::string_view folder, const StagingOwner& owner,
                               const StagingFailure& failed)
{
    auto opened = open_own_folder(own, folder);
    if (!opened) return;
    auto listing = opened->list();
    if (!listing) return;
    for (const auto& entry : *listing) {
        if (entry.kind != platform::EntryKind::File) continue;
        const auto process_id = owner(entry.name);
        if (!process_id) continue;
        if (*process_id == platform::current_process_id() || platform::process_is_running(*process_id)) continue;
        // Looked at again through the handle: what is removed is the file as it is now.
        auto state = opened->entry(entry.name);
        if (!state) {
            if (state.error() != win32::kFileNotFound) failed(entry.name, state.error());
            continue;
        }
        if (state->kind != platform::EntryKind::File) continue;
        if (auto removed = opened->remove_entry(entry.name, *state); !removed) failed(entry.name, removed.error());
    }
}

std::optional<std::uint32_t> parse_process_id(std::string_view digits)
{
    if (digits.empty() || digits.size() > 10 || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> replacement_staging_owner(std::string_view name, std::string_view target)
{
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with('.')) return std::nullopt;
    name.remove_prefix(1);
    if (!name.starts_with(target) || name.size() <= target.size() || name[target.size()] != '.') return std::nullopt;
    name.remove_prefix(target.size() + 1);
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    // "<process id>.<counter>": the counter must be digits too, or the name is someone else's.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || !parse_process_id(name.substr(dot + 1))) return std::nullopt;
    return parse_process_id(name.substr(0, dot));
}

}  // namespace tolvaskern::cleaner
