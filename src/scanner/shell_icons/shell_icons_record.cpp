/*
 * Keeps a node's SDDL as a string value under one HKEY_LOCAL_MACHINE key and reads it back. The
 * writer creates the key before setting the value, while the reader tells a node without a record
 * (an empty optional) from a record it could not read (an error). Both build the value name with
 * the same helper, so a changed name format would leave existing records unfound.
 */
#include "scanner/shell_icons/shell_icons_record.h"

#include "platform/record_key.h"
#include "platform/security.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>

namespace tolvaskern::scanner {
namespace {

constexpr std::string_view kTarget = "tolvaskern_lib::scanner::shell_icons";

// A user's node is named with the user's SID: the record key is the machine's, and the same
// CLSID may sit in every user's hive and in the machine's.
std::string value_name(const ShellIconTarget& target)
{
    // The comparison is exact, and any other hive text gets the machine form: view "64" gives
    // "64_<CLSID>", with no SID in front.
    if (target.hive == "HKCU")
        return fmt::format("{}_{}_{}", platform::current_user_sid(), target.registryView, target.clsid);
    return fmt::format("{}_{}", target.registryView, target.clsid);
}

}  // namespace

bool descriptors_from_record(platform::Hive hive)
{
    return hive == platform::Hive::LocalMachine || platform::is_process_elevated();
}

std::expected<void, std::string> record_node_descriptor(const ShellIconTarget& target, std::string_view sddl)
{
    const auto failed = [](Win32Error code) {
        return std::unexpected(fmt::format("记录外壳图标节点权限失败: {}", describe_os_error(code)));
    };
    auto created = platform::create_record_key(kShellIconRecordKey);
    if (!created) return failed(created.error());
    // Clearing is not a failure: the new value is still written, but nodes recorded earlier then
    // read as having no record.
    if (created->cleared)
        LOG_WARN(kTarget, "外壳图标权限记录键可被管理员以外的账户修改，已清空: HKEY_LOCAL_MACHINE\\{}", kShellIconRecordKey);
    if (auto written = created->key.set_string(value_name(target), sddl); !written) return failed(written.error());
    return {};
}

std::expected<std::optional<std::string>, std::string> recorded_node_descriptor(const ShellIconTarget& target)
{
    const auto refused = [](std::string_view why) {
        return std::unexpected(fmt::format("读取外壳图标权限记录失败 HKEY_LOCAL_MACHINE\\{}: {}", kShellIconRecordKey, why));
    };
    auto opened = platform::open_record_key(kShellIconRecordKey, platform::access::kKeyRead);
    if (!opened) return refused(platform::describe_record_key_refusal(opened.error()));
    // A missing key and, below, a missing value both mean nothing was recorded; other errors must
    // reach the caller as refusals.
    if (!*opened) return std::nullopt;
    auto sddl = (*opened)->read_string(value_name(target));
    if (!sddl && sddl.error() == win32::kFileNotFound) return std::nullopt;
    if (!sddl) return refused(describe_os_error(sddl.error()));
    return std::optional<std::string>(std::move(*sddl));
}

}  // namespace tolvaskern::scanner
