// The permanent delete of uninstall leftovers: whole folders, many at a time in parallel, each
// behind the leftover safety check (user whitelist, protected folders, drive and profile roots,
// program files unless allowed). A folder that resists has the protective attributes of its
// contents cleared and is removed again; if it still resists, its contents are scheduled for
// deletion at restart.
#pragma once
#include "scanner/leftovers/leftovers_whitelist.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvaskern::cleaner {

namespace leftover_safety {
struct Safe {};
struct FoundInRegistry {
    std::string matched_field;
    std::string matched_value;
};
struct ContainsExecutables {
    std::vector<std::string> files;  //!< at most 10, in walk order
};
struct InProtectedPath {
    std::string reason;
};
}  // namespace leftover_safety

//! The verdict on one folder. "Safe" travels as a string, the others as {"Variant": {fields}}.
using LeftoverSafety = std::variant<leftover_safety::Safe, leftover_safety::FoundInRegistry,
                                    leftover_safety::ContainsExecutables, leftover_safety::InProtectedPath>;
json to_json(const LeftoverSafety& safety);
bool is_safe(const LeftoverSafety& safety);

using LoadedWhitelist = std::expected<std::vector<scanner::LeftoverWhitelistEntry>, std::string>;

class ProtectedTable;

//! The leftover safety check; reads the folder only for the executable scan. Never fails.
LeftoverSafety check_leftover_path_safety(const LoadedWhitelist& whitelist, std::string_view path, bool allow_executables);
//! The same against a protected table the caller built once for its run.
LeftoverSafety check_leftover_path_safety(const LoadedWhitelist& whitelist, std::string_view path, bool allow_executables,
                                          const ProtectedTable& table);
//! The user's sentence for a verdict.
std::string safety_reason_text(const LeftoverSafety& safety);

struct PermanentDeleteEngine {
    LoadedWhitelist whitelist;
    bool schedule_on_reboot = true;
};

struct PermanentDeleteDetail {
    std::string path;  //!< as the request gave it
    bool success = false;
    std::uint32_t deleted_files = 0;
    std::uint64_t freed_size = 0;
    std::optional<std::string> failure_reason;  //!< none exactly when success
    bool marked_for_reboot = false;
    bool needs_manual_review = false;
    LeftoverSafety safety_check = leftover_safety::Safe{};
};
json to_json(const PermanentDeleteDetail& detail);

struct PermanentDeleteResult {
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t manual_review_count = 0;
    std::uint64_t reboot_pending_count = 0;
    std::uint64_t freed_size = 0;
    std::vector<PermanentDeleteDetail> details;  //!< in request order
    std::uint64_t duration_ms = 0;
};
json to_json(const PermanentDeleteResult& result);

//! Every folder on the shared pool, in parallel; details in request order.
PermanentDeleteResult permanent_delete_paths(const PermanentDeleteEngine& engine, const std::vector<std::string>& paths,
                                             bool allow_executables);

}  // namespace tolvaskern::cleaner
