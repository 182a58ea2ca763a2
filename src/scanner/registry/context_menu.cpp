/*
 * Lists the Explorer context menu entries registered under the machine and user hives, judges
 * whether the program behind each still exists, and deletes chosen ones after a backup. A scan
 * resolves a verb's command or a handler's class id to a file, merges entries with the same
 * subpath and sorts missing ones first. Deletion relies on none of the scan's verdicts: it takes a
 * root and subpath as text, checks the location, resolves a handler again, exports the key and
 * only then removes it. Both paths share the resolving functions, so a handler is shown and
 * deleted by the same rules.
 */
#include "scanner/registry/context_menu.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/win_path.h"
#include "scanner/registry/registry_backup.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::scanner::context_menu";

// The subkey is relative to a hive's classes base, and the scope is the label the entry reports.
// Labels repeat: "file" stands for three different keys, so a scope does not identify where an
// entry lives.
struct ScopeRow {
    std::string_view scope;
    std::string_view subkey;
};

// Walked in this order under each hive's classes base.
constexpr std::array<ScopeRow, 11> kScopes = {{
    {"file", "*\\shell"},
    {"folder", "Directory\\shell"},
    {"background", "Directory\\Background\\shell"},
    {"drive", "Drive\\shell"},
    {"library", "LibraryFolder\\Background\\shell"},
    {"file", "*\\shellex\\ContextMenuHandlers"},
    {"folder", "Directory\\shellex\\ContextMenuHandlers"},
    {"background", "Directory\\Background\\shellex\\ContextMenuHandlers"},
    {"folder", "Folder\\shellex\\ContextMenuHandlers"},
    {"drive", "Drive\\shellex\\ContextMenuHandlers"},
    {"file", "AllFilesystemObjects\\shellex\\ContextMenuHandlers"},
}};

// The same eleven keys, lower-cased, as the deletion's allowed locations.
constexpr std::array<std::string_view, 11> kAllowedLocations = {
    "software\\classes\\*\\shell\\",
    "software\\classes\\directory\\shell\\",
    "software\\classes\\directory\\background\\shell\\",
    "software\\classes\\drive\\shell\\",
    "software\\classes\\libraryfolder\\background\\shell\\",
    "software\\classes\\*\\shellex\\contextmenuhandlers\\",
    "software\\classes\\directory\\shellex\\contextmenuhandlers\\",
    "software\\classes\\directory\\background\\shellex\\contextmenuhandlers\\",
    "software\\classes\\folder\\shellex\\contextmenuhandlers\\",
    "software\\classes\\drive\\shellex\\contextmenuhandlers\\",
    "software\\classes\\allfilesystemobjects\\shellex\\contextmenuhandlers\\",
};

// These hosts run something named in their arguments, so their own presence says nothing about the
// entry. They are matched as substrings of the lower-cased first word, which also catches a full
// path such as "C:\Windows\System32\rundll32.exe".
constexpr std::array<std::string_view, 5> kScriptHosts = {"rundll32", "msiexec", "regsvr32", "wscript", "cscript"};

//! A value as text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ); anything else, or a failed read, is absent.
std::optional<std::string> read_text(const platform::RegKey& key, std::string_view name)
{
    auto value = key.read_string(name);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The length test comes first because the subtraction would wrap around for a text shorter than
// four bytes.
bool ends_with_exe(std::string_view text)
{
    return text.size() >= 4 && text::to_lower_ascii(text.substr(text.size() - 4)) == ".exe";
}

// Tests the shape only: 38 bytes are the two braces and the 36 characters of a GUID's text. The
// characters between the braces are not looked at.
bool is_class_id(std::string_view text)
{
    return text.size() == 38 && text.front() == '{' && text[37] == '}';
}

// Tells a shell extension handler from a plain verb. Registry key names ignore case, so the
// subpath is lowered before the search.
bool is_handler(std::string_view reg_subpath)
{
    return text::to_lower(reg_subpath).find("shellex\\contextmenuhandlers") != std::string::npos;
}

// The name comes from MUIVerb, then the default value, then the key's own name. A MUIVerb that is
// present but blank goes straight to the key name without trying the default value. The result is
// absent only when the key name is blank too, and scan_root then skips the entry.
std::optional<std::string> display_name_of(const platform::RegKey& key, const std::string& key_name)
{
    auto candidate = read_text(key, "MUIVerb");
    if (!candidate) candidate = read_text(key, "");
    std::string name(text::trim_unicode_white_space(candidate.value_or(key_name)));
    if (name.empty()) name = key_name;
    if (text::trim_unicode_white_space(name).empty()) return std::nullopt;
    // A leading "@" refers to a string resource inside a file. Variables in that reference are
    // expanded before the shell is asked to load it.
    if (name.starts_with('@')) {
        auto expanded = expand_percent_vars(name);
        // SHLoadIndirectString gets a 512-unit buffer: a longer text cannot come back.
        auto resolved = platform::load_indirect_string(expanded);
        if (resolved && text::utf8_to_utf16(*resolved).size() < 512) return *resolved;
    }
    // When the resource cannot be loaded, the reference itself is shown as the registry holds it,
    // variables unexpanded.
    return name;
}

//! A handler's default value is its class id, which tells the user nothing: the key's own name
//! does ("WinRAR"), or, for a key named by the class id too, the file name of its DLL.
std::string handler_display_name(std::string display, const std::string& key_name,
                                 const std::optional<std::string>& dll)
{
    // Any text that does not look like a class id is a real name and is kept.
    if (!is_class_id(display)) return display;
    if (!is_class_id(key_name)) return key_name;
    if (dll) {
        auto file = platform::path_file_name(*dll);
        if (!file.empty()) return file;
    }
    return display;
}

// A handler whose DLL is present or cannot be judged is "danger". Everything else depends on the
// hive alone: a verb under HKCU is "safe" and one under HKLM "caution", whether or not its program
// exists.
std::string_view risk_of(bool handler, ExeStatus status, bool machine)
{
    if (handler && status != ExeStatus::Missing) return "danger";
    return machine ? "caution" : "safe";
}

// Appends one hive's entries to the shared list. A scope or entry key that cannot be opened or
// listed is passed over, so one unreadable key does not end the scan.
void scan_root(platform::Hive hive, std::string_view label, std::string_view base, bool needs_admin,
               std::vector<ContextMenuEntry>& entries)
{
    // A machine-wide handler is shown as its deletion will judge it.
    const auto classes = hive == platform::Hive::LocalMachine ? HandlerClasses::MachineOnly
                                                              : HandlerClasses::UserThenMachine;
    const RegistrationVariables variables(hive);
    for (const auto& row : kScopes) {
        const std::string scope_path = fmt::format("{}\\{}", base, row.subkey);
        auto scope_key = platform::open_key(hive, scope_path, platform::access::kKeyRead);
        if (!scope_key) continue;
        auto names = scope_key->enum_subkeys();
        if (!names) continue;
        for (const auto& name : *names) {
            auto key = scope_key->open(name, platform::access::kKeyRead);
            if (!key) continue;
            auto display = display_name_of(*key, name);
            if (!display) continue;
            ContextMenuEntry entry;
            // Holds the path below the hive, which is what a delete request must send back as
            // reg_subpath. With the label it also forms the id, for example
            // "HKCU||Software\Classes\*\shell\Foo".
            entry.reg_subpath = fmt::format("{}\\{}", scope_path, name);
            entry.registry_path = fmt::format("{}\\{}", label, entry.reg_subpath);
            entry.id = fmt::format("{}||{}", label, entry.reg_subpath);
            entry.display_name = std::move(*display);
            entry.key_name = name;
            entry.reg_root = std::string(label);
            entry.scope = std::string(row.scope);
            entry.icon_path = read_text(*key, "Icon");
            // A verb keeps its command line in the default value of its "command" subkey. A verb
            // without one has no command, hence no program, and ends up with the status Unknown.
            if (auto command_key = key->open("command", platform::access::kKeyRead))
                entry.command = read_text(*command_key, "");

            const bool handler = is_handler(entry.reg_subpath);
            entry.exe_path = handler ? resolve_handler_dll(*key, name, classes, variables)
                                     : (entry.command ? verb_program(*entry.command, variables) : std::nullopt);
            // No resolved path means Unknown, not Missing: failing to work out the program is no
            // proof that it is gone, and such an entry is not counted as invalid.
            entry.exe_status = entry.exe_path ? program_status(*entry.exe_path) : ExeStatus::Unknown;
            // This has to follow the resolving above, because the DLL's file name is the last
            // substitute for a class id.
            if (handler) entry.display_name = handler_display_name(std::move(entry.display_name), name, entry.exe_path);
            entry.needs_admin = needs_admin;
            // The same condition makes delete_one refuse a handler: anything but a DLL known to be
            // missing.
            entry.is_system_protected = handler && entry.exe_status != ExeStatus::Missing;
            entry.risk_level = std::string(risk_of(handler, entry.exe_status, needs_admin));
            entries.push_back(std::move(entry));
        }
    }
}

// Gives the sort order of the result list, with broken entries first and those that could not be
// judged last.
int rank(ExeStatus status)
{
    switch (status) {
    case ExeStatus::Missing: return 0;
    case ExeStatus::Ok: return 1;
    case ExeStatus::Unknown: return 2;
    }
    return 2;
}

// Merges entries that both hives register at the same subpath. The key leaves out the root and is
// lower-cased, since the two passes spell their base differently ("SOFTWARE\Classes" and
// "Software\Classes").
std::vector<ContextMenuEntry> deduplicate(std::vector<ContextMenuEntry> all)
{
    std::vector<ContextMenuEntry> kept;
    std::unordered_map<std::string, std::size_t> index;
    for (auto& entry : all) {
        auto key = text::to_lower(entry.reg_subpath);
        auto found = index.find(key);
        if (found == index.end()) {
            // The size before the push is the position the entry is about to take in `kept`.
            index.emplace(std::move(key), kept.size());
            kept.push_back(std::move(entry));
            continue;
        }
        // A missing entry displaces one that is not missing, and otherwise HKCU displaces HKLM.
        // With HKLM Ok and HKCU Ok the user's entry stays; with HKLM Missing and HKCU Ok the
        // machine's does, so the broken one remains visible. Replacing in place keeps the stored
        // positions valid.
        auto& existing = kept[found->second];
        if (existing.exe_status != ExeStatus::Missing &&
            (entry.exe_status == ExeStatus::Missing || (existing.reg_root == "HKLM" && entry.reg_root == "HKCU")))
            existing = std::move(entry);
    }
    return kept;
}

//! One request's checks, backup and deletion; the sentence of the first step that fails.
std::expected<void, std::string> delete_one(const ContextMenuDeleteRequest& request)
{
    const std::string lowered = text::to_lower(request.reg_subpath);
    // The subpath must be a direct child of an allowed key: exactly one name has to follow the
    // location. "Software\Classes\*\shell\Foo" passes, while "Software\Classes\*\shell\" and
    // "Software\Classes\*\shell\Foo\command" are refused, so neither a whole scope nor a fragment
    // of an entry can be deleted.
    const bool allowed = std::ranges::any_of(kAllowedLocations, [&](std::string_view location) {
        if (!lowered.starts_with(location)) return false;
        std::string_view rest = std::string_view(lowered).substr(location.size());
        return !rest.empty() && rest.find('\\') == std::string_view::npos;
    });
    if (!allowed)
        return std::unexpected(fmt::format("不在允许清理的右键菜单位置内，已拒绝删除: {}", request.reg_subpath));
    // Left unset here because both accepted roots assign it and anything else returns. The root
    // must be spelled exactly "HKCU" or "HKLM".
    platform::Hive hive;
    if (request.reg_root == "HKCU") hive = platform::Hive::CurrentUser;
    else if (request.reg_root == "HKLM") hive = platform::Hive::LocalMachine;
    else return std::unexpected(fmt::format("不支持的注册表根: {}", request.reg_root));
    auto slash = request.reg_subpath.rfind('\\');
    if (slash == std::string::npos)
        return std::unexpected(fmt::format("无效的子路径格式（缺少父路径）: {}", request.reg_subpath));
    const std::string parent_path = request.reg_subpath.substr(0, slash);
    const std::string key_name = request.reg_subpath.substr(slash + 1);

    // A handler may go only when its DLL is known to be missing, and that is read afresh here
    // because the state may have changed since the scan. Verbs skip this block: one whose program
    // still exists can be deleted.
    if (lowered.find("shellex\\contextmenuhandlers") != std::string::npos) {
        auto handler = platform::open_key(hive, request.reg_subpath, platform::access::kKeyRead);
        if (!handler)
            return std::unexpected(
                fmt::format("无法读取条目 {}: {}", request.reg_subpath, describe_os_error(handler.error())));
        // A machine-wide handler serves every account: the user's own classes never decide it.
        auto dll = resolve_handler_dll(*handler, key_name,
                                       hive == platform::Hive::LocalMachine ? HandlerClasses::MachineOnly
                                                                            : HandlerClasses::UserThenMachine,
                                       RegistrationVariables(hive));
        // Without a class id or a registered DLL there is nothing to check, so the request is
        // refused just as for an unreadable state.
        if (!dll) return std::unexpected(std::string("无法确认处理器程序是否还存在，已拒绝删除"));
        switch (program_status(*dll)) {
        case ExeStatus::Ok: return std::unexpected(fmt::format("处理器程序仍然存在（{}），不允许删除", *dll));
        // A DLL whose state cannot be read may still be there: never delete on a guess.
        case ExeStatus::Unknown: return std::unexpected(std::string("无法确认处理器程序是否还存在，已拒绝删除"));
        case ExeStatus::Missing: break;
        }
    }

    const std::string full_key = fmt::format("{}\\{}", request.reg_root, request.reg_subpath);
    // A failed export returns here, before anything is removed. Exactly one key is passed, which
    // is why its export is read as element 0 below. No later step removes the backup when the
    // deletion fails.
    auto backup = TRY(export_checked_registry_backup({full_key}, context_menu_backup_dir(), "tolvaskern_context_menu",
                                                     data_dir::get_data_dir()));
    LOG_INFO(kTarget, "已完整导出右键菜单备份: {}", backup.path);

    auto parent = platform::open_key(hive, parent_path,
                                     platform::access::kKeyRead | platform::access::kKeySetValue |
                                         platform::access::kKeyCreateSubKey);
    if (!parent)
        return std::unexpected(fmt::format("无法打开父键 {}: {}", parent_path, describe_os_error(parent.error())));
    // Opened once: compared with its export through this handle and deleted through it, so an
    // application's writes since the backup, or another key put at the name, refuse the deletion.
    auto key = parent->open(key_name, platform::access::kKeyRead | platform::access::kKeySetValue |
                                          platform::access::kDelete);
    // A failed open is put into the same result type, so the check below reports it and a failed
    // deletion in one sentence. A result of false is a separate outcome: the key holds something
    // its export lacks, and the key is not deleted.
    auto deleted = key ? delete_key_as_exported(*key, backup.exports.at(0), full_key)
                       : std::expected<bool, Win32Error>(std::unexpected(key.error()));
    if (!deleted)
        return std::unexpected(fmt::format("删除键 {} 失败: {}", key_name, describe_os_error(deleted.error())));
    if (!*deleted) return std::unexpected(export_lacks_key(full_key));
    return {};
}

}  // namespace

// These strings are the `exe_status` values in the JSON output, so changing one changes what the
// receiver has to compare with.
std::string_view exe_status_name(ExeStatus status)
{
    switch (status) {
    case ExeStatus::Ok: return "ok";
    case ExeStatus::Missing: return "missing";
    case ExeStatus::Unknown: return "unknown";
    }
    return "unknown";
}

// Absent optional values are written as null instead of being left out, so each entry carries the
// same fields. The names "id", "reg_root" and "reg_subpath" must stay those
// decode_context_menu_delete_request() reads.
json to_json(const ContextMenuEntry& entry)
{
    auto optional = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
    json out = json::object();
    out["id"] = entry.id;
    out["display_name"] = entry.display_name;
    out["key_name"] = entry.key_name;
    out["registry_path"] = entry.registry_path;
    out["reg_root"] = entry.reg_root;
    out["reg_subpath"] = entry.reg_subpath;
    out["scope"] = entry.scope;
    out["icon_path"] = optional(entry.icon_path);
    out["command"] = optional(entry.command);
    out["exe_path"] = optional(entry.exe_path);
    out["exe_status"] = exe_status_name(entry.exe_status);
    out["needs_admin"] = entry.needs_admin;
    out["is_system_protected"] = entry.is_system_protected;
    out["risk_level"] = entry.risk_level;
    return out;
}

json to_json(const ContextMenuScanResult& result)
{
    json entries = json::array();
    for (const auto& entry : result.entries) entries.push_back(to_json(entry));
    json out = json::object();
    out["entries"] = std::move(entries);
    out["invalid_count"] = result.invalid_count;
    out["scan_duration_ms"] = result.scan_duration_ms;
    return out;
}

// Expands from this process's environment. Display names use this form, while program paths pass a
// RegistrationVariables lookup to the overload below.
std::string expand_percent_vars(std::string_view text)
{
    return expand_percent_vars(text, [](std::string_view name) { return platform::get_env(name); });
}

// Works in one pass from left to right, and an inserted value is not searched again. With A set to
// "x", "%A%\b" gives "x\b" and "%%A%" gives "%x". An unknown name stays in the text with its
// percent signs, which lets callers see that it was not replaced, and a lone "%" is copied as it
// is.
std::string expand_percent_vars(std::string_view text, const platform::VariableLookup& lookup)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('%', i);
        if (open == std::string_view::npos) break;
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        auto name = text.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out += '%';  // "%%": one percent sign, and the second starts the next search
            i = close;
            continue;
        }
        if (auto value = lookup(name)) out += *value;
        else out.append(text.substr(open, close - open + 1));
        i = close + 1;
    }
    // Copies what follows the last complete pair, or the whole text when it has none.
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// Gives the absolute path that a file lookup should use. An absent result means the path cannot be
// told, and program_status() turns it into Unknown.
std::optional<std::string> program_path_as_run(std::string_view path)
{
    std::string full(path);
    if (!platform::is_absolute_path(full)) {
        auto current = platform::current_directory();
        if (!current) return std::nullopt;
        full = platform::join_path(*current, full);
    }
    // Windows takes a "\\?\" path literally, so final dots and blanks belong to the names and
    // trimming them would point at another file.
    const auto prefix = platform::parse_path(full).prefix;
    if (prefix == platform::PathPrefix::VerbatimDisk || prefix == platform::PathPrefix::VerbatimUnc ||
        prefix == platform::PathPrefix::Verbatim)
        return full;
    // Drive paths as the guarded deletion reads them: final dots and blanks of each name
    // dropped, "." and ".." resolved.
    if (auto parsed = cleaner::canonical_path(full)) return parsed;
    // A share's names are trimmed the same way, but no drive of this machine shows which file
    // that leaves: only a path that parsing leaves as it is can be looked up.
    for (const auto& name : platform::path_components(full))
        if (name != ".." && (name.ends_with('.') || name.ends_with(' '))) return std::nullopt;
    // Reached by a path canonical_path() gave no answer for and whose names need no trimming.
    // "\\srv\share\app.exe" comes back as it is, while "\\srv\share\app.exe." was given up above.
    return full;
}

// Keeps "not there" apart from "cannot tell". Links are followed, so a link counts by its target.
ExeStatus program_status(std::string_view path)
{
    auto full = program_path_as_run(path);
    if (!full) return ExeStatus::Unknown;
    auto metadata = platform::file_metadata(*full, platform::FollowLinks::Yes);
    if (metadata) return ExeStatus::Ok;
    // Only these errors show that the name leads to no file. Others, such as access denied, may
    // hide a program that is there, so they become Unknown and a handler stays protected.
    switch (metadata.error()) {
    case win32::kFileNotFound:
    case win32::kPathNotFound:
    case win32::kInvalidName: return ExeStatus::Missing;
    default:
        LOG_DEBUG(kTarget, "无法读取程序状态 {}: {}", path, describe_os_error(metadata.error()));
        return ExeStatus::Unknown;
    }
}

// A name with a separator is returned unchanged, without checking that it exists, so callers can
// still find it Missing. A bare name is searched for in the system folders and then in PATH, and
// the answer is absent when no folder has it. "C:\Gone\x.dll" can therefore end as Missing, but a
// bare "x.dll" found nowhere ends as Unknown.
std::optional<std::string> find_executable_path(std::string_view name)
{
    if (name.find_first_of("\\/") != std::string_view::npos) return std::string(name);
    const std::string root = platform::get_env("SystemRoot").value_or("C:\\Windows");
    for (auto folder : {platform::join_path(root, "System32"), platform::join_path(root, "SysWOW64"), root}) {
        auto candidate = platform::join_path(folder, name);
        if (program_status(candidate) == ExeStatus::Ok) return candidate;
    }
    auto path = platform::get_env("PATH");
    if (!path) return std::nullopt;
    // Starts with one empty folder so that back() is valid for the first character.
    std::vector<std::string> folders(1);
    bool quoted = false;
    for (char c : *path) {
        // Quotes are dropped and protect semicolons between them: "C:\a;b";C:\c gives the two
        // folders C:\a;b and C:\c.
        if (c == '"') quoted = !quoted;
        else if (c == ';' && !quoted) folders.emplace_back();
        else folders.back() += c;
    }
    for (const auto& folder : folders) {
        auto candidate = platform::join_path(folder, name);
        if (program_status(candidate) == ExeStatus::Ok) return candidate;
    }
    return std::nullopt;
}

// Finds the DLL that a handler's class id registers under InprocServer32. The returned path need
// not exist; callers pass it to program_status(). An absent result means the DLL cannot be told,
// which the scan shows as Unknown and delete_one refuses.
std::optional<std::string> resolve_handler_dll(const platform::RegKey& handler, std::string_view key_name,
                                               HandlerClasses classes, const RegistrationVariables& variables)
{
    std::string class_id(text::trim_unicode_white_space(key_name));
    // The key name is preferred when it is a class id itself; otherwise the default value has to
    // hold one.
    if (!is_class_id(class_id)) {
        auto value = read_text(handler, "");
        class_id = value ? std::string(text::trim_unicode_white_space(*value)) : std::string();
        if (!is_class_id(class_id)) return std::nullopt;
    }
    // The user's classes come first because they take precedence over the machine's in the merged
    // view Windows uses. A hive without a usable registration passes the search on to the next.
    const std::pair<platform::Hive, std::string_view> bases[] = {
        {platform::Hive::CurrentUser, "Software\\Classes\\CLSID"},
        {platform::Hive::LocalMachine, "SOFTWARE\\Classes\\CLSID"},
    };
    for (const auto& [hive, base] : bases) {
        if (classes == HandlerClasses::MachineOnly && hive == platform::Hive::CurrentUser) continue;
        auto server = platform::open_key(hive, fmt::format("{}\\{}\\InprocServer32", base, class_id),
                                         platform::access::kKeyRead);
        if (!server) continue;
        auto value = read_text(*server, "");
        if (!value) continue;
        const auto written = text::trim_unicode_white_space(*value);
        // The lookup sets this flag while the text is being expanded, so it means something only
        // after expand_percent_vars() has returned.
        bool unresolved = false;
        auto expanded = expand_percent_vars(written, variables.lookup(unresolved));
        // A name the machine does not set is each user's to give: the DLL is not known to be gone.
        if (unresolved) return std::nullopt;
        if (expanded.empty()) continue;
        auto found = find_executable_path(expanded);
        // The user's variables may lead a machine class's path away from its DLL: only a DLL
        // found there is taken, a missing one is not known to be missing.
        if (found && classes == HandlerClasses::MachineOnly && !variables.machine_side() && expanded != written &&
            program_status(*found) == ExeStatus::Missing)
            return std::nullopt;
        // A bare name that was not found falls through to the next hive instead of ending the
        // search.
        if (found) return found;
    }
    return std::nullopt;
}

namespace {

//! The program an expanded command line starts.
std::optional<std::string> program_of_command(const std::string& expanded)
{
    // Three readings are tried in order: a quoted program, the shortest run of leading words that
    // names an existing .exe, and the first word alone. A command that starts a script host is
    // given up before any of them.
    const auto tokens = text::split_unicode_whitespace(expanded);
    const std::string_view first = tokens.empty() ? std::string_view(expanded) : tokens.front();
    const std::string first_lower = text::to_lower(first);
    for (auto host : kScriptHosts)
        if (first_lower.find(host) != std::string::npos) return std::nullopt;

    // For "C:\a b\c.exe" "%1" the text between the first two quotes is the program, whether or not
    // it exists. An empty pair or a missing closing quote falls through to the readings below.
    if (expanded.starts_with('"')) {
        auto close = expanded.find('"', 1);
        if (close != std::string::npos) {
            std::string program(text::trim_unicode_white_space(std::string_view(expanded).substr(1, close - 1)));
            if (!program.empty()) {
                // A bare file name is looked up as Windows would find it, never in the current folder.
                if (program.find_first_of("\\/") == std::string::npos) return find_executable_path(program);
                return program;
            }
        }
    }

    // Handles unquoted paths with spaces. For C:\Program Files\App\a.exe %1 the text grows word by
    // word: "C:\Program" does not end in ".exe", while "C:\Program Files\App\a.exe" does and is
    // returned if the file is there. Words are rejoined with a single space.
    std::string accumulator;
    for (auto token : tokens) {
        if (!accumulator.empty()) accumulator += ' ';
        accumulator += token;
        if (accumulator.size() >= 5 && ends_with_exe(accumulator) && program_status(accumulator) == ExeStatus::Ok)
            return accumulator;
    }

    // An absolute first word is returned without a check, so that a program that is gone can be
    // reported as Missing.
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if ((first.size() >= 3 && is_letter(first[0]) && first[1] == ':' && (first[2] == '\\' || first[2] == '/')) ||
        first.starts_with("\\\\"))
        return std::string(first);
    // A bare name needs the ".exe" ending to be searched for. A command such as "foo %1" yields no
    // program, so its entry stays Unknown.
    if (first.size() >= 5 && ends_with_exe(first) && first.find_first_of("\\/") == std::string_view::npos)
        return find_executable_path(first);
    return std::nullopt;
}

}  // namespace

// Variables are expanded before the command is split into words, so a value containing spaces,
// such as a Program Files folder, goes through the same word-by-word search as a path written out.
std::optional<std::string> verb_program(std::string_view command, const RegistrationVariables& variables)
{
    auto trimmed = text::trim_unicode_white_space(command);
    if (trimmed.empty()) return std::nullopt;
    bool unresolved = false;
    auto program = program_of_command(expand_percent_vars(trimmed, variables.lookup(unresolved)));
    // A name the machine does not set is each user's to give: a program named through one cannot
    // be told. ("%1" and the like among the arguments are no part of it.)
    if (unresolved && program && program->find('%') != std::string::npos) return std::nullopt;
    return program;
}

ContextMenuScanResult scan_context_menu_entries()
{
    const auto start = platform::steady_now();
    std::vector<ContextMenuEntry> all;
    // Both passes always run: the machine-wide entries are shown to a user without rights too.
    scan_root(platform::Hive::LocalMachine, "HKLM", "SOFTWARE\\Classes", true, all);
    // The machine pass runs first, which decides one case in deduplicate(): when both hives'
    // entries are missing, the one already kept, from HKLM, stays.
    scan_root(platform::Hive::CurrentUser, "HKCU", "Software\\Classes", false, all);

    ContextMenuScanResult result;
    result.entries = deduplicate(std::move(all));
    // Sorts by status and then by name without regard to case. The sort is stable, so entries
    // equal in both keep the order in which the scan met them.
    std::ranges::stable_sort(result.entries, [](const ContextMenuEntry& a, const ContextMenuEntry& b) {
        if (rank(a.exe_status) != rank(b.exe_status)) return rank(a.exe_status) < rank(b.exe_status);
        return text::to_lower(a.display_name) < text::to_lower(b.display_name);
    });
    // Counted after merging, so a key registered in both hives adds at most one.
    result.invalid_count = static_cast<std::uint32_t>(std::ranges::count_if(
        result.entries, [](const ContextMenuEntry& e) { return e.exe_status == ExeStatus::Missing; }));
    // Measured on a steady clock, which a change of the system time does not disturb.
    result.scan_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steady_now() - start).count());
    LOG_INFO(kTarget, "右键菜单扫描完成: {} 条目（其中 {} 个无效），耗时 {}ms", result.entries.size(),
             result.invalid_count, result.scan_duration_ms);
    return result;
}

// All three fields must be present as strings. Their content is not judged here: delete_one checks
// the root and the location, and the id is only copied into the result.
std::expected<ContextMenuDeleteRequest, std::string> decode_context_menu_delete_request(const json& value)
{
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct ContextMenuDeleteRequest"));
    ContextMenuDeleteRequest request;
    request.id = TRY(json_reader::field(value, "id", json_reader::read_string));
    request.reg_root = TRY(json_reader::field(value, "reg_root", json_reader::read_string));
    request.reg_subpath = TRY(json_reader::field(value, "reg_subpath", json_reader::read_string));
    return request;
}

// The error is null on success and otherwise holds the sentence of the step that failed.
json to_json(const ContextMenuDeleteDetail& detail)
{
    json out = json::object();
    out["id"] = detail.id;
    out["success"] = detail.success;
    out["error"] = detail.error ? json(*detail.error) : json(nullptr);
    return out;
}

json to_json(const ContextMenuDeleteResult& result)
{
    json details = json::array();
    for (const auto& detail : result.details) details.push_back(to_json(detail));
    json out = json::object();
    out["deleted_count"] = result.deleted_count;
    out["failed_count"] = result.failed_count;
    out["details"] = std::move(details);
    return out;
}

// The data directory is asked for on each call, so the folder is not remembered from an earlier
// one.
std::string context_menu_backup_dir()
{
    return platform::join_path(data_dir::get_data_dir(), "reg_backups");
}

// Requests stand alone: a failure is recorded and the next one still runs. The details therefore
// follow the order of the requests, one for each, and the two counts add up to their number.
ContextMenuDeleteResult delete_context_menu_keys(const std::vector<ContextMenuDeleteRequest>& requests)
{
    ContextMenuDeleteResult result;
    for (const auto& request : requests) {
        auto outcome = delete_one(request);
        if (outcome) {
            LOG_INFO(kTarget, "已删除右键菜单条目: {}\\{}", request.reg_root, request.reg_subpath);
            result.details.push_back({request.id, true, std::nullopt});
            ++result.deleted_count;
        } else {
            LOG_WARN(kTarget, "删除右键菜单条目失败: {}\\{} - {}", request.reg_root, request.reg_subpath,
                     outcome.error());
            result.details.push_back({request.id, false, outcome.error()});
            ++result.failed_count;
        }
    }
    // The shell is told once for the whole batch, and only when a key was deleted, because this
    // notice makes Explorer reload its file associations.
    if (result.deleted_count > 0)
        platform::notify_shell_change(platform::kShcneAssocChanged, platform::kShcnfIdList);
    return result;
}

}  // namespace tolvaskern::scanner
