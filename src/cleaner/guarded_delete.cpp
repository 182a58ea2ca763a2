#include "cleaner/guarded_delete.h"

#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "cleaner/user_folders.h"
#include "data_dir/data_dir.h"
#include "data_dir/local_data.h"
#include "platform/current_process.h"
#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/profile_list.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "runtime.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace tolvaskern::cleaner {

// A request split as Windows reads it, each name kept as spelled (trailing dots and spaces too):
// a name that exists spelled so is the entry meant.
struct RequestPath {
    char drive = 'C';
    std::vector<std::string> names;
};

namespace {

// The read-only clearing of a folder is the permanent deletion's retry.
constexpr const char* kTarget = "tolvaskern_lib::cleaner::permanent_delete";

struct ProfilePlace {
    std::string_view relative;  // folded, below a profile root
    bool may_be_emptied;
};

// Below every profile: the folders holding the user's data and the applications' settings.
constexpr std::array<ProfilePlace, 18> kProfilePlaces = {{
    {"appdata", false}, {"appdata\\local", false}, {"appdata\\locallow", false}, {"appdata\\roaming", false},
    {"appdata\\local\\microsoft", false}, {"appdata\\roaming\\microsoft", false}, {"appdata\\local\\temp", true},
    {"desktop", false}, {"documents", false}, {"downloads", false}, {"pictures", false}, {"music", false},
    {"videos", false}, {"favorites", false}, {"contacts", false}, {"saved games", false}, {"onedrive", false},
    {".ssh", false},
}};

// The user's own files below a profile root (Desktop, Documents, .ssh, ...), as against the
// applications' folders below AppData.
bool inside_user_data(std::string_view inside)
{
    return std::ranges::any_of(kProfilePlaces, [&](const ProfilePlace& place) {
        return !place.relative.starts_with("appdata") && key_is_same_or_above(place.relative, inside);
    });
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The path of `key` below `root` (both keys), "" when they are equal; nothing when not below.
std::optional<std::string_view> below(std::string_view root, std::string_view key)
{
    if (!key_is_same_or_above(root, key)) return std::nullopt;
    if (key.size() == root.size()) return std::string_view();
    return key.substr(root.ends_with('\\') ? root.size() : root.size() + 1);
}

std::optional<std::string> key_of(std::string_view text)
{
    auto canonical = canonical_path(text);
    if (!canonical) return std::nullopt;
    return canonical_key(*canonical);
}

GuardError system_error(Win32Error code) { return {GuardError::Kind::System, code, {}}; }

std::optional<RequestPath> split_request(std::string_view text)
{
    std::string s(text);
    std::ranges::replace(s, '/', '\\');
    if (s.starts_with("\\\\?\\") || s.starts_with("\\\\.\\") || s.starts_with("\\??\\")) s.erase(0, 4);
    if (s.size() < 3 || !is_ascii_letter(s[0]) || s[1] != ':' || s[2] != '\\') return std::nullopt;
    RequestPath request;
    request.drive = static_cast<char>(s[0] >= 'a' ? s[0] - 'a' + 'A' : s[0]);
    for (auto component : split_components(std::string_view(s).substr(3))) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!request.names.empty()) request.names.pop_back();
            continue;
        }
        if (component.find_last_not_of(". ") == std::string_view::npos) return std::nullopt;
        if (!platform::is_valid_windows_name(component)) return std::nullopt;
        request.names.emplace_back(component);
    }
    return request;
}

// The name Windows opens for a requested one: trailing dots and spaces dropped (split_request()
// keeps no name that is nothing else).
std::string_view windows_name(std::string_view name) { return name.substr(0, name.find_last_not_of(". ") + 1); }

// The place Windows would open for the request.
std::string canonical_of(const RequestPath& request)
{
    std::string out{request.drive, ':', '\\'};
    for (std::size_t i = 0; i < request.names.size(); ++i) {
        if (i) out += '\\';
        out += windows_name(request.names[i]);
    }
    return out;
}

// The stored spelling of the entry a requested name means: the name itself when an entry is
// spelled so (or differs only in case), else the name as Windows normalises it.
std::expected<std::string, Win32Error> stored_entry_name(const platform::OpenFolder& folder, std::string_view name)
{
    auto stored = folder.stored_name(name);
    if (stored || stored.error() != win32::kFileNotFound) return stored;
    auto normalised = windows_name(name);
    if (normalised.size() == name.size()) return stored;
    return folder.stored_name(normalised);
}

}  // namespace

platform::MountCrossing mount_crossing(const ProtectedTable& table)
{
    return [&table](const platform::MountShown& mount) {
        using Kind = platform::MountShown::Kind;
        switch (mount.kind) {
        case Kind::Volume: return true;
        case Kind::Folder: return !table.emptying_hit(mount.leads_to).has_value();
        case Kind::Unknown: return false;
        }
        return false;
    };
}

namespace {

// Opens the folder holding names[0..count) from the drive root down through handles, never
// following a link, each name found as stored_entry_name() finds it; a mounted volume on the way
// is passed as mount_crossing() lets it, and one refused is named. A missing folder is 3.
std::expected<platform::OpenFolder, GuardError> open_request_folder(const RequestPath& request, std::size_t count,
                                                                    const ProtectedTable& table)
{
    const auto may_cross = mount_crossing(table);
    auto current = platform::OpenFolder::open_without_links(std::string{request.drive, ':', '\\'});
    if (!current) return std::unexpected(system_error(current.error()));
    for (std::size_t i = 0; i < count; ++i) {
        auto name = stored_entry_name(*current, request.names[i]);
        if (!name) return std::unexpected(system_error(name.error() == win32::kFileNotFound ? win32::kPathNotFound : name.error()));
        auto child = current->open_child(*name, may_cross);
        if (!child) {
            if (child.error() == win32::kStoppedOnSymlink)
                if (auto state = current->entry(*name); state && state->mounted)
                    return std::unexpected(GuardError{GuardError::Kind::Mount, win32::kMountPointNotResolved,
                                                      platform::join_path(current->final_path(), *name)});
            return std::unexpected(system_error(child.error() == win32::kFileNotFound ? win32::kPathNotFound : child.error()));
        }
        current = std::move(*child);
    }
    return std::move(*current);
}

// Clears READONLY of every file below the open folder, each through its folder's handle. A file
// with other names keeps it (it is theirs too): its name here is removed instead where the
// system allows, else it stays for the removal to fail on.
void clear_read_only_inside(const platform::OpenFolder& folder)
{
    auto entries = folder.list();
    if (!entries) return;
    for (const auto& listed : *entries) {
        if (listed.kind == platform::EntryKind::Folder) {
            if (auto child = folder.open_child(listed.name)) clear_read_only_inside(*child);
            continue;
        }
        auto state = folder.entry(listed.name);
        if (!state || state->kind != platform::EntryKind::File || !state->read_only) continue;
        if (state->links > 1) {
            if (auto removed = folder.remove_linked_name(listed.name, *state); !removed)
                LOG_WARN(kTarget, "只读文件有其他硬链接，保留其属性，未能删除: {} ({})", platform::join_path(folder.final_path(), listed.name),
                         describe_os_error(removed.error()));
            continue;
        }
        (void)folder.clear_read_only(listed.name);
    }
}

// Empties the open folder, each entry relative to it; `shown` names it as the request did.
void empty_open_folder(const platform::OpenFolder& folder, const std::string& shown, const EmptyVisitor& visitor)
{
    auto entries = folder.list();
    if (!entries) return;
    for (const auto& listed : *entries) {
        const std::string path = platform::join_path(shown, listed.name);
        if (listed.kind == platform::EntryKind::Folder) {
            // A folder swapped for a link meanwhile is not opened, and its removal then fails.
            if (auto child = folder.open_child(listed.name)) empty_open_folder(*child, path, visitor);
            if (auto removed = folder.remove_child_folder(listed.name); removed) visitor.removed(path, 0);
            else visitor.failed(path, removed.error());
            continue;
        }
        auto state = folder.entry(listed.name);
        if (!state) continue;  // gone or unreadable: left out
        if (state->kind == platform::EntryKind::Folder) {
            if (auto removed = folder.remove_child_tree(listed.name); removed) visitor.removed(path, 0);
            else visitor.failed(path, removed.error());
            continue;
        }
        if (auto removed = folder.remove_entry(listed.name, *state); removed)
            visitor.removed(path, state->kind == platform::EntryKind::File ? state->size : 0);
        else
            visitor.failed(path, removed.error());
    }
}

// Visits every entry in the open folder and below it with the folder holding it, each below
// `path` (stored) at `depth`, a folder before its contents. A folder swapped for a link since the
// listing is not opened (681), so not entered.
template <typename Visit>
void walk_open_folder(const platform::OpenFolder& folder, const std::string& path, std::size_t depth, const Visit& visit)
{
    auto entries = folder.list();
    if (!entries) return;
    for (const auto& listed : *entries) {
        std::string child_path = platform::join_path(path, listed.name);
        visit(folder, listed, child_path, depth);
        if (listed.kind != platform::EntryKind::Folder) continue;
        if (auto child = folder.open_child(listed.name)) walk_open_folder(*child, child_path, depth + 1, visit);
    }
}

FoundLink found_link(const platform::OpenFolder& holder, std::string_view name, std::string path)
{
    auto target = holder.leads_to(name);
    return {std::move(path), target ? std::optional(std::move(*target)) : std::nullopt};
}

}  // namespace

std::vector<FoundLink> links_found(const GuardedEntry& entry)
{
    std::vector<FoundLink> links;
    if (entry.state.kind == platform::EntryKind::Link) {
        links.push_back(found_link(*entry.folder, entry.name, entry.canonical));
    } else if (entry.state.kind == platform::EntryKind::Folder) {
        auto visit = [&](const platform::OpenFolder& holder, const auto& listed, const std::string& path, std::size_t) {
            if (listed.kind == platform::EntryKind::Link) links.push_back(found_link(holder, listed.name, path));
        };
        if (auto opened = entry.folder->open_child(entry.name)) walk_open_folder(*opened, entry.canonical, 1, visit);
    }
    return links;
}

std::vector<FoundBelow> list_found(const GuardedEntry& entry)
{
    std::vector<FoundBelow> found{{entry.canonical, 0, entry.state.kind}};
    if (entry.state.kind != platform::EntryKind::Folder) return found;
    auto visit = [&](const platform::OpenFolder&, const auto& listed, const std::string& path, std::size_t depth) {
        found.push_back({path, depth, listed.kind});
    };
    if (auto opened = entry.folder->open_child(entry.name)) walk_open_folder(*opened, entry.canonical, 1, visit);
    return found;
}

std::optional<std::string> canonical_path(std::string_view text)
{
    auto request = split_request(text);
    if (!request) return std::nullopt;
    return canonical_of(*request);
}

std::string canonical_key(std::string_view canonical) { return platform::name_key(canonical); }

bool key_is_same_or_above(std::string_view folder, std::string_view path)
{
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.ends_with('\\') || path[folder.size()] == '\\';
}

void ProtectedTable::add_own_folder(std::string_view text)
{
    add_place(text, false);
    if (auto key = key_of(text); key && std::ranges::find(own_, *key) == own_.end()) own_.push_back(std::move(*key));
}

void ProtectedTable::add_place(std::string_view text, bool may_be_emptied)
{
    auto key = key_of(text);
    if (!key) return;
    for (auto& place : places_)
        if (place.key == *key) {
            place.may_be_emptied = place.may_be_emptied && may_be_emptied;
            return;
        }
    places_.push_back({std::move(*key), may_be_emptied});
}

ProtectedTable ProtectedTable::for_this_machine(OwnFolders own)
{
    using platform::KnownFolder;
    ProtectedTable table;
    auto add_list = [](std::vector<std::string>& list, std::optional<std::string> key) {
        if (key && std::ranges::find(list, *key) == list.end()) list.push_back(std::move(*key));
    };
    for (std::string_view fixed : {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"})
        table.add_place(fixed, false);
    // The engine's protected prefixes are places too: the system's own data below ProgramData,
    // the recovery folders and the bin itself.
    for (std::string_view prefix : PROTECTED_PATH_PREFIXES) table.add_place(prefix, false);
    constexpr std::array kKnown = {
        KnownFolder::Windows, KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86, KnownFolder::ProgramData,
        KnownFolder::Documents, KnownFolder::Desktop, KnownFolder::Downloads, KnownFolder::Pictures,
        KnownFolder::Music, KnownFolder::Videos, KnownFolder::LocalAppData, KnownFolder::LocalAppDataLow,
        KnownFolder::RoamingAppData,
    };
    for (auto folder : kKnown)
        if (auto path = platform::known_folder_path(folder)) table.add_place(*path, false);
    if (auto onedrive = platform::get_env("OneDrive")) table.add_place(*onedrive, false);
    for (auto folder : {KnownFolder::Documents, KnownFolder::Desktop, KnownFolder::Downloads, KnownFolder::Pictures,
                        KnownFolder::Music, KnownFolder::Videos})
        if (auto path = platform::known_folder_path(folder)) add_list(table.user_data_, key_of(*path));
    if (auto onedrive = platform::get_env("OneDrive")) add_list(table.user_data_, key_of(*onedrive));

    add_list(table.profile_parents_, key_of("C:\\Users"));
    if (auto users = platform::known_folder_path(KnownFolder::UserProfiles)) add_list(table.profile_parents_, key_of(*users));
    if (auto profile = platform::known_folder_path(KnownFolder::Profile)) add_list(table.profile_roots_, key_of(*profile));
    if (auto profile = platform::get_env("USERPROFILE")) add_list(table.profile_roots_, key_of(*profile));
    table.elevated_ = platform::is_process_elevated();
    if (auto recorded = platform::recorded_user_profile()) {
        table.own_profile_ = key_of(*recorded);
        add_list(table.profile_roots_, table.own_profile_);
    }

    // The temporary folders are emptied by the junk cleaners, never removed.
    if (auto windows = platform::known_folder_path(KnownFolder::Windows)) table.add_place(platform::join_path(*windows, "Temp"), true);
    table.add_place("C:\\Windows\\Temp", true);

    // The program's own folders: its settings, whitelist and backups live there.
    if (auto root = runtime::app_root_dir()) table.add_place(*root, false);
    if (auto exe = runtime::current_exe_path())
        if (auto folder = platform::path_parent(*exe)) table.add_place(*folder, false);
    if (auto installed = data_dir::installed_root()) table.add_place(*installed, false);
    // Its config, data and AI data folders, with everything in them: the settings, the whitelist,
    // the data-protection key, the sessions and the logs go only through its own housekeeping.
    auto add_own = [&](std::string_view folder) {
        if (own == OwnFolders::OutOfReach) table.add_own_folder(folder);
        else table.add_place(folder, false);
    };
    if (auto config = data_dir::config_file_path())
        if (auto folder = platform::path_parent(*config)) add_own(*folder);
    if (auto installed = data_dir::installed_root()) {
        add_own(*installed);
        if (own != OwnFolders::DataHomes) add_own(platform::join_path(*installed, "data"));
    }
    if (own != OwnFolders::DataHomes) {
        add_own(data_dir::get_data_dir());
        add_own(data_dir::default_data_dir());
    }
    if (own == OwnFolders::OutOfReach) add_own(data_dir::ai_data_dir());

    // The user's TEMP and TMP, judged last so that everything they must not hold is known: each
    // is a place to empty only when it is a folder of its own. One refused stays a place all the
    // same: programs keep writing there, so it is never removed, nor emptied as a temp folder.
    for (std::string_view name : {"TEMP", "TMP"})
        if (auto temp = platform::get_env(name)) {
            if (auto judged = judge_user_folder(table, *temp)) table.add_place(*judged, true);
            else table.add_place(*temp, false);
        }
    return table;
}

std::optional<TemporaryRefusal> ProtectedTable::temporary_refusal(std::string_view canonical) const
{
    if (canonical.size() <= 3) return TemporaryRefusal::DriveRoot;
    const std::string key = canonical_key(canonical);
    auto own_root = [&](std::string_view root) { return std::ranges::find(profile_roots_, root) != profile_roots_.end(); };
    for (const auto& parent : profile_parents_) {
        if (key_is_same_or_above(key, parent)) return TemporaryRefusal::ProfileOrAbove;
        auto inside = below(parent, key);
        if (!inside) continue;
        auto cut = inside->find('\\');
        if (cut == std::string_view::npos) return TemporaryRefusal::ProfileOrAbove;
        if (!own_root(fmt::format("{}\\{}", parent, inside->substr(0, cut)))) return TemporaryRefusal::OtherAccount;
        if (inside_user_data(inside->substr(cut + 1))) return TemporaryRefusal::UserDataFolder;
    }
    for (const auto& root : profile_roots_) {
        if (key_is_same_or_above(key, root)) return TemporaryRefusal::ProfileOrAbove;
        if (auto inside = below(root, key); inside && inside_user_data(*inside)) return TemporaryRefusal::UserDataFolder;
    }
    for (const auto& folder : user_data_)
        if (key_is_same_or_above(folder, key)) return TemporaryRefusal::UserDataFolder;
    for (const auto& own : own_)
        if (key_is_same_or_above(own, key) || key_is_same_or_above(key, own)) return TemporaryRefusal::OwnFolder;
    // Elevated, the user's folders count only inside the profile the machine records: a variable
    // leading anywhere else would have an administrator empty what the user could not. Asked before
    // the places, since a refused TEMP is itself kept as one.
    if (elevated_) {
        auto inside = own_profile_ ? below(*own_profile_, key) : std::nullopt;
        if (!inside || inside->empty()) return TemporaryRefusal::OutsideOwnProfile;
    }
    if (emptying_hit(canonical)) return TemporaryRefusal::ProtectedPlace;
    return std::nullopt;
}

std::optional<std::string> ProtectedTable::hit(std::string_view canonical, Use use) const
{
    if (canonical.size() <= 3) return std::string(canonical);  // a drive root
    const std::string key = canonical_key(canonical);
    // The place itself first, so that a refusal names what was asked for when it is one.
    for (const auto& place : places_) {
        if (key != place.key) continue;
        if (use == Use::Whole && place.may_be_emptied) break;
        return place.key;
    }
    for (const auto& own : own_)
        if (key_is_same_or_above(own, key)) return own;
    auto profile_hit = [&](std::string_view root, std::string_view inside) -> std::optional<std::string> {
        if (inside.empty()) return std::string(root);
        for (const auto& place : kProfilePlaces) {
            if (!key_is_same_or_above(inside, place.relative)) continue;
            if (use == Use::Whole && place.may_be_emptied && inside.size() == place.relative.size()) continue;
            return fmt::format("{}\\{}", root, place.relative);
        }
        return std::nullopt;
    };
    for (const auto& parent : profile_parents_) {
        if (key_is_same_or_above(key, parent)) return parent;
        auto inside = below(parent, key);
        if (!inside) continue;
        // The first component below the folder of profiles is a profile root.
        auto cut = inside->find('\\');
        std::string_view profile = inside->substr(0, cut);
        std::string root = fmt::format("{}\\{}", parent, profile);
        if (auto hit = profile_hit(root, cut == std::string_view::npos ? std::string_view() : inside->substr(cut + 1))) return hit;
    }
    for (const auto& root : profile_roots_) {
        if (key_is_same_or_above(key, root)) return root;
        if (auto inside = below(root, key))
            if (auto hit = profile_hit(root, *inside)) return hit;
    }
    for (const auto& place : places_)
        if (key.size() < place.key.size() && key_is_same_or_above(key, place.key)) return place.key;
    return std::nullopt;
}

std::optional<std::string> ProtectedTable::removal_hit(std::string_view canonical) const { return hit(canonical, Use::Remove); }

bool ProtectedTable::clears_entries_of(std::string_view canonical_folder) const
{
    // An entry is refused only when it is a protected place or holds one, so only a place
    // below the folder can refuse one of its entries.
    if (canonical_folder.size() <= 3) return false;
    const std::string key = canonical_key(canonical_folder);
    auto lies_below = [&](std::string_view place) { return place.size() > key.size() && key_is_same_or_above(key, place); };
    // Inside a profile, `rest` being where the folder lies in it: a profile place below it.
    auto profile_place_below = [](std::string_view rest) {
        if (rest.empty()) return true;
        return std::ranges::any_of(kProfilePlaces, [&](const ProfilePlace& place) {
            return place.relative.size() > rest.size() && key_is_same_or_above(rest, place.relative);
        });
    };
    for (const auto& place : places_)
        if (lies_below(place.key)) return false;
    for (const auto& own : own_)
        if (key_is_same_or_above(own, key)) return false;
    for (const auto& parent : profile_parents_) {
        // Each entry of a folder of profiles is a profile root.
        if (key == parent || lies_below(parent)) return false;
        if (auto inside = below(parent, key)) {
            auto cut = inside->find('\\');
            if (profile_place_below(cut == std::string_view::npos ? std::string_view() : inside->substr(cut + 1))) return false;
        }
    }
    for (const auto& root : profile_roots_) {
        if (lies_below(root)) return false;
        if (auto inside = below(root, key); inside && profile_place_below(*inside)) return false;
    }
    return true;
}

std::optional<std::string> ProtectedTable::emptying_hit(std::string_view canonical) const { return hit(canonical, Use::Whole); }

Win32Error guard_error_code(const GuardError& error)
{
    if (error.kind == GuardError::Kind::Mount) return win32::kMountPointNotResolved;
    return error.kind == GuardError::Kind::System ? error.code : win32::kAccessDenied;
}

std::string guard_error_text(const GuardError& error)
{
    switch (error.kind) {
    case GuardError::Kind::Malformed: return "路径无效，已拒绝删除";
    case GuardError::Kind::Protected: return fmt::format("受保护的位置，已拒绝删除: {}", error.place);
    case GuardError::Kind::System: return describe_os_error(error.code);
    case GuardError::Kind::Mount: return mount_refusal_text(error.place);
    }
    return {};
}

std::string mount_refusal_text(std::string_view place)
{
    return fmt::format("此处挂载了另一个文件夹、磁盘或文件，已拒绝进入或更改: {}", place);
}

GuardedDelete GuardedDelete::for_this_machine()
{
    return GuardedDelete(std::make_shared<const ProtectedTable>(ProtectedTable::for_this_machine()));
}

std::expected<const platform::OpenFolder*, GuardError> GuardedDelete::open_folder(const RequestPath& request)
{
    std::string key(1, request.drive);
    for (std::size_t i = 0; i + 1 < request.names.size(); ++i) {
        key += '\\';
        key += platform::name_key(request.names[i]);
    }
    if (folder_ && key == folder_key_) return &*folder_;
    folder_.reset();
    folder_key_.clear();
    auto opened = open_request_folder(request, request.names.size() - 1, *table_);
    if (!opened) return std::unexpected(opened.error());
    folder_.emplace(std::move(*opened));
    folder_key_ = std::move(key);
    return &*folder_;
}

std::expected<GuardedEntry, GuardError> GuardedDelete::find(std::string_view text)
{
    auto request = split_request(text);
    if (!request) return std::unexpected(GuardError{GuardError::Kind::Malformed, 0, {}});
    // The request's own spelling first: what it names in text is never taken either.
    const std::string canonical = canonical_of(*request);
    if (auto place = table_->removal_hit(canonical)) return std::unexpected(GuardError{GuardError::Kind::Protected, 0, *place});
    if (request->names.empty()) return std::unexpected(GuardError{GuardError::Kind::Protected, 0, canonical});
    auto folder = open_folder(*request);
    if (!folder) return std::unexpected(folder.error());
    auto name = stored_entry_name(**folder, request->names.back());
    if (!name) return std::unexpected(system_error(name.error()));
    auto state = (*folder)->entry(*name);
    if (!state) return std::unexpected(system_error(state.error()));
    // The verdict that counts: on the names as stored of what the handles reached.
    std::string stored = platform::join_path((*folder)->final_path(), *name);
    if (auto place = table_->removal_hit(stored)) return std::unexpected(GuardError{GuardError::Kind::Protected, 0, *place});
    return GuardedEntry{std::move(stored), *folder, std::move(*name), *state};
}

std::expected<void, GuardError> GuardedDelete::remove_found(const GuardedEntry& entry) const
{
    if (entry.state.mounted) return std::unexpected(GuardError{GuardError::Kind::Mount, win32::kMountPointNotResolved, entry.canonical});
    auto removed = entry.state.kind == platform::EntryKind::Folder ? entry.folder->remove_child_tree(entry.name)
                                                                   : entry.folder->remove_entry(entry.name, entry.state);
    if (!removed) return std::unexpected(system_error(removed.error()));
    return {};
}

std::expected<void, GuardError> GuardedDelete::remove_path(std::string_view text, const StoredVerdict& refuses)
{
    auto entry = find(text);
    if (!entry) return std::unexpected(entry.error());
    if (refuses && refuses(entry->canonical)) return std::unexpected(GuardError{GuardError::Kind::Protected, 0, entry->canonical});
    return remove_found(*entry);
}

std::expected<void, GuardError> GuardedDelete::clear_read_only(GuardedEntry& entry) const
{
    if (entry.state.kind == platform::EntryKind::Link) return {};  // a link's target keeps its attributes
    if (entry.state.kind == platform::EntryKind::Folder) {
        if (auto opened = entry.folder->open_child(entry.name)) clear_read_only_inside(*opened);
        else return std::unexpected(system_error(opened.error()));
        return {};
    }
    if (auto cleared = entry.folder->clear_read_only(entry.name); !cleared) return std::unexpected(system_error(cleared.error()));
    entry.state.read_only = false;
    return {};
}

std::expected<void, GuardError> GuardedDelete::empty_folder(std::string_view text, const EmptyVisitor& visitor)
{
    auto request = split_request(text);
    if (!request) return std::unexpected(GuardError{GuardError::Kind::Malformed, 0, {}});
    if (auto place = table_->emptying_hit(canonical_of(*request)))
        return std::unexpected(GuardError{GuardError::Kind::Protected, 0, *place});
    auto folder = open_request_folder(*request, request->names.size(), *table_);
    if (!folder) return std::unexpected(folder.error());
    // Judged again on the names as stored of the folder the handles reached.
    if (auto place = table_->emptying_hit(folder->final_path()))
        return std::unexpected(GuardError{GuardError::Kind::Protected, 0, *place});
    empty_open_folder(*folder, std::string(text), visitor);
    return {};
}

namespace {

// The names of `path` below `own`, both as written: nothing when `path` is not `own` or below it.
std::optional<std::vector<std::string>> names_below(std::string_view own, std::string_view path)
{
    auto root = platform::parse_path(own);
    auto inside = platform::parse_path(path);
    if (root.prefix != inside.prefix || root.has_root != inside.has_root ||
        platform::name_key(platform::to_backslashes(root.prefix_text)) != platform::name_key(platform::to_backslashes(inside.prefix_text)) ||
        inside.components.size() < root.components.size())
        return std::nullopt;
    for (std::size_t i = 0; i < root.components.size(); ++i)
        if (platform::name_key(root.components[i]) != platform::name_key(inside.components[i])) return std::nullopt;
    std::vector<std::string> names(inside.components.begin() + static_cast<std::ptrdiff_t>(root.components.size()),
                                   inside.components.end());
    if (std::ranges::any_of(names, [](const std::string& name) { return name == ".."; })) return std::nullopt;
    return names;
}

std::expected<void, Win32Error> remove_entry_in(const platform::OpenFolder& folder, std::string_view file_name, OwnEntry what);

}  // namespace

std::expected<platform::OpenFolder, Win32Error> open_own_folder(std::string_view own, std::string_view folder,
                                                                MissingFolders missing)
{
    if (!names_below(own, folder)) return std::unexpected(win32::kInvalidName);
    // The chosen data folder the start did not find stays missing for the run, whatever appears
    // at its name since.
    if (data_dir::is_in_missing_data_dir(own)) return std::unexpected(win32::kPathNotFound);
    if (missing == MissingFolders::Create)
        if (auto made = platform::create_folders(own, platform::FolderAccess::OwnerOnly); !made)
            return std::unexpected(made.error());
    auto opened = platform::OpenFolder::open(own);
    if (!opened) return std::unexpected(opened.error() == win32::kFileNotFound ? win32::kPathNotFound : opened.error());
    return open_own_folder(*opened, folder, missing);
}

std::expected<platform::OpenFolder, Win32Error> open_own_folder(const platform::OpenFolder& own, std::string_view folder,
                                                                MissingFolders missing)
{
    auto names = names_below(own.path(), folder);
    if (!names) return std::unexpected(win32::kInvalidName);
    std::optional<platform::OpenFolder> current;
    for (const auto& name : *names) {
        const platform::OpenFolder& above = current ? *current : own;
        auto child = above.open_child(name);
        if (!child && child.error() == win32::kPathNotFound && missing == MissingFolders::Create) {
            // Made through the handle: a link put at the name meanwhile is a name taken (183),
            // and the open below refuses it.
            auto made = above.create_child_folder(name);
            if (!made && made.error() != win32::kAlreadyExists) return std::unexpected(made.error());
            child = made ? std::move(made) : above.open_child(name);
        }
        if (!child) return std::unexpected(child.error());
        current = std::move(*child);
    }
    if (!current) return own.duplicate();
    return std::move(*current);
}

std::expected<void, Win32Error> remove_own_entry(std::string_view own, std::string_view path, OwnEntry what)
{
    auto parent = platform::path_parent(path);
    if (!parent) return std::unexpected(win32::kInvalidName);
    auto folder = open_own_folder(own, *parent);
    if (!folder) return std::unexpected(folder.error());
    return remove_entry_in(*folder, platform::path_file_name(path), what);
}

std::expected<void, Win32Error> remove_own_entry(const platform::OpenFolder& own, std::string_view path, OwnEntry what)
{
    auto parent = platform::path_parent(path);
    if (!parent) return std::unexpected(win32::kInvalidName);
    auto folder = open_own_folder(own, *parent);
    if (!folder) return std::unexpected(folder.error());
    return remove_entry_in(*folder, platform::path_file_name(path), what);
}

std::expected<void, Win32Error> remove_own_entry(std::string_view path, OwnEntry what)
{
    auto parent = platform::path_parent(path);
    if (!parent) return std::unexpected(win32::kInvalidName);
    auto folder = platform::OpenFolder::open(*parent);
    if (!folder) return std::unexpected(folder.error() == win32::kFileNotFound ? win32::kPathNotFound : folder.error());
    return remove_entry_in(*folder, platform::path_file_name(path), what);
}

std::expected<void, Win32Error> remove_own_child(const platform::OpenFolder& folder, std::string_view name, OwnEntry what)
{
    return remove_entry_in(folder, name, what);
}

std::expected<void, Win32Error> write_own_file(const platform::OpenFolder& folder, std::string_view name, std::string_view bytes)
{
    auto written = folder.write_new_child(name, bytes);
    if (written || written.error() != win32::kFileExists) return written;
    // The exact spelling only: another entry differing in case is not this process's.
    auto state = folder.entry(name);
    // Taken by what no Windows entry is (a pipe, a socket): not a leftover of ours, and it stays.
    if (!state) return std::unexpected(state.error() == win32::kFileNotFound ? win32::kFileExists : state.error());
    if (auto removed = folder.remove_entry(name, *state); !removed) return removed;
    return folder.write_new_child(name, bytes);
}

std::expected<void, Win32Error> replace_own_file(const platform::OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes)
{
    static std::atomic<std::uint64_t> counter{0};
    const std::string staged = fmt::format(".{}.{}.{}.tmp", name, platform::current_process_id(), counter.fetch_add(1));
    if (auto written = write_own_file(folder, staged, bytes); !written) return written;
    auto renamed = folder.rename_child(staged, name, platform::ReplaceExisting::Yes);
    if (!renamed) (void)remove_entry_in(folder, staged, OwnEntry::File);
    return renamed;
}

namespace {

std::expected<void, Win32Error> remove_entry_in(const platform::OpenFolder& folder, std::string_view file_name, OwnEntry what)
{
    auto name = folder.stored_name(file_name);
    if (!name) return std::unexpected(name.error());
    auto state = folder.entry(*name);
    if (!state) return std::unexpected(state.error());
    using platform::EntryKind;
    switch (what) {
    case OwnEntry::File:
        return folder.remove_entry(*name, *state);
    case OwnEntry::EmptyFolder:
        if (state->kind == EntryKind::File) return std::unexpected(win32::kDirectory);
        if (state->kind == EntryKind::Link) return folder.remove_entry(*name, *state);
        return folder.remove_child_folder(*name);
    case OwnEntry::Tree:
        if (state->kind == EntryKind::Folder) return folder.remove_child_tree(*name);
        return folder.remove_entry(*name, *state);
    }
    return {};
}

}  // namespace

}  // namespace tolvaskern::cleaner
