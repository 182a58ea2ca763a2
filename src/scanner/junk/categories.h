// The eighteen junk categories: their wire names, display texts and risk levels, the path
// templates the quick scan starts from, the file-name patterns it keeps, and the expansion of
// templates into existing paths.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {
class ProtectedTable;
}

namespace tolvaskern::scanner {

//! Stored as its index; travels in JSON as the member name. Every list of all categories is
//! in this order.
enum class CleanupCategory : std::uint8_t {
    WindowsTemp,
    SystemCache,
    BrowserCache,
    RecycleBin,
    WindowsUpdate,
    DeliveryOptimization,
    WindowsDefenderCache,
    ThumbnailCache,
    LogFiles,
    MemoryDump,
    OldWindowsInstallation,
    AppCache,
    ThirdPartyAppCache,
    FontCache,
    WindowsErrorReports,
    InstallerTemp,
    ClipboardCache,
    ShaderCache,
};

inline constexpr std::size_t kCategoryCount = 18;

//! All categories in enumeration order.
const std::array<CleanupCategory, kCategoryCount>& all_categories();

//! "WindowsTemp", "BrowserCache", ...: the JSON text of the member.
std::string_view category_member_name(CleanupCategory category);
//! The member whose JSON text is `name` (exact).
std::optional<CleanupCategory> category_from_member_name(std::string_view name);
//! The category's identity towards the user: requests name categories by it.
std::string_view category_display_name(CleanupCategory category);
std::string_view category_description(CleanupCategory category);
//! 1 to 3; the interface preselects categories of level 2 or lower.
std::uint8_t category_risk_level(CleanupCategory category);
//! Only the folders a Windows upgrade leaves behind are managed by Windows itself.
bool is_system_managed(CleanupCategory category);
//! The first category whose display name equals `name` byte for byte (no trimming, no folding).
std::optional<CleanupCategory> category_from_display_name(std::string_view name);

//! Where one category's junk lies. The machine's folders come from the machine (the known
//! folders); only the user's own folders come from the user's variables, and each folder those
//! lead to is taken only as cleaner::judge_user_folder() lets it.
struct ScanPathTemplate {
    enum class Kind {
        Absolute,     //!< `source` is a full path
        Env,          //!< the user's variable `source`, with `subpath` appended as components
        EnvGlob,      //!< the user's variable `source` joined with `subpath`, which may hold `*`
        SystemDrive,  //!< the root of the drive Windows is on, with `subpath` appended
        Machine,      //!< the machine's known folder named `source` ("Windows"), with `subpath` appended
        MachineGlob,  //!< the machine's known folder named `source` joined with `subpath`, which may hold `*`
    };
    Kind kind = Kind::Env;
    std::string source;
    std::optional<std::string> subpath;
};

//! The category's templates in table order. RecycleBin answers one "X:\$Recycle.Bin" per
//! drive whose root exists; the quick scan hands that category to the recycle-bin scan instead.
std::vector<ScanPathTemplate> category_scan_paths(CleanupCategory category);
//! The file-name patterns; "*" alone accepts every file.
std::vector<std::string_view> category_glob_patterns(CleanupCategory category);

//! The existing paths a template stands for, possibly none; never fails. A folder a variable
//! leads to is judged on `table` (this machine's, made for the call, when none is given).
std::vector<std::string> expand_scan_paths(const ScanPathTemplate& path_template,
                                           const cleaner::ProtectedTable* table = nullptr);
//! A single-path template (every kind but the globs) resolved, judged and tested for existence.
std::optional<std::string> resolve_scan_path(const ScanPathTemplate& path_template,
                                             const cleaner::ProtectedTable* table = nullptr);

//! A TEMP or TMP that names no temporary folder of its own; one for both when they name one.
struct RefusedTempFolder {
    std::vector<std::string> variables;  //!< "TEMP", "TMP", in that order
    std::string path;                    //!< as the first variable spells it
    std::string reason;                  //!< temporary_refusal_code()
};
//! The user's TEMP and TMP that the temporary category leaves out, each logged once as a warning.
std::vector<RefusedTempFolder> refused_temp_folders(const cleaner::ProtectedTable& table);

//! The file-pattern test: full Unicode lower-casing on both sides, `*` the only wildcard.
bool matches_name_pattern(std::string_view file_name, std::string_view pattern);

}  // namespace tolvaskern::scanner
