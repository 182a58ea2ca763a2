/*
 * Reads a registry key's security descriptor as SDDL text, decides from that text whether the deny
 * entry is there, and adds or takes out the entry. Detection and removal share one test per ACE
 * string, so whatever counts as a lock is also what gets stripped. Adding works on the parsed DACL
 * and then reads the key again as text to confirm the result. Removing edits the text and writes
 * the whole descriptor back through the same function that applies any other SDDL.
 */
#include "scanner/shell_icons/shell_icons_lock.h"

#include "platform/security.h"
#include "scanner/shell_icons/shell_icons.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <vector>

namespace tolvaskern::scanner {
namespace {

// Empty fields are kept, since SDDL fields count by position: "D;;X" gives "D", "", "X". Even
// empty text yields one part. The parts are views, valid only while the caller's text lives.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// "D;;DCLCSD;;;WD" splits into six fields: type at 0, rights at 2, trustee at 5. The flags in
// field 1 are not compared, so inheritance flags do not change the answer.
bool is_anti_revival_ace_string(std::string_view ace)
{
    auto fields = split(ace, ';');
    return fields.size() >= 6 && fields[0] == "D" && fields[5] == "WD" && is_anti_revival_rights(fields[2]);
}

}  // namespace

std::expected<std::string, std::string> read_key_sddl(const platform::RegKey& key)
{
    auto descriptor = key.security();
    if (!descriptor) return std::unexpected(fmt::format("读取注册表 ACL 失败: {}", descriptor.error()));
    return platform::format_sddl(*descriptor);
}

std::expected<void, std::string> apply_key_sddl(const platform::RegKey& key, std::string_view sddl)
{
    auto descriptor = platform::parse_sddl(sddl);
    if (!descriptor) return std::unexpected(fmt::format("解析备份 ACL 失败: {}", descriptor.error()));
    // Owner and group are written along with the DACL, so the key handle needs WRITE_OWNER as well
    // as WRITE_DAC.
    if (auto applied = key.set_security(platform::security_info::kAll, *descriptor); !applied)
        return std::unexpected(fmt::format("恢复注册表 ACL 失败: {}", applied.error()));
    return {};
}

bool is_anti_revival_rights(std::string_view raw)
{
    std::string rights(text::trim_unicode_white_space(raw));
    for (auto& c : rights) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (rights == "DCLCSD") return true;
    if (!rights.starts_with("0X")) return false;
    std::string_view digits = std::string_view(rights).substr(2);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the value stays within 32 bits before the next
        // multiplication and the 64-bit sum cannot wrap.
        if (value > 0xFFFFFFFFull) return false;
    }
    // Extra bits are accepted, missing ones are not: 0x1000E passes, 0x10002 lacks
    // KEY_CREATE_SUB_KEY and fails.
    return (value & kAntiRevivalMask) == kAntiRevivalMask;
}

bool has_anti_revival_ace(std::string_view sddl)
{
    auto parts = split(sddl, '(');
    // Part 0 is the text before the first "(", such as "D:", and holds no ACE.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto ace = parts[i].substr(0, parts[i].find(')'));
        if (is_anti_revival_ace_string(ace)) return true;
    }
    return false;
}

// Copies the text piece by piece and leaves out matching ACEs: "D:(D;;DCLCSD;;;WD)(A;;KA;;;SY)"
// becomes "D:(A;;KA;;;SY)" with a count of 1. On a missing ")" `dropped` is left unwritten.
std::optional<std::string> strip_anti_revival_aces(std::string_view sddl, int* dropped)
{
    std::string out;
    int count = 0;
    while (!sddl.empty()) {
        auto open = sddl.find('(');
        if (open == std::string_view::npos) break;
        auto close = sddl.find(')', open);
        if (close == std::string_view::npos) return std::nullopt;
        out.append(sddl.substr(0, open));
        auto ace = sddl.substr(open + 1, close - open - 1);
        if (is_anti_revival_ace_string(ace)) ++count;
        else out.append(sddl.substr(open, close - open + 1));
        sddl.remove_prefix(close + 1);
    }
    out.append(sddl);
    if (dropped) *dropped = count;
    return out;
}

std::expected<void, std::string> add_anti_revival_ace(const platform::RegKey& parent)
{
    auto before = read_key_sddl(parent);
    if (!before) return std::unexpected(before.error());
    // A key that already shows the entry is not written again, so repeated calls succeed without
    // touching the DACL.
    if (!has_anti_revival_ace(*before)) {
        auto descriptor = parent.security();
        if (!descriptor) return std::unexpected(fmt::format("读取注册表 ACL 失败: {}", descriptor.error()));
        // SetEntriesInAcl over a NULL DACL starts from an empty list.
        platform::Acl dacl = descriptor->dacl.value_or(platform::Acl{});
        platform::merge_explicit_entry(
            dacl, platform::Ace{platform::AceType::Denied, 0, kAntiRevivalMask, std::string(platform::sid::kEveryone)});
        platform::SecurityDescriptor update;
        update.dacl = std::move(dacl);
        // Only the DACL is named and filled in, so owner and group stay as they are.
        if (auto applied = parent.set_security(platform::security_info::kDacl, update); !applied)
            return std::unexpected(fmt::format("应用锁定 ACL 失败: {}", applied.error()));
    }
    auto after = read_key_sddl(parent);
    if (!after) return std::unexpected(after.error());
    if (!has_anti_revival_ace(*after)) return std::unexpected(std::string("防复活父级权限未成功应用"));
    return {};
}

std::expected<void, std::string> remove_anti_revival_aces(const platform::RegKey& key)
{
    auto sddl = read_key_sddl(key);
    if (!sddl) return std::unexpected(sddl.error());
    int dropped = 0;
    auto rebuilt = strip_anti_revival_aces(*sddl, &dropped);
    // Nothing is written unless at least one entry was dropped, so a key without the lock keeps
    // its descriptor untouched.
    if (!rebuilt || dropped == 0) return std::unexpected(std::string("目标节点不存在 tolvaskern 防复活 ACL"));
    return apply_key_sddl(key, *rebuilt);
}

std::expected<platform::RegKey, std::string> open_namespace_parent(platform::Hive hive, platform::AccessMask view_flag,
                                                                   platform::AccessMask access)
{
    auto key = platform::open_key(hive, kMyComputerNamespaceKey, access | view_flag);
    if (!key) return std::unexpected(fmt::format("打开 Namespace 父键失败: {}", describe_os_error(key.error())));
    return std::move(*key);
}

}  // namespace tolvaskern::scanner
