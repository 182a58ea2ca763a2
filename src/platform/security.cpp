/*
 * Converts security descriptors between SDDL text and structures, and decides from them what a
 * token may do to a registry key. Parsing works inwards from sections to entries to rights and
 * SIDs, and formatting writes the same pieces back. SIDs are held in their long "S-1-..." form, so
 * comparing them is plain string comparison. Generic rights may stay in stored entries and are
 * mapped to key rights when access is judged. A new key's descriptor is built from its parent's,
 * and entry order matters throughout because access_check() lets the earlier entry decide each
 * right.
 */
#include "platform/security.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace tolvaskern::platform {
namespace {

// Read in both directions: parse_sid() looks up the alias, format_sid() the SID. Some aliases,
// such as "WD" and "RC", also occur as right names, so the field a pair of letters stands in
// decides which table applies.
struct SidAlias {
    std::string_view alias;
    std::string_view sid;
};

// The aliases Windows writes in place of well-known SIDs.
constexpr std::array kSidAliases = {
    SidAlias{"WD", "S-1-1-0"},       SidAlias{"CO", "S-1-3-0"},       SidAlias{"CG", "S-1-3-1"},
    SidAlias{"OW", "S-1-3-4"},       SidAlias{"NU", "S-1-5-2"},       SidAlias{"IU", "S-1-5-4"},
    SidAlias{"SU", "S-1-5-6"},       SidAlias{"AN", "S-1-5-7"},       SidAlias{"ED", "S-1-5-9"},
    SidAlias{"PS", "S-1-5-10"},      SidAlias{"AU", "S-1-5-11"},      SidAlias{"RC", "S-1-5-12"},
    SidAlias{"SY", "S-1-5-18"},      SidAlias{"LS", "S-1-5-19"},      SidAlias{"NS", "S-1-5-20"},
    SidAlias{"WR", "S-1-5-33"},      SidAlias{"BA", "S-1-5-32-544"},  SidAlias{"BU", "S-1-5-32-545"},
    SidAlias{"BG", "S-1-5-32-546"},  SidAlias{"PU", "S-1-5-32-547"},  SidAlias{"AO", "S-1-5-32-548"},
    SidAlias{"SO", "S-1-5-32-549"},  SidAlias{"PO", "S-1-5-32-550"},  SidAlias{"BO", "S-1-5-32-551"},
    SidAlias{"RU", "S-1-5-32-554"},  SidAlias{"RD", "S-1-5-32-555"},  SidAlias{"NO", "S-1-5-32-556"},
    SidAlias{"AC", "S-1-15-2-1"},    SidAlias{"LW", "S-1-16-4096"},   SidAlias{"ME", "S-1-16-8192"},
    SidAlias{"HI", "S-1-16-12288"},  SidAlias{"SI", "S-1-16-16384"},
};

// Serves both tables below. A mask in the first is one bit and can be combined with others; a mask
// in the second is a complete set that formatting uses only on an exact match.
struct Right {
    std::string_view name;
    AccessMask mask;
};

// Single-bit rights in ascending bit order: the order Windows writes them in.
constexpr std::array kBitRights = {
    Right{"CC", 0x1},        Right{"DC", 0x2},        Right{"LC", 0x4},        Right{"SW", 0x8},
    Right{"RP", 0x10},       Right{"WP", 0x20},       Right{"DT", 0x40},       Right{"LO", 0x80},
    Right{"CR", 0x100},      Right{"SD", 0x10000},    Right{"RC", 0x20000},    Right{"WD", 0x40000},
    Right{"WO", 0x80000},    Right{"GA", 0x10000000}, Right{"GX", 0x20000000}, Right{"GW", 0x40000000},
    Right{"GR", 0x80000000},
};

// Whole-mask aliases, tried before the bits when formatting (KX equals KR, so KR wins).
constexpr std::array kMaskAliases = {
    Right{"KA", access::kKeyAllAccess}, Right{"KR", access::kKeyRead}, Right{"KW", access::kKeyWrite},
    Right{"KX", access::kKeyExecute},   Right{"FA", 0x1F01FF},         Right{"FR", 0x120089},
    Right{"FW", 0x120116},              Right{"FX", 0x1200A0},
};

struct FlagName {
    std::string_view name;
    std::uint8_t flag;
};

// Written in this order: "OICIIO", "CIID".
constexpr std::array kAceFlags = {
    FlagName{"OI", ace_flags::kObjectInherit}, FlagName{"CI", ace_flags::kContainerInherit},
    FlagName{"NP", ace_flags::kNoPropagate},   FlagName{"IO", ace_flags::kInheritOnly},
    FlagName{"ID", ace_flags::kInherited},
};

// Each parse failure in parse_sddl() is reported with this one code; the helpers below only say
// that the text was bad.
constexpr Win32Error kBadText = win32::kInvalidParameter;

bool is_sid_text(std::string_view text)
{
    // S-1-<authority>(-<sub-authority>)*, every piece decimal.
    if (!text.starts_with("S-1-") && !text.starts_with("s-1-")) return false;
    std::string_view rest = text.substr(4);
    if (rest.empty()) return false;
    std::size_t pieces = 0;
    while (true) {
        auto dash = rest.find('-');
        auto piece = rest.substr(0, dash);
        // An empty piece catches doubled and trailing dashes, as in "S-1-5-" or "S-1-5--18".
        if (piece.empty() || piece.size() > 15 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++pieces;
        if (dash == std::string_view::npos) break;
        rest = rest.substr(dash + 1);
    }
    // The authority is counted as a piece too, so at most 15 sub-authorities may follow it.
    return pieces <= 16;
}

// Accepts the three spellings of a mask: hexadecimal, decimal, or two-letter names run together.
// Empty text is valid and gives a mask of 0, while one unknown name rejects the whole field.
std::optional<AccessMask> parse_rights(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X")) {
        std::uint64_t value = 0;
        auto digits = text.substr(2);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // The whole field must be digits, so "0x1G" fails although from_chars reads the 1. The
        // value is parsed in 64 bits so that 0x100000000 is seen as too large instead of being cut
        // to 0.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            value > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<AccessMask>(value);
    }
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
        if (error != std::errc{} || end != text.data() + text.size() || value > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<AccessMask>(value);
    }
    if (text.size() % 2 != 0) return std::nullopt;
    AccessMask mask = 0;
    // Names are taken in pairs and OR-ed, so order and repeats do not matter: "RCSD" gives 0x20000
    // | 0x10000 = 0x30000. A set name such as "KR" may stand among single bits.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto name = text.substr(i, 2);
        bool found = false;
        for (const auto& right : kBitRights)
            if (right.name == name) { mask |= right.mask; found = true; }
        for (const auto& right : kMaskAliases)
            if (!found && right.name == name) { mask |= right.mask; found = true; }
        if (!found) return std::nullopt;
    }
    return mask;
}

std::optional<Ace> parse_ace(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (true) {
        auto semicolon = text.find(';');
        fields.push_back(text.substr(0, semicolon));
        if (semicolon == std::string_view::npos) break;
        text = text.substr(semicolon + 1);
    }
    // An entry is type;flags;rights;object;inherited object;SID. Empty fields count, so
    // "A;CI;KA;;;BA" splits into six.
    if (fields.size() != 6) return std::nullopt;
    Ace ace;
    if (fields[0] == "A") ace.type = AceType::Allowed;
    else if (fields[0] == "D") ace.type = AceType::Denied;
    else return std::nullopt;  // Object and audit entries belong to other objects than keys.
    auto flags = fields[1];
    if (flags.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < flags.size(); i += 2) {
        auto it = std::find_if(kAceFlags.begin(), kAceFlags.end(),
                               [&](const FlagName& f) { return f.name == flags.substr(i, 2); });
        if (it == kAceFlags.end()) return std::nullopt;
        ace.flags |= it->flag;
    }
    auto mask = parse_rights(fields[2]);
    if (!mask) return std::nullopt;
    ace.mask = *mask;
    // The two object fields must be present but empty, because the Ace built here has nowhere to
    // keep them.
    if (!fields[3].empty() || !fields[4].empty()) return std::nullopt;
    auto sid = parse_sid(fields[5]);
    if (!sid) return std::nullopt;
    ace.sid = *sid;
    return ace;
}

// Reads the flags before the first parenthesis, then the entries in their written order. An empty
// body gives an ACL with no entries, which grants nothing through entries; that is the opposite of
// a missing DACL, which access_check() treats as no restriction.
std::optional<Acl> parse_dacl(std::string_view text)
{
    Acl acl;
    if (text == "NO_ACCESS_CONTROL") return std::nullopt;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '(') {
        // The flags have no separator and may come in any order: "PAI" is read as P and then AI.
        if (text.substr(i).starts_with("AI")) { acl.auto_inherited = true; i += 2; }
        else if (text.substr(i).starts_with("AR")) { acl.auto_inherit_req = true; i += 2; }
        else if (text[i] == 'P') { acl.is_protected = true; i += 1; }
        else return std::nullopt;
    }
    while (i < text.size()) {
        // Entries must follow each other directly; a space or other character between them rejects
        // the DACL.
        if (text[i] != '(') return std::nullopt;
        auto close = text.find(')', i);
        if (close == std::string_view::npos) return std::nullopt;
        auto ace = parse_ace(text.substr(i + 1, close - i - 1));
        if (!ace) return std::nullopt;
        acl.entries.push_back(std::move(*ace));
        i = close + 1;
    }
    return acl;
}

// Finds where the next section ("O:", "G:", "D:", "S:") starts at or after `from`.
std::size_t next_section(std::string_view text, std::size_t from)
{
    // A section has no end mark, so the next tag and its colon close it. In "O:SYG:BA" the search
    // from 2 stops at 4, leaving "SY" as the owner. With no further tag the section runs to the
    // end of the text.
    for (std::size_t i = from; i + 1 < text.size(); ++i) {
        if (text[i + 1] != ':') continue;
        char c = text[i];
        if (c == 'O' || c == 'G' || c == 'D' || c == 'S') return i;
    }
    return text.size();
}

// The generic mapping of registry keys.
AccessMask key_generic(AccessMask mask)
{
    return map_generic_key_rights(mask);
}

std::string sid_or_substitute(const std::string& sid, const SecurityDescriptor& parent, const Token& token,
                              const std::string& owner)
{
    // The creator SIDs are placeholders that match no real token, so an entry meant to take effect
    // on the new key needs an actual SID. A parent without a group falls back to SYSTEM, the same
    // choice inherit_for_new_key() makes for the child's group.
    if (sid == sid::kCreatorOwner) return owner;
    if (sid == sid::kCreatorGroup) return parent.group.value_or(std::string(sid::kLocalSystem));
    (void)token;
    return sid;
}

}  // namespace

// The SIDs that access_check() matches entries against. Administrators is present only for an
// elevated or system token, so without elevation an entry for that group neither grants nor
// denies. A SID may appear twice for the system token, which does no harm to a membership test.
std::vector<std::string> Token::group_sids() const
{
    std::vector<std::string> sids = {std::string(sid::kEveryone), std::string(sid::kAuthenticatedUsers),
                                     std::string(sid::kUsers)};
    if (!user_sid.empty()) sids.push_back(user_sid);
    if (elevated || system) sids.emplace_back(sid::kAdministrators);
    if (system) sids.emplace_back(sid::kLocalSystem);
    return sids;
}

std::string Token::default_owner() const
{
    // Tested before elevation because local_system() sets both flags, and its keys must belong to
    // SYSTEM, not Administrators.
    if (system) return std::string(sid::kLocalSystem);
    if (elevated) return std::string(sid::kAdministrators);
    return user_sid;
}

Token Token::local_system()
{
    return Token{std::string(sid::kLocalSystem), true, true};
}

std::optional<std::string> parse_sid(std::string_view text)
{
    // Aliases must match in upper case exactly; the long form also takes a lower-case "s".
    for (const auto& alias : kSidAliases)
        if (alias.alias == text) return std::string(alias.sid);
    if (!is_sid_text(text)) return std::nullopt;
    std::string sid(text);
    // Brings "s-1-5-18" to the stored spelling, since later SID comparisons are case-sensitive.
    sid[0] = 'S';
    return sid;
}

std::string format_sid(std::string_view sid)
{
    for (const auto& alias : kSidAliases)
        if (alias.sid == sid) return std::string(alias.alias);
    return std::string(sid);
}

// Picks the shortest faithful spelling: a set name on an exact match, then single-bit names, then
// hexadecimal. 0x30000 becomes "SDRC", and parse_rights() reads each of these forms back to the
// same mask.
std::string format_rights(AccessMask mask)
{
    for (const auto& alias : kMaskAliases)
        if (alias.mask == mask) return std::string(alias.name);
    std::string text;
    AccessMask covered = 0;
    for (const auto& right : kBitRights)
        if (mask & right.mask) { text += right.name; covered |= right.mask; }
    // One bit without a name sends the whole mask to hexadecimal, so that no right is lost from
    // the text. A mask of 0 is written "0x0" because an empty name list would not show it.
    if (covered != mask || mask == 0) return fmt::format("0x{:x}", mask);
    return text;
}

std::expected<SecurityDescriptor, Win32Error> parse_sddl(std::string_view text)
{
    SecurityDescriptor descriptor;
    std::size_t i = 0;
    bool seen[4] = {};
    while (i < text.size()) {
        if (i + 1 >= text.size() || text[i + 1] != ':') return std::unexpected(kBadText);
        char tag = text[i];
        // The search starts after this section's own tag and colon; starting at `i` would find the
        // same section again and yield no progress.
        auto end = next_section(text, i + 2);
        auto body = text.substr(i + 2, end - i - 2);
        int slot = tag == 'O' ? 0 : tag == 'G' ? 1 : tag == 'D' ? 2 : 3;
        if (seen[slot] || tag == 'S') return std::unexpected(kBadText);
        seen[slot] = true;
        if (tag == 'O' || tag == 'G') {
            auto sid = parse_sid(body);
            if (!sid) return std::unexpected(kBadText);
            (tag == 'O' ? descriptor.owner : descriptor.group) = *sid;
        } else {
            // Handled before parse_dacl(), whose empty result can then only mean malformed text.
            // The reset leaves the descriptor without a DACL, which is different from a DACL with
            // no entries.
            if (body == "NO_ACCESS_CONTROL") {
                descriptor.dacl.reset();
            } else {
                auto dacl = parse_dacl(body);
                if (!dacl) return std::unexpected(kBadText);
                descriptor.dacl = std::move(*dacl);
            }
        }
        i = end;
    }
    return descriptor;
}

std::string format_sddl(const SecurityDescriptor& descriptor)
{
    std::string text;
    if (descriptor.owner) text += "O:" + format_sid(*descriptor.owner);
    if (descriptor.group) text += "G:" + format_sid(*descriptor.group);
    // A missing DACL is spelled out, since a bare "D:" would be read back as an empty list and
    // turn full access into none.
    if (!descriptor.dacl) {
        text += "D:NO_ACCESS_CONTROL";
        return text;
    }
    const Acl& dacl = *descriptor.dacl;
    text += "D:";
    if (dacl.is_protected) text += "P";
    if (dacl.auto_inherit_req) text += "AR";
    if (dacl.auto_inherited) text += "AI";
    for (const auto& ace : dacl.entries) {
        text += '(';
        text += ace.type == AceType::Allowed ? "A" : "D";
        text += ';';
        for (const auto& flag : kAceFlags)
            if (ace.flags & flag.flag) text += flag.name;
        text += ';';
        text += format_rights(ace.mask);
        // Leaves the two object fields empty and so completes the six fields parse_ace() requires,
        // as in "(A;CI;KA;;;BA)".
        text += ";;;";
        text += format_sid(ace.sid);
        text += ')';
    }
    return text;
}

AccessMask map_generic_key_rights(AccessMask mask)
{
    // The generic bits are removed first and then replaced by the key rights they stand for;
    // specific rights in the same mask are kept. A mask without generic bits comes back unchanged,
    // so mapping twice is harmless.
    AccessMask mapped = mask & ~(access::kGenericAll | access::kGenericRead | access::kGenericWrite |
                                 access::kGenericExecute);
    if (mask & access::kGenericRead) mapped |= access::kKeyRead;
    if (mask & access::kGenericWrite) mapped |= access::kKeyWrite;
    if (mask & access::kGenericExecute) mapped |= access::kKeyExecute;
    if (mask & access::kGenericAll) mapped |= access::kKeyAllAccess;
    return mapped;
}

// Answers whether anyone outside `keepers` could alter the key, judged by the descriptor alone
// without a token. Deny entries are not weighed: an allow entry for an outsider counts even where
// an earlier deny would cancel it.
bool others_may_change_key(const SecurityDescriptor& descriptor, std::span<const std::string_view> keepers,
                           InheritOnly inherit_only)
{
    // Any one of these rights is enough. The last two matter because whoever can rewrite the DACL
    // or take ownership can give themselves the others.
    constexpr AccessMask kChanges = access::kKeySetValue | access::kKeyCreateSubKey | access::kKeyCreateLink |
                                    access::kDelete | access::kWriteDac | access::kWriteOwner;
    const auto keeper = [&](std::string_view sid) { return std::ranges::find(keepers, sid) != keepers.end(); };
    // An owner outside the keepers is enough by itself, because access_check() gives owners
    // WRITE_DAC whatever the entries say. A missing DACL restricts nobody. An absent owner is not
    // counted.
    if ((descriptor.owner && !keeper(*descriptor.owner)) || !descriptor.dacl) return true;
    return std::ranges::any_of(descriptor.dacl->entries, [&](const Ace& entry) {
        // An inherit-only entry does not act on this key, only on keys created below it, so the
        // caller chooses whether it matters.
        if (inherit_only == InheritOnly::Ignored && (entry.flags & ace_flags::kInheritOnly)) return false;
        return entry.type == AceType::Allowed && !keeper(entry.sid) && (map_generic_key_rights(entry.mask) & kChanges);
    });
}

// Adds an explicit entry while keeping explicit denies first, explicit allows next and inherited
// entries last, provided the list already has that order.
void merge_explicit_entry(Acl& dacl, const Ace& entry)
{
    auto& entries = dacl.entries;
    for (auto& existing : entries) {
        // The flags must be equal too: widening an entry that reaches child keys with rights meant
        // for this key alone would pass those rights down. Inherited entries are left as they are,
        // and the new right gets an explicit entry of its own.
        if (!(existing.flags & ace_flags::kInherited) && existing.type == entry.type &&
            existing.sid == entry.sid && existing.flags == entry.flags) {
            existing.mask |= entry.mask;
            return;
        }
    }
    // A deny entry stays at this position, the front, ahead of any allow it has to override.
    auto position = entries.begin();
    if (entry.type == AceType::Allowed) {
        // After the explicit deny entries, before everything inherited.
        position = std::find_if(entries.begin(), entries.end(), [](const Ace& ace) {
            // With D1, A1 and an inherited entry in the list, a new allow lands between D1 and A1.
            // If neither kind is found, it is appended after the denies.
            return (ace.flags & ace_flags::kInherited) || ace.type == AceType::Allowed;
        });
    }
    entries.insert(position, entry);
}

// Returns the rights to record on the opened handle, or access denied if even one requested right
// is missing. A request for specific rights yields just those, not everything the token could have
// had.
std::expected<AccessMask, Win32Error> access_check(const SecurityDescriptor& descriptor,
                                                   const Token& token, AccessMask desired)
{
    // The view flags choose a registry view; they are not rights.
    desired &= ~(access::kKeyWow64_32Key | access::kKeyWow64_64Key);
    // The maximum-allowed bit is a request, not a right, so it is taken out before the mask is
    // compared with what the entries grant.
    bool maximum = desired & access::kMaximumAllowed;
    desired = key_generic(desired & ~access::kMaximumAllowed);
    constexpr AccessMask kEverything = access::kKeyAllAccess | access::kWriteDac | access::kWriteOwner |
                                       access::kSynchronize;
    // Without a DACL there is nothing to check against: the caller gets what it asked for, or the
    // full set when asking for the maximum.
    if (!descriptor.dacl) return maximum ? (kEverything | desired) : desired;

    auto sids = token.group_sids();
    auto holds = [&](const std::string& sid) { return std::find(sids.begin(), sids.end(), sid) != sids.end(); };
    AccessMask granted = 0;
    AccessMask denied = 0;
    // Done before the entries are read, so no deny entry can take these two rights away and an
    // owner can always repair the DACL.
    if (descriptor.owner && holds(*descriptor.owner))
        granted |= access::kReadControl | access::kWriteDac;
    for (const auto& ace : descriptor.dacl->entries) {
        if ((ace.flags & ace_flags::kInheritOnly) || !holds(ace.sid)) continue;
        AccessMask mask = key_generic(ace.mask);
        // The first entry to mention a right settles it. Deny SET_VALUE followed by allow
        // KEY_ALL_ACCESS grants all but SET_VALUE; in the reverse order the deny comes too late to
        // remove anything.
        if (ace.type == AceType::Denied) denied |= mask & ~granted;
        else granted |= mask & ~denied;
    }
    if (desired & ~granted) return std::unexpected(win32::kAccessDenied);
    if (maximum) {
        // A maximum request has no specific right that could fail above, so a token granted
        // nothing at all is turned away here.
        if (granted == 0) return std::unexpected(win32::kAccessDenied);
        return granted;
    }
    return desired;
}

// Builds the child's entries in the parent's order, which keeps denies ahead of the allows they
// precede. Ownership comes from the creating token, not from the parent.
SecurityDescriptor inherit_for_new_key(const SecurityDescriptor& parent, const Token& token)
{
    SecurityDescriptor child;
    child.owner = token.default_owner();
    child.group = parent.group ? parent.group : std::optional<std::string>(std::string(sid::kLocalSystem));
    Acl acl;
    // An unrestricted parent makes an unrestricted child; an empty list here would shut everyone
    // out instead.
    if (!parent.dacl) {
        child.dacl.reset();
        return child;
    }
    for (const auto& ace : parent.dacl->entries) {
        // Keys are containers, so an entry marked only for object inheritance does not reach them.
        if (!(ace.flags & ace_flags::kContainerInherit)) continue;
        bool creator = ace.sid == sid::kCreatorOwner || ace.sid == sid::kCreatorGroup;
        // The entry applies to this child but goes no deeper: it keeps no inheritance flags, so a
        // grandchild will skip it.
        if (ace.flags & ace_flags::kNoPropagate) {
            acl.entries.push_back(Ace{ace.type, ace_flags::kInherited, ace.mask,
                                      sid_or_substitute(ace.sid, parent, token, *child.owner)});
            continue;
        }
        // Inherit-only is left out on purpose: an entry that merely passed through the parent
        // takes effect here. "(A;CIIO;KR;;;BU)" on the parent becomes "(A;CIID;KR;;;BU)" on the
        // child.
        std::uint8_t carried = ace.flags & (ace_flags::kObjectInherit | ace_flags::kContainerInherit);
        if (creator) {
            // One entry takes effect for the new owner; the creator entry keeps passing down.
            acl.entries.push_back(Ace{ace.type, ace_flags::kInherited, ace.mask,
                                      sid_or_substitute(ace.sid, parent, token, *child.owner)});
            // Inherit-only keeps the placeholder from acting on this key while later children
            // still resolve it to their own owner. For an elevated token "(A;CI;KA;;;CO)" yields
            // "(A;ID;KA;;;BA)" and "(A;CIIOID;KA;;;CO)".
            acl.entries.push_back(
                Ace{ace.type, static_cast<std::uint8_t>(carried | ace_flags::kInheritOnly | ace_flags::kInherited),
                    ace.mask, ace.sid});
        } else {
            acl.entries.push_back(
                Ace{ace.type, static_cast<std::uint8_t>(carried | ace_flags::kInherited), ace.mask, ace.sid});
        }
    }
    acl.auto_inherited = true;
    child.dacl = std::move(acl);
    return child;
}

}  // namespace tolvaskern::platform
