/*
 * Decodes, checks and resolves the record that names a shell registry node, and tells which
 * application a node belongs to. Decoding tests only the shape; validate_shell_icon_target() tests
 * the values and answers a copy with the canonical CLSID, which the path and open helpers then put
 * into a key path as it stands, so validation has to come first. Naming works on lower-cased text:
 * a known CLSID or keyword wins, then the node's own name. The system test expands a component
 * path before comparing folders.
 */
#include "scanner/shell_icons/shell_icons.h"

#include "platform/env.h"
#include "platform/shell.h"
#include "support/json_reader.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tolvaskern::scanner {
namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::expected<ShellEntryKind, std::string> decode_kind(const json& value)
{
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();  // the externally tagged form of a unit variant
    } else {
        return std::unexpected(json_reader::invalid_type(value, "enum ShellEntryKind"));
    }
    // The names are matched case-sensitively and are the ones shell_entry_kind_name() writes, so a
    // target keeps its kind through to_json() and back.
    if (name == "myComputer") return ShellEntryKind::MyComputer;
    if (name == "navigationPane") return ShellEntryKind::NavigationPane;
    return std::unexpected(fmt::format("unknown variant `{}`, expected `myComputer` or `navigationPane`", name));
}

}  // namespace

// The length is part of the type, so a new entry changes the 21 here and in the header. The case
// of an entry does not matter, since is_protected_shell_clsid() lowers both sides.
const std::array<std::string_view, 21> kProtectedShellClsids = {
    "{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "{450D8FBA-AD25-11D0-98A8-0800361B1103}",
    "{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", "{645FF040-5081-101B-9F08-00AA002F954E}",
    "{59031A47-3F72-44A7-89C5-5595FE6B30EE}", "{374DE290-123F-4565-9164-39C4925E467B}",
    "{B2B4A4D1-2754-4140-A2EB-9A76D9D7CDC6}", "{088E3905-0323-4B02-9826-5D99428E115F}",
    "{031E4825-7B94-4DC3-B131-E946B44C8DD5}", "{1CF1260C-4DD0-4EBB-811F-33C572699FDE}",
    "{24AD3AD4-A569-4530-98E1-AB02F9417AA8}", "{26EE0668-A00A-44D7-9371-BEB064C98683}",
    "{3ADD1653-EB32-4CB0-BBD7-DFA0ABB5ACCA}", "{3DFDF296-DBEC-4FB4-81D1-6A3438BCF4DE}",
    "{4336A54D-038B-4685-AB02-99BB52D3FB8B}", "{A0953C92-50DC-43BF-BE83-3742FED03C9C}",
    "{A8CDFF1C-4878-43BE-B5FD-F8091C1C60D0}", "{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}",
    "{D3162B92-9365-467A-956B-92703ACA08AF}", "{E88865EA-0E1C-4E20-9AA6-EDCD0212C87C}",
    "{F86FA3AB-70D2-4FC7-9C99-FCBF05467F3A}",
};

std::string_view shell_entry_kind_name(ShellEntryKind kind)
{
    return kind == ShellEntryKind::MyComputer ? "myComputer" : "navigationPane";
}

std::string_view kind_key_path(ShellEntryKind kind)
{
    return kind == ShellEntryKind::MyComputer ? kMyComputerNamespaceKey : kClassesClsidKey;
}

json to_json(const ShellIconTarget& target)
{
    json out = json::object();
    out["clsid"] = target.clsid;
    out["hive"] = target.hive;
    out["registryView"] = target.registryView;
    out["entryKind"] = shell_entry_kind_name(target.entryKind);
    return out;
}

std::expected<ShellIconTarget, std::string> decode_shell_icon_target(const json& value)
{
    ShellIconTarget target;
    if (value.is_array()) {
        if (value.size() != 4)
            return std::unexpected(fmt::format("invalid length {}, expected struct ShellIconTarget with 4 elements",
                                               value.size()));
        target.clsid = TRY(json_reader::read_string(value[0]));
        target.hive = TRY(json_reader::read_string(value[1]));
        target.registryView = TRY(json_reader::read_string(value[2]));
        target.entryKind = TRY(decode_kind(value[3]));
        return target;
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct ShellIconTarget"));
    target.clsid = TRY(json_reader::field(value, "clsid", json_reader::read_string));
    target.hive = TRY(json_reader::field(value, "hive", json_reader::read_string));
    target.registryView = TRY(json_reader::field(value, "registryView", json_reader::read_string));
    target.entryKind = TRY(json_reader::field(value, "entryKind", decode_kind));
    return target;
}

bool is_protected_shell_clsid(std::string_view clsid)
{
    // Braces are part of the comparison: a CLSID without them, or with white space around it,
    // matches nothing. Raw text has to go through normalize_clsid() first.
    const std::string lowered = text::to_lower_ascii(clsid);
    return std::ranges::any_of(kProtectedShellClsids,
                               [&](std::string_view entry) { return text::to_lower_ascii(entry) == lowered; });
}

std::optional<std::string> normalize_clsid(std::string_view raw)
{
    auto trimmed = text::trim_unicode_white_space(raw);
    if (trimmed.size() < 2 || trimmed.front() != '{' || trimmed.back() != '}') return std::nullopt;
    auto inner = trimmed.substr(1, trimmed.size() - 2);
    constexpr std::array<std::size_t, 5> kLengths = {8, 4, 4, 4, 12};
    std::size_t start = 0;
    for (std::size_t piece = 0; piece < kLengths.size(); ++piece) {
        auto dash = inner.find('-', start);
        const bool last = piece + 1 == kLengths.size();
        // Exactly four dashes pass: each piece but the last must end at one, and the last must
        // find none. With three dashes the fourth piece finds none too early; with five the last
        // piece still finds one.
        if (last != (dash == std::string_view::npos)) return std::nullopt;
        auto part = inner.substr(start, last ? std::string_view::npos : dash - start);
        if (part.size() != kLengths[piece] || !std::ranges::all_of(part, is_hex)) return std::nullopt;
        // After the last piece dash is npos and the sum wraps to 0, which is not used since the
        // loop ends there.
        start = dash + 1;
    }
    std::string out = "{";
    for (char c : inner) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return out + "}";
}

std::expected<ShellIconTarget, std::string> validate_shell_icon_target(const ShellIconTarget& target)
{
    auto clsid = normalize_clsid(target.clsid);
    if (!clsid) return std::unexpected(std::string("CLSID 格式无效"));
    if (is_protected_shell_clsid(*clsid)) return std::unexpected(std::string("系统外壳节点受保护，禁止修改"));
    if (target.hive != "HKCU" && target.hive != "HKLM") return std::unexpected(std::string("不支持的注册表 Hive"));
    if (target.registryView == "32" || target.registryView == "64") {
        if (target.hive == "HKCU") return std::unexpected(std::string("当前版本只允许操作 HKCU 默认视图"));
    } else if (target.registryView != "default") {
        return std::unexpected(std::string("不支持的 Registry View"));
    }
    ShellIconTarget checked = target;
    checked.clsid = *clsid;
    return checked;
}

std::expected<TargetRoot, std::string> resolve_target_root(const ShellIconTarget& target)
{
    TargetRoot root;
    root.hive = target.hive == "HKCU" ? platform::Hive::CurrentUser : platform::Hive::LocalMachine;
    // An unknown view is an error and not flag 0, which would quietly lead to the default view's
    // key.
    if (target.registryView == "default") root.view_flag = 0;
    else if (target.registryView == "64") root.view_flag = platform::access::kKeyWow64_64Key;
    else if (target.registryView == "32") root.view_flag = platform::access::kKeyWow64_32Key;
    else return std::unexpected(std::string("不支持的 Registry View"));
    return root;
}

// HKLM targets for the 32-bit and the 64-bit view give the same text, so the path alone does not
// tell which node is meant; the view flag has to travel beside it.
std::string target_reg_path(const ShellIconTarget& target)
{
    return fmt::format("{}\\{}\\{}", target.hive, kind_key_path(target.entryKind), target.clsid);
}

// The error comes back as a sentence, so a caller can no longer tell a missing key from a denied
// one. verify_node_deleted() needs that difference and opens the key itself.
std::expected<platform::RegKey, std::string> open_target_key(const ShellIconTarget& target, platform::Hive hive,
                                                            platform::AccessMask access)
{
    auto key = platform::open_key(hive, fmt::format("{}\\{}", kind_key_path(target.entryKind), target.clsid), access);
    if (!key) return std::unexpected(fmt::format("打开目标注册表节点失败: {}", describe_os_error(key.error())));
    return std::move(*key);
}

std::optional<std::string> read_server_path(const platform::RegKey& clsid_key)
{
    for (std::string_view name : {"InProcServer32", "LocalServer32"}) {
        auto server = clsid_key.open(name, platform::access::kKeyRead);
        if (!server) continue;
        // A subkey that opens but gives no default value does not end the search: after
        // InProcServer32 the loop still asks LocalServer32.
        if (auto value = server->read_string("")) return std::move(*value);
    }
    return std::nullopt;
}


// ---- Names and applications ----

namespace {

// Keywords are written in lower case because match_known_shell_app() lowers the text it searches
// but not the keyword.
struct KnownApp {
    std::string_view name;
    std::vector<std::string_view> keywords;
};

// The order counts: the first application with a matching keyword is the answer, even when a later
// one matches too.
const std::vector<KnownApp>& known_shell_apps()
{
    static const std::vector<KnownApp> apps = {
        {"百度网盘", {"baidu", "baidunetdisk", "netdisk", "百度", "百度网盘"}},
        {"夸克网盘", {"quark", "夸克"}},
        {"WPS", {"wps", "kingsoft", "金山"}},
        {"迅雷", {"thunder", "xunlei", "迅雷"}},
        {"阿里云盘", {"aliyun", "阿里云"}},
        {"115", {"115", "115科技"}},
    };
    return apps;
}

bool is_ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

//! A digits-only keyword must stand alone: no ASCII letter or digit right before or after it.
bool contains_keyword(std::string_view haystack, std::string_view keyword)
{
    const bool digits = std::ranges::all_of(keyword, [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return haystack.find(keyword) != std::string_view::npos;
    // Each occurrence is tried. In "1155 115" the one at 0 is followed by "5" and does not count,
    // the one at 5 stands alone and does. Bytes of a Chinese character are not ASCII letters, so
    // "115网盘" matches.
    for (auto at = haystack.find(keyword); at != std::string_view::npos; at = haystack.find(keyword, at + 1)) {
        const bool before = at > 0 && is_ascii_alnum(haystack[at - 1]);
        const auto end = at + keyword.size();
        const bool after = end < haystack.size() && is_ascii_alnum(haystack[end]);
        if (!before && !after) return true;
    }
    return false;
}

//! The last component of a Windows path without its last extension.
std::string file_stem(std::string_view path)
{
    auto slash = path.find_last_of("\\/");
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // "Foo.Bar.dll" gives "Foo.Bar"; a name whose only dot comes first, such as ".dll", stays
    // whole.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

//! Replaces every "%NAME%" (ASCII case ignored) by `value`.
std::string replace_placeholder(std::string text, std::string_view name, std::string_view value)
{
    const std::string placeholder = text::to_lower_ascii(fmt::format("%{}%", name));
    std::size_t at = 0;
    for (;;) {
        // Lowering ASCII letters changes no length, so a position found in the lowered copy is
        // right in the text itself.
        at = text::to_lower_ascii(text).find(placeholder, at);
        if (at == std::string::npos) return text;
        text.replace(at, placeholder.size(), value);
        // Goes on behind the inserted value; a value that held its own placeholder would otherwise
        // be replaced without end.
        at += value.size();
    }
}

}  // namespace

std::string resolve_indirect_name(std::string_view name)
{
    if (!name.starts_with('@')) return std::string(name);
    auto resolved = platform::load_indirect_string(name);
    // SHLoadIndirectString gets a 512-unit buffer: a longer text cannot come back.
    if (!resolved || text::utf8_to_utf16(*resolved).size() >= 512) return std::string(name);
    return *resolved;
}

std::optional<std::string> match_known_shell_app(std::string_view clsid, std::string_view name,
                                                 const std::optional<std::string>& component)
{
    // This CLSID decides alone, whatever the name and the component say.
    if (text::to_lower_ascii(clsid) == "{679f137c-3162-45da-be3c-2f9c3d093f64}") return std::string("百度网盘");
    const std::string stem = component ? text::to_lower(file_stem(*component)) : std::string();
    // The blank keeps the two apart: name "115" and stem "shell" give "115 shell", where the
    // number stands alone, as it would not in "115shell".
    const std::string haystack = text::to_lower(fmt::format("{} {}", name, stem));
    for (const auto& app : known_shell_apps())
        for (auto keyword : app.keywords)
            if (contains_keyword(haystack, keyword)) return std::string(app.name);
    return std::nullopt;
}

std::optional<std::string> shell_app_name(std::string_view clsid, std::string_view name,
                                          const std::optional<std::string>& component)
{
    // Known applications come before the shell-internal names below, so a node named "CLSID_..."
    // with a matching component still gets its name. With no name here remove_navigation_pane()
    // refuses the entry.
    if (auto known = match_known_shell_app(clsid, name, component)) return known;
    auto trimmed = text::trim_unicode_white_space(name);
    if (trimmed.empty()) return std::nullopt;
    const std::string lower = text::to_lower_ascii(trimmed);
    if (lower.starts_with("clsid_") || lower.find("regfolder") != std::string::npos ||
        lower.find("thispc") != std::string::npos)
        return std::nullopt;
    return std::string(trimmed);
}

bool is_system_component_path(std::string_view path)
{
    const auto windir = platform::get_env("WINDIR");
    // Falls back on WINDIR for two variables: with "C:\Windows" and no SYSTEMDRIVE the drive is
    // "C:". A variable without a value stays in the path as written.
    auto value_of = [&](std::string_view variable) -> std::optional<std::string> {
        if (auto value = platform::get_env(variable)) return value;
        if (variable == "SYSTEMROOT") return windir;
        if (variable == "SYSTEMDRIVE" && windir) {
            auto slash = windir->find('\\');
            return slash == std::string::npos ? std::string("C:") : windir->substr(0, slash);
        }
        return std::nullopt;
    };
    std::string expanded(path);
    for (std::string_view variable : {"WINDIR", "SYSTEMROOT", "SYSTEMDRIVE", "PROGRAMFILES", "PROGRAMFILES(X86)"})
        if (auto value = value_of(variable)) expanded = replace_placeholder(std::move(expanded), variable, *value);
    std::ranges::replace(expanded, '/', '\\');
    expanded = text::to_lower_ascii(expanded);
    // The closing backslash keeps "C:\WindowsApps\a.dll" from counting as lying under
    // "C:\Windows".
    const std::string windows = text::to_lower_ascii(windir.value_or("C:\\Windows")) + "\\";
    // The second Microsoft form catches folders such as "\Microsoft Office\", where a blank
    // follows the name.
    return expanded.starts_with(windows) || expanded.find("\\microsoft\\") != std::string::npos ||
           expanded.find("\\microsoft ") != std::string::npos;
}

}  // namespace tolvaskern::scanner
