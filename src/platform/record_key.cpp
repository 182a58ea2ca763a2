/*
 * Ties belief in a machine-wide registry key to its security descriptor. Creating a key gives it a
 * fixed descriptor and judges the one it had before, while opening a key changes nothing and hands
 * out a handle only once the same test, only_administrators_write, has passed. Both work in the
 * 64-bit view, so what one writes the other finds.
 */
#include "platform/record_key.h"

#include "support/os_error.h"

namespace tolvaskern::platform {
namespace {

// The key's own descriptor, not inherited from wherever it is made: Administrators own it, and
// they and SYSTEM alone write it; users may read it.
constexpr std::string_view kRecordKeySddl = "O:BAG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

}  // namespace

bool only_administrators_write(const SecurityDescriptor& descriptor)
{
    static constexpr std::string_view kKeepers[] = {sid::kAdministrators, sid::kLocalSystem};
    // A descriptor without an owner fails the test outright, whatever its entries say.
    return descriptor.owner && !others_may_change_key(descriptor, kKeepers, InheritOnly::Ignored);
}

std::expected<CreatedRecordKey, Win32Error> create_record_key(std::string_view path)
{
    auto key = create_key(Hive::LocalMachine, path, with_view(access::kKeyAllAccess, View::Bit64));
    if (!key) return std::unexpected(key.error());
    // Must be read before set_security() replaces it, or the test below would judge the new
    // descriptor instead of the one the key was found with.
    auto before = key->security();
    if (!before) return std::unexpected(before.error());
    // Parsed before anything is changed: a failure here leaves the key's descriptor and contents
    // as they were.
    const auto wanted = parse_sddl(kRecordKeySddl);
    if (!wanted) return std::unexpected(wanted.error());
    if (auto set = key->set_security(security_info::kAll, *wanted); !set) return std::unexpected(set.error());
    CreatedRecordKey created{std::move(*key), !only_administrators_write(*before)};
    if (created.cleared)
        if (auto emptied = created.key.delete_tree(""); !emptied) return std::unexpected(emptied.error());
    return created;
}

std::expected<std::optional<RegKey>, RecordKeyRefusal> open_record_key(std::string_view path, AccessMask access)
{
    auto key = open_key(Hive::LocalMachine, path, View::Bit64, access);
    // An absent key is an ordinary answer, kept apart from a refusal.
    if (!key && key.error() == win32::kFileNotFound) return std::nullopt;
    if (!key) return std::unexpected(RecordKeyRefusal{key.error()});
    auto descriptor = key->security();
    if (!descriptor) return std::unexpected(RecordKeyRefusal{descriptor.error()});
    // The descriptor comes from the opened handle, so the key judged is the key returned. Code 0
    // marks a refusal that is not a system error.
    if (!only_administrators_write(*descriptor)) return std::unexpected(RecordKeyRefusal{0, true});
    return std::optional<RegKey>(std::move(*key));
}

std::string describe_record_key_refusal(const RecordKeyRefusal& refusal)
{
    return refusal.others_may_write ? "该键可被管理员以外的账户修改，其中的记录不可信" : describe_os_error(refusal.code);
}

}  // namespace tolvaskern::platform
