#include "cleaner/rule_paths.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/safety_constants.h"
#include "support/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"

#include <algorithm>
#include <array>

namespace tolvaskern::cleaner {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_drive_root(std::string_view normalised) { return normalised.size() == 3; }

// Folders of a profile that hold the user's own data or the applications' settings.
constexpr std::array<std::string_view, 7> kProfileKeyFolders = {
    "appdata", "desktop", "documents", "downloads", "pictures", "music", "videos",
};
constexpr std::array<std::string_view, 3> kAppDataFolders = {"local", "locallow", "roaming"};

// The compare key of a place: normalised, then folded. Nothing for a place that is not a plain
// drive path (a known folder set to something odd is then simply not a place).
std::optional<std::string> place_key(std::string_view text)
{
    auto normalised = normalise_rule_path(text);
    if (!normalised) return std::nullopt;
    return platform::name_key(*normalised);
}

// `ancestor` is `path` or a folder above it (both keys).
bool is_same_or_above(std::string_view ancestor, std::string_view path)
{
    if (!path.starts_with(ancestor)) return false;
    return path.size() == ancestor.size() || ancestor.ends_with('\\') || path[ancestor.size()] == '\\';
}

// A key folder inside a profile: "AppData", "AppData\Local|LocalLow|Roaming", "Desktop", ...
bool is_profile_key_folder(const std::vector<std::string_view>& inside)
{
    if (inside.size() == 1) return std::ranges::find(kProfileKeyFolders, inside[0]) != kProfileKeyFolders.end();
    if (inside.size() == 2)
        return inside[0] == "appdata" && std::ranges::find(kAppDataFolders, inside[1]) != kAppDataFolders.end();
    return false;
}

}  // namespace

std::optional<std::string> normalise_rule_path(std::string_view text)
{
    std::string s(text);
    std::ranges::replace(s, '/', '\\');
    if (s.starts_with("\\\\?\\") || s.starts_with("\\\\.\\")) s.erase(0, 4);

    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (!(c == '\\' && !out.empty() && out.back() == '\\')) out.push_back(c);
    while (!out.empty() && out.back() == '\\' && !(out.size() == 3 && out[1] == ':')) out.pop_back();

    if (out.size() < 3 || !is_ascii_letter(out[0]) || out[1] != ':' || out[2] != '\\') return std::nullopt;
    if (out.find(':', 2) != std::string::npos) return std::nullopt;  // streams and other drive-like names
    if (out.find('\0') != std::string::npos) return std::nullopt;
    for (auto component : split_components(std::string_view(out).substr(3)))
        if (component == "." || component == "..") return std::nullopt;
    return out;
}

std::optional<RuleForms> rule_forms(std::string_view text)
{
    auto normalised = normalise_rule_path(text);
    if (!normalised) return std::nullopt;
    RuleForms forms{*normalised, *normalised};
    if (is_drive_root(forms.normalised)) return forms;

    using platform::FollowLinks;
    auto own = platform::file_metadata(forms.normalised, FollowLinks::No);
    std::optional<std::string> leads_to;
    if (own && !own->is_link()) {
        auto final = platform::final_path(forms.normalised);
        if (!final) return std::nullopt;
        leads_to = normalise_rule_path(*final);
    } else {
        auto parent = platform::path_parent(forms.normalised);
        if (!parent) return std::nullopt;
        if (!platform::file_metadata(*parent, FollowLinks::No)) return forms;  // nothing there to lead anywhere
        auto final = platform::final_path(*parent);
        if (!final) return std::nullopt;
        leads_to = normalise_rule_path(platform::join_path(*final, platform::path_file_name(forms.normalised)));
    }
    if (!leads_to) return std::nullopt;
    forms.resolved = std::move(*leads_to);
    return forms;
}

namespace {

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A last component that normalising leaves as it is: not empty, no separator, no ':' or NUL,
// not "." or "..".
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

}  // namespace

std::optional<FolderRules> FolderRules::of(const ProtectedPlaces& places, std::string_view normalised_folder)
{
    if (normalised_folder.size() <= 3 || !is_ascii(normalised_folder)) return std::nullopt;
    // An entry's folded text is the folder's, a separator and the folded name.
    std::string below = platform::name_key(normalised_folder) + "\\";
    for (std::string_view prefix : PROTECTED_PATH_PREFIXES)
        if (below.starts_with(prefix) || prefix.starts_with(below)) return std::nullopt;
    std::string_view folded(below.data(), below.size() - 1);
    if (!places.clears_entries_of(folded)) return std::nullopt;
    FolderRules rules;
    // A match ends in a separator, and the entry's only separator after the folder is the last.
    rules.windows_ = below.find("\\windows\\") != std::string::npos;
    return rules;
}

bool FolderRules::passes(std::string_view name) const
{
    if (name.empty() || name.size() > 64 || !is_ascii(name)) return false;
    const std::string key = platform::name_key(name);
    std::string_view folded = key;
    if (std::ranges::find(CRITICAL_FILE_NAMES, folded) != CRITICAL_FILE_NAMES.end()) return false;
    // A user key folder's suffix ends with the entry's own name.
    static constexpr auto kKeyFolderNames = [] {
        std::array<std::string_view, USER_KEY_FOLDER_SUFFIXES.size()> names{};
        for (std::size_t i = 0; i < names.size(); ++i)
            names[i] = USER_KEY_FOLDER_SUFFIXES[i].substr(USER_KEY_FOLDER_SUFFIXES[i].rfind('\\') + 1);
        return names;
    }();
    if (std::ranges::find(kKeyFolderNames, folded) != kKeyFolderNames.end()) return false;
    if (windows_) {
        auto dot = folded.rfind('.');
        if (dot != std::string_view::npos && dot != 0 &&
            std::ranges::find(WINDOWS_SYSTEM_FILE_EXTENSIONS, folded.substr(dot + 1)) != WINDOWS_SYSTEM_FILE_EXTENSIONS.end())
            return false;
    }
    return true;
}

bool FolderCursor::open_folder(std::string key)
{
    if (opened_ && key == key_) return folder_.has_value();
    folder_.reset();
    table_clears_ = false;
    resolved_key_.reset();
    rules_.reset();
    resolved_rules_.reset();
    raw_known_ = false;
    key_ = std::move(key);
    opened_ = true;
    // Opened from the drive root without passing a link: a path through a link takes the full
    // way, where the guarded deleter refuses it.
    auto folder = platform::OpenFolder::open_without_links(key_, table_ ? mount_crossing(*table_) : platform::MountCrossing());
    if (!folder) return false;
    folder_.emplace(std::move(*folder));
    if (folder_->final_path() != key_) resolved_key_ = normalise_rule_path(folder_->final_path());
    if (places_) {
        rules_ = FolderRules::of(*places_, key_);
        if (resolved_key_) resolved_rules_ = FolderRules::of(*places_, *resolved_key_);
    }
    if (table_) {
        // On the place Windows would open, as the table judges each path.
        auto clears = [&](const std::string& folder) {
            auto canonical = canonical_path(folder);
            return canonical && table_->clears_entries_of(*canonical);
        };
        table_clears_ = clears(key_) && (!resolved_key_ || clears(*resolved_key_));
    }
    return true;
}

const FolderEntryForms* FolderCursor::entry()
{
    const std::string& name = found_.name;
    auto state = folder_->entry(name);
    if (!state || state->kind == platform::EntryKind::Folder) return nullptr;
    // Where the path leads: the folder's real place and the entry's own name, as rule_forms()
    // finds it for a file (the whole path resolved) or a link (its parent resolved). A folder
    // that really is where its text says gives back the normalised text itself.
    const bool moved = folder_->final_path() != key_;
    if (moved) {
        auto leads_to = normalise_rule_path(platform::join_path(folder_->final_path(), name));
        if (!leads_to) return nullptr;
        found_.forms.resolved = std::move(*leads_to);
    } else {
        found_.forms.resolved.assign(found_.forms.normalised);
    }
    // A name with trailing dots or spaces is another name in canonical form: the table decides.
    found_.clean = rules_ && rules_->passes(name) && (!moved || (resolved_rules_ && resolved_rules_->passes(name))) &&
                   (!table_ || (table_clears_ && !name.empty() && name.back() != '.' && name.back() != ' '));
    found_.folder = &*folder_;
    found_.state = *state;
    return &found_;
}

const FolderEntryForms* FolderCursor::find(std::string_view text)
{
    // The same folder text as the last path and a plain name: the folder part normalises as it
    // did then, so only the name is new.
    auto cut = text.find_last_of("\\/");
    if (cut != std::string_view::npos && raw_known_ && opened_ && text.substr(0, cut) == raw_parent_) {
        auto raw_name = text.substr(cut + 1);
        if (is_plain_name(raw_name)) {
            if (!folder_) return nullptr;
            auto& normalised = found_.forms.normalised;
            normalised.assign(key_);
            if (!normalised.ends_with('\\')) normalised += '\\';
            normalised += raw_name;
            found_.name.assign(raw_name);
            return entry();
        }
    }

    auto normalised = normalise_rule_path(text);
    if (!normalised || is_drive_root(*normalised)) return nullptr;
    auto parent = platform::path_parent(*normalised);
    if (!parent) return nullptr;
    bool open = open_folder(std::move(*parent));
    std::string name = platform::path_file_name(*normalised);
    if (cut != std::string_view::npos && text.substr(cut + 1) == name && is_plain_name(name)) {
        raw_parent_ = std::string(text.substr(0, cut));
        raw_known_ = true;
    } else {
        raw_known_ = false;
    }
    if (!open) return nullptr;
    found_.forms.normalised.assign(*normalised);
    found_.name.assign(name);
    return entry();
}

ProtectedPlaces ProtectedPlaces::for_this_machine()
{
    using platform::KnownFolder;
    ProtectedPlaces places;
    auto add = [](std::vector<std::string>& list, std::string_view text) {
        if (auto key = place_key(text); key && std::ranges::find(list, *key) == list.end()) list.push_back(*key);
    };
    for (std::string_view prefix : PROTECTED_PATH_PREFIXES) add(places.places_, prefix);
    constexpr std::array kKnown = {
        KnownFolder::Documents, KnownFolder::Desktop, KnownFolder::Downloads, KnownFolder::Pictures,
        KnownFolder::Music, KnownFolder::Videos, KnownFolder::LocalAppData, KnownFolder::LocalAppDataLow,
        KnownFolder::RoamingAppData, KnownFolder::ProgramData, KnownFolder::ProgramFiles,
        KnownFolder::ProgramFilesX86, KnownFolder::Windows, KnownFolder::System, KnownFolder::Public,
    };
    for (auto folder : kKnown)
        if (auto path = platform::known_folder_path(folder)) add(places.places_, *path);

    if (auto profile = platform::known_folder_path(KnownFolder::Profile)) add(places.profile_roots_, *profile);
    if (auto profile = platform::get_env("USERPROFILE")) add(places.profile_roots_, *profile);
    add(places.profile_parents_, "C:\\Users");
    if (auto users = platform::known_folder_path(KnownFolder::UserProfiles)) add(places.profile_parents_, *users);
    return places;
}

std::optional<ContainedPlace> ProtectedPlaces::contained_in(std::string_view normalised) const
{
    using Kind = ContainedPlace::Kind;
    if (is_drive_root(normalised)) return ContainedPlace{Kind::DriveRoot, std::string(normalised)};
    std::string key = platform::name_key(normalised);

    for (const auto& parent : profile_parents_) {
        if (is_same_or_above(key, parent)) return ContainedPlace{Kind::Place, parent};
        if (!is_same_or_above(parent, key)) continue;
        auto inside = split_components(std::string_view(key).substr(parent.size() + 1));
        if (inside.size() == 1) return ContainedPlace{Kind::ProfileRoot, key};
        inside.erase(inside.begin());
        if (is_profile_key_folder(inside)) return ContainedPlace{Kind::Place, key};
    }
    for (const auto& root : profile_roots_) {
        if (key == root) return ContainedPlace{Kind::ProfileRoot, root};
        if (is_same_or_above(key, root)) return ContainedPlace{Kind::Place, root};
        if (is_same_or_above(root, key) && is_profile_key_folder(split_components(std::string_view(key).substr(root.size() + 1))))
            return ContainedPlace{Kind::Place, key};
    }
    // The place itself first, so that the answer names what was asked for when it is one.
    if (std::ranges::find(places_, key) != places_.end()) return ContainedPlace{Kind::Place, key};
    for (const auto& place : places_)
        if (is_same_or_above(key, place)) return ContainedPlace{Kind::Place, place};
    return std::nullopt;
}

bool ProtectedPlaces::clears_entries_of(std::string_view folded_folder) const
{
    // An entry "<folder>\\<name>" is a place, or contains one, only when the place lies below
    // the folder.
    std::string below = std::string(folded_folder) + "\\";
    for (const auto* list : {&places_, &profile_roots_, &profile_parents_})
        for (const auto& place : *list)
            if (place.starts_with(below)) return false;
    // A profile or profile folder at a drive root: counted below as no other is.
    for (const auto* list : {&profile_roots_, &profile_parents_})
        for (const auto& place : *list)
            if (place.ends_with('\\')) return false;
    // Inside a folder that holds profiles, an entry is a profile root when it is one component
    // down, and a key folder of a profile when it is two or three down.
    for (const auto& parent : profile_parents_)
        if (is_same_or_above(parent, folded_folder) &&
            (parent.size() == folded_folder.size() || split_components(folded_folder.substr(parent.size() + 1)).size() <= 2))
            return false;
    // Inside a profile, an entry is a key folder when it is one or two components down.
    for (const auto& root : profile_roots_)
        if (is_same_or_above(root, folded_folder) &&
            (root.size() == folded_folder.size() || split_components(folded_folder.substr(root.size() + 1)).size() <= 1))
            return false;
    return true;
}

std::vector<std::string_view> split_components(std::string_view rest)
{
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        auto cut = rest.find('\\');
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

bool in_cleanup_scope(const RuleForms& forms)
{
    return is_in_cleanup_scope(forms.normalised) &&
           (forms.resolved == forms.normalised || is_in_cleanup_scope(forms.resolved));
}

std::optional<ContainedPlace> contained_place(const ProtectedPlaces& places, const RuleForms& forms)
{
    if (auto hit = places.contained_in(forms.normalised)) return hit;
    if (forms.resolved != forms.normalised) return places.contained_in(forms.resolved);
    return std::nullopt;
}

}  // namespace tolvaskern::cleaner
