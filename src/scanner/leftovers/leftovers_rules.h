// The name vocabulary of the uninstall-leftovers scan: folder-name patterns, the token rule,
// the two application lookups, emulator signatures, generic and vendor names, extensions,
// the known-folder table and the virtual-disk walk filter. Names are lower-cased by callers,
// except matches_known_folder, which lower-cases its own argument.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::scanner::leftovers {

bool is_reverse_domain_name(std::string_view name);
bool is_version_name(std::string_view name);
bool is_updater_name(std::string_view name);
bool is_cache_name(std::string_view name);

//! Runs of Unicode letters and digits longer than three bytes, not stop words, not all digits.
std::vector<std::string> name_tokens(std::string_view text);
bool is_stop_word(std::string_view word);

struct InstalledApp {
    std::string display_name;
    std::optional<std::string> install_location;
    std::vector<std::string> folder_names;
};

using TokenIndex = std::unordered_map<std::string, std::vector<std::size_t>>;
using HistoryTokens = std::unordered_map<std::string, std::string>;

std::optional<std::string> match_installed_app(const TokenIndex& index, const std::vector<InstalledApp>& apps,
                                               std::string_view name);
std::optional<std::string> match_history_app(const HistoryTokens& tokens, std::string_view name);

//! The emulator's display name when the name begins with one of its folder words.
std::optional<std::string_view> match_emulator(std::string_view name);
bool is_generic_folder_name(std::string_view name);
bool is_shared_vendor_folder(std::string_view name);
bool is_executable_extension(std::string_view extension);       //!< without the dot
bool is_virtual_disk_extension(std::string_view dot_extension);  //!< with the dot
bool is_uninstaller_file_name(std::string_view name);
bool should_descend_for_disks(std::string_view name, std::size_t depth);

enum class FolderMatchKind { Exact, Prefix, Wildcard };
struct FolderNameRule {
    FolderMatchKind kind = FolderMatchKind::Exact;
    std::string pattern;
};
std::vector<FolderNameRule> known_folder_names();
bool matches_known_folder(const std::vector<FolderNameRule>& rules, std::string_view name);

}  // namespace tolvaskern::scanner::leftovers
