#include "cleaner/rule_paths.h"

#include "cleaner/safety_constants.h"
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
    return fold_path_text(*normalised);
}

// `ancestor` is `path` or a folder above it (both keys).
bool is_same_or_above(std::string_view ancestor, std::string_view path)
{
    if (!path.starts_with(ancestor)) return false;
    return path.size() == ancestor.size() || ancestor.ends_with('\\') || path[ancestor.size()] == '\\';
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

std::optional<FolderEntryForms> FolderCursor::find(std::string_view text)
{
    auto normalised = normalise_rule_path(text);
    if (!normalised || is_drive_root(*normalised)) return std::nullopt;
    auto parent = platform::path_parent(*normalised);
    if (!parent) return std::nullopt;
    if (!opened_ || key_ != *parent) {
        folder_.reset();
        key_ = *parent;
        opened_ = true;
        if (auto folder = platform::OpenFolder::open(key_)) folder_.emplace(std::move(*folder));
    }
    if (!folder_) return std::nullopt;
    std::string name = platform::path_file_name(*normalised);
    auto state = folder_->entry(name);
    if (!state || state->kind == platform::EntryKind::Folder) return std::nullopt;
    // Where the path leads: the folder's real place and the entry's own name, as rule_forms()
    // finds it for a file (the whole path resolved) or a link (its parent resolved). A folder
    // that really is where its text says gives back the normalised text itself.
    if (folder_->final_path() == key_) {
        std::string resolved = *normalised;
        return FolderEntryForms{&*folder_, std::move(name), *state, RuleForms{std::move(*normalised), std::move(resolved)}};
    }
    auto resolved = normalise_rule_path(platform::join_path(folder_->final_path(), name));
    if (!resolved) return std::nullopt;
    return FolderEntryForms{&*folder_, std::move(name), *state, RuleForms{std::move(*normalised), std::move(*resolved)}};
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
    std::string key = fold_path_text(normalised);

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

std::optional<ContainedPlace> contained_place(const ProtectedPlaces& places, const RuleForms& forms)
{
    if (auto hit = places.contained_in(forms.normalised)) return hit;
    if (forms.resolved != forms.normalised) return places.contained_in(forms.resolved);
    return std::nullopt;
}

}  // namespace tolvaskern::cleaner
