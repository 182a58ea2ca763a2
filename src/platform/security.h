// Security of the simulated machine: the process token, security descriptors in SDDL form,
// and access checks made the way Windows makes them.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform {

using AccessMask = std::uint32_t;

namespace access {
inline constexpr AccessMask kDelete = 0x00010000;
inline constexpr AccessMask kReadControl = 0x00020000;
inline constexpr AccessMask kWriteDac = 0x00040000;
inline constexpr AccessMask kWriteOwner = 0x00080000;
inline constexpr AccessMask kSynchronize = 0x00100000;
inline constexpr AccessMask kMaximumAllowed = 0x02000000;
inline constexpr AccessMask kGenericAll = 0x10000000;
inline constexpr AccessMask kGenericExecute = 0x20000000;
inline constexpr AccessMask kGenericWrite = 0x40000000;
inline constexpr AccessMask kGenericRead = 0x80000000;

inline constexpr AccessMask kKeyQueryValue = 0x0001;
inline constexpr AccessMask kKeySetValue = 0x0002;
inline constexpr AccessMask kKeyCreateSubKey = 0x0004;
inline constexpr AccessMask kKeyEnumerateSubKeys = 0x0008;
inline constexpr AccessMask kKeyNotify = 0x0010;
inline constexpr AccessMask kKeyCreateLink = 0x0020;
inline constexpr AccessMask kKeyWow64_64Key = 0x0100;
inline constexpr AccessMask kKeyWow64_32Key = 0x0200;
inline constexpr AccessMask kKeyRead = 0x00020019;
inline constexpr AccessMask kKeyWrite = 0x00020006;
inline constexpr AccessMask kKeyExecute = 0x00020019;
inline constexpr AccessMask kKeyAllAccess = 0x000F003F;
}  // namespace access

//! Well-known SIDs used by the token and by default descriptors.
namespace sid {
inline constexpr std::string_view kEveryone = "S-1-1-0";
inline constexpr std::string_view kCreatorOwner = "S-1-3-0";
inline constexpr std::string_view kCreatorGroup = "S-1-3-1";
inline constexpr std::string_view kAuthenticatedUsers = "S-1-5-11";
inline constexpr std::string_view kRestrictedCode = "S-1-5-12";
inline constexpr std::string_view kLocalSystem = "S-1-5-18";
inline constexpr std::string_view kAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kUsers = "S-1-5-32-545";
//! TrustedInstaller's service SID: it owns much of the system and has no SDDL alias.
inline constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}  // namespace sid

//! Who the process runs as. Administrators count only when elevated, as under UAC;
//! `system` is the local system account (fixture loaders write with it).
struct Token {
    std::string user_sid;
    bool elevated = false;
    bool system = false;

    //! The SIDs an access check matches entries against.
    std::vector<std::string> group_sids() const;
    //! The SID that new objects get as owner: Administrators for an elevated token, as Windows does.
    std::string default_owner() const;
    static Token local_system();
};

//! True when the current process runs elevated: the profile's `elevated`, else euid 0.
bool is_process_elevated();
//! The current user's SID: the profile's `user_sid`, else "S-1-5-21-0-0-0-<uid>".
std::string current_user_sid();
//! The current process's token from the machine profile.
Token current_token();

enum class AceType { Allowed, Denied };

namespace ace_flags {
inline constexpr std::uint8_t kObjectInherit = 0x01;     // OI
inline constexpr std::uint8_t kContainerInherit = 0x02;  // CI
inline constexpr std::uint8_t kNoPropagate = 0x04;       // NP
inline constexpr std::uint8_t kInheritOnly = 0x08;       // IO
inline constexpr std::uint8_t kInherited = 0x10;         // ID
}  // namespace ace_flags

struct Ace {
    AceType type = AceType::Allowed;
    std::uint8_t flags = 0;
    AccessMask mask = 0;
    std::string sid;  //!< always in S-1-... form
    friend bool operator==(const Ace&, const Ace&) = default;
};

struct Acl {
    bool is_protected = false;       // "P"
    bool auto_inherited = false;     // "AI"
    bool auto_inherit_req = false;   // "AR"
    std::vector<Ace> entries;
    friend bool operator==(const Acl&, const Acl&) = default;
};

//! Owner, group and DACL; the SACL is never held. No DACL (`dacl` empty) grants everyone
//! everything, as a NULL DACL does on Windows.
struct SecurityDescriptor {
    std::optional<std::string> owner;
    std::optional<std::string> group;
    std::optional<Acl> dacl;
    friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

//! Which parts of a descriptor an operation reads or writes (OWNER/GROUP/DACL_SECURITY_INFORMATION).
namespace security_info {
inline constexpr std::uint32_t kOwner = 0x1;
inline constexpr std::uint32_t kGroup = 0x2;
inline constexpr std::uint32_t kDacl = 0x4;
inline constexpr std::uint32_t kAll = 0x7;
}  // namespace security_info

//! Parses SDDL revision 1 text (owner, group, DACL; a SACL section is refused).
//! Bad text fails with 87 (invalid parameter), the code Windows' conversion gives.
std::expected<SecurityDescriptor, Win32Error> parse_sddl(std::string_view text);
//! Formats as Windows does: SID aliases where one exists, rights as an alias (KA/KR/KW),
//! else as two-letter rights in ascending bit order ("DCLCSD"), else as lower-case hex.
std::string format_sddl(const SecurityDescriptor& descriptor);
std::string format_rights(AccessMask mask);
//! Parses a SID given as an alias ("WD") or in S-1-... form; nothing for anything else.
std::optional<std::string> parse_sid(std::string_view text);
std::string format_sid(std::string_view sid);

//! Maps generic rights to registry-key rights (GR→KEY_READ, GW→KEY_WRITE, GX→KEY_EXECUTE, GA→KEY_ALL_ACCESS).
AccessMask map_generic_key_rights(AccessMask mask);

//! Whether entries that apply only to subkeys made later count when judging a key's descriptor.
enum class InheritOnly { Counted, Ignored };

//! Whether an account outside `keepers` could change a key holding `descriptor`: an owner, where
//! the descriptor names one, outside them (an owner may always rewrite the access list), no
//! access list at all (everyone may do everything), or an allow entry for another account holding a right that writes values or
//! subkeys, deletes, or rewrites the access list or owner (generic rights as they map for keys).
bool others_may_change_key(const SecurityDescriptor& descriptor, std::span<const std::string_view> keepers,
                           InheritOnly inherit_only);

//! Merges one explicit entry into a DACL as SetEntriesInAcl does: an explicit entry of the same
//! type, trustee and flags absorbs the rights; otherwise deny entries go before every other entry,
//! allow entries after the explicit deny entries and before inherited ones.
void merge_explicit_entry(Acl& dacl, const Ace& entry);

//! Grants or refuses `desired` (generic rights mapped for keys) to `token`. Entries are read in
//! order; a matching deny entry refuses (binding administrators too); the owner implicitly holds
//! READ_CONTROL and WRITE_DAC. MAXIMUM_ALLOWED asks for whatever can be granted.
//! Answers the granted rights, or 5.
std::expected<AccessMask, Win32Error> access_check(const SecurityDescriptor& descriptor,
                                                   const Token& token, AccessMask desired);

//! The descriptor of a new key: owner from the token, group and container-inherited entries
//! from the parent, as Windows builds it.
SecurityDescriptor inherit_for_new_key(const SecurityDescriptor& parent, const Token& token);

}  // namespace tolvaskern::platform
