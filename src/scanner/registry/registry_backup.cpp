#include "scanner/registry/registry_backup.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::scanner::registry_backup";
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

std::atomic<std::uint64_t> g_sequence{0};

//! Lines between LF characters; a CR right before an LF is part of the line end. Text after the
//! last LF is a last line; nothing after a final LF is no line.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct CanonicalKey {
    std::string text;  //!< long root name, "\", the subpath as written
};

std::expected<CanonicalKey, std::string> canonical_key(std::string_view key)
{
    auto slash = key.find('\\');
    if (slash == std::string_view::npos) return std::unexpected(fmt::format("无法解析注册表路径: {}", key));
    std::string_view root = key.substr(0, slash), subpath = key.substr(slash + 1);
    std::string upper(root);
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::string_view long_name;
    if (upper == "HKCU" || upper == "HKEY_CURRENT_USER") long_name = "HKEY_CURRENT_USER";
    else if (upper == "HKLM" || upper == "HKEY_LOCAL_MACHINE") long_name = "HKEY_LOCAL_MACHINE";
    else if (upper == "HKCR" || upper == "HKEY_CLASSES_ROOT") long_name = "HKEY_CLASSES_ROOT";
    else return std::unexpected(fmt::format("不支持的注册表根: {}", root));
    if (subpath.empty() || key.ends_with('\\') || subpath.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return std::unexpected(fmt::format("无效的注册表子路径: {}", key));
    return CanonicalKey{fmt::format("{}\\{}", long_name, subpath)};
}

std::string file_name(std::string_view prefix, std::string_view extension)
{
    auto since_epoch = platform::system_now().time_since_epoch();
    auto nanos = since_epoch.count() < 0
                     ? 0
                     : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("{}_{}_{}_{}.{}", prefix, nanos, platform::current_process_id(), next_backup_sequence(),
                       extension);
}

//! Removes a temporary or pending file; one that is not there is fine. A failure is joined to a
//! sentence already pending.
std::expected<void, std::string> remove_temporary(const std::string& path, const std::optional<std::string>& pending)
{
    auto removed = cleaner::remove_own_entry(path, cleaner::OwnEntry::File);
    if (removed || removed.error() == win32::kFileNotFound || removed.error() == win32::kPathNotFound) {
        if (pending) return std::unexpected(*pending);
        return {};
    }
    return std::unexpected(fmt::format("{}清理注册表临时文件失败: {}", pending ? *pending + "；" : std::string(),
                                       describe_os_error(removed.error())));
}

//! Steps 4 to 7 of one key: run reg.exe into a new file of the tool's own folder and read it back
//! through the folder's handle.
std::expected<std::string, std::string> run_export(const std::string& key, const cleaner::ToolFolder& folder,
                                                   const std::string& name)
{
    platform::ProcessOptions options;
    options.decoding = platform::OutputDecoding::Utf8Lossy;  // its errors are read as UTF-8
    // No deadline: a slow export must finish, a killed one would leave half a backup.
    auto run = platform::run_process("reg.exe", {"export", key, folder.path_of(name), "/y"}, options);
    if (!run) return std::unexpected(fmt::format("执行注册表导出失败: {}", describe_os_error(run.error())));
    if (run->exit_code != 0)
        return std::unexpected(fmt::format("注册表未完整导出，已拒绝删除: {}", platform::tool_error_text(run->stderr_text)));
    auto bytes = folder.read(name);
    if (!bytes) return std::unexpected(fmt::format("读取注册表导出失败: {}", describe_os_error(bytes.error())));
    return std::move(*bytes);
}

//! What reg.exe wrote for the keys, checked: joined after the header, and each key's export.
struct Exported {
    std::string merged;
    std::vector<std::string> exports;
};

//! Exports every key through reg.exe and joins what it wrote, checked, after the header. The
//! tool writes only in a folder made for it, which goes whatever happened.
std::expected<Exported, std::string> export_keys(const std::vector<std::string>& keys)
{
    auto folder = cleaner::ToolFolder::make();
    if (!folder)
        return std::unexpected(fmt::format("创建注册表导出临时文件失败: {}", describe_os_error(folder.error())));
    Exported exported{fmt::format("{}\r\n\r\n", kHeader), {}};
    std::string& merged = exported.merged;
    std::optional<std::string> failed;
    for (const auto& key : keys) {
        auto canonical = canonical_key(key);
        if (!canonical) {
            failed = canonical.error();
            break;
        }
        auto decoded = run_export(canonical->text, *folder, file_name("tolvaskern_reg_export", "reg"));
        if (decoded) decoded = check_key_export(*decoded, canonical->text);
        if (!decoded) {
            failed = decoded.error();
            break;
        }
        auto lines = split_lines(*decoded);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            merged += lines[i];
            merged += "\r\n";
        }
        merged += "\r\n";
        exported.exports.push_back(std::move(*decoded));
        LOG_DEBUG(kTarget, "已导出并校验注册表键: {}", canonical->text);
    }
    // The temporary exports go whatever happened; only then may a sentence be answered.
    if (auto removed = folder->discard(); !removed)
        return std::unexpected(fmt::format("{}清理注册表临时文件失败: {}", failed ? *failed + "；" : std::string(),
                                           describe_os_error(removed.error())));
    if (failed) return std::unexpected(*failed);
    return exported;
}

//! The pending file: created new, written, flushed, read back and renamed to the backup name.
std::expected<void, std::string> write_verified(const std::string& pending, const std::string& final_path,
                                                const std::string& bytes)
{
    {
        auto file = platform::NewFile::create(pending);
        if (!file) return std::unexpected(fmt::format("创建注册表备份失败: {}", describe_os_error(file.error())));
        if (auto written = file->write(bytes); !written)
            return std::unexpected(fmt::format("写入注册表备份失败: {}", describe_os_error(written.error())));
        if (auto flushed = file->flush(); !flushed)
            return std::unexpected(fmt::format("注册表备份落盘失败: {}", describe_os_error(flushed.error())));
    }
    auto back = platform::read_file(pending);
    if (!back) return std::unexpected(fmt::format("校验注册表备份失败: {}", describe_os_error(back.error())));
    if (*back != bytes) return std::unexpected(std::string("注册表备份内容校验不一致，已拒绝删除"));
    // MoveFileEx with write-through only: an existing backup is never replaced.
    if (auto renamed = platform::rename_path(pending, final_path, platform::ReplaceExisting::No); !renamed)
        return std::unexpected(fmt::format("保存完整注册表备份失败: {}", describe_os_error(renamed.error())));
    return {};
}

std::expected<void, std::string> check_value_data(std::string_view data, bool& continuing)
{
    const std::string kBadValue = "注册表导出键值不完整，已拒绝删除";
    if (data.empty()) return std::unexpected(kBadValue);
    if (data.front() == '"') {
        auto end = scan_quoted_reg_string(data);
        if (!end || !text::trim_unicode_white_space(data.substr(*end)).empty()) return std::unexpected(kBadValue);
        continuing = false;
        return {};
    }
    if (data.starts_with("dword:")) {
        if (data.size() != 14) return std::unexpected(kBadValue);
        for (char c : data.substr(6))
            if (!is_hex_digit(c)) return std::unexpected(kBadValue);
        continuing = false;
        return {};
    }
    if (data.starts_with("hex:")) {
        continuing = TRY(check_hex_bytes(data.substr(4), true));
        return {};
    }
    if (data.starts_with("hex(")) {
        auto close = data.find("):", 4);
        if (close == std::string_view::npos || close == 4) return std::unexpected(kBadValue);
        for (char c : data.substr(4, close - 4))
            if (!is_hex_digit(c)) return std::unexpected(kBadValue);
        continuing = TRY(check_hex_bytes(data.substr(close + 2), true));
        return {};
    }
    return std::unexpected(kBadValue);
}

//! A key's tree as the registry holds it: every key by its path below the key in name_key() form
//! ("" for the key itself), with its values.
using KeyTree = std::map<std::string, std::vector<platform::RegValue>>;

KeyTree key_tree(const std::vector<platform::RegTreeKey>& read)
{
    KeyTree tree;
    for (const auto& key : read) tree.emplace(platform::name_key(key.below), key.values);
    return tree;
}

//! A string's bytes without the NULs that end it: reg.exe writes a REG_SZ in quotes, which an
//! import brings back with exactly one, whatever number it had.
std::vector<std::uint8_t> without_final_nuls(std::vector<std::uint8_t> data)
{
    while (data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0)
        data.resize(data.size() - 2);
    return data;
}

bool same_value(const platform::RegFileValue& exported, const platform::RegValue& held)
{
    if (exported.remove || exported.type != held.type) return false;
    if (held.type == platform::ValueType::Sz) return without_final_nuls(exported.data) == without_final_nuls(held.data);
    return exported.data == held.data;
}

//! Where the export and the key as the registry holds it differ (for the log), or nothing when
//! the export holds exactly the key: the same keys below it, each with the same values. Names
//! compare as the registry compares them, without regard to case.
std::optional<std::string> export_difference(const std::vector<platform::RegFileSection>& sections,
                                             std::string_view canonical, const KeyTree& held)
{
    const std::string key = platform::name_key(canonical);
    std::map<std::string, const platform::RegFileSection*> exported;
    for (const auto& section : sections) {
        const std::string name = platform::name_key(section.key);
        std::string below;
        if (name != key) {
            if (!name.starts_with(key + "\\")) return fmt::format("导出了其他键 {}", section.key);
            below = name.substr(key.size() + 1);
        }
        if (section.remove || !exported.emplace(below, &section).second)
            return fmt::format("键 {} 不止一节或被标为删除", section.key);
    }
    for (const auto& [below, values] : held) {
        auto found = exported.find(below);
        const std::string shown = below.empty() ? std::string(canonical) : fmt::format("{}\\{}", canonical, below);
        if (found == exported.end()) return fmt::format("缺少键 {}", shown);
        const auto& listed = found->second->values;
        for (const auto& value : values) {
            auto same_name = [&](const platform::RegFileValue& v) {
                return platform::name_key(v.name) == platform::name_key(value.name);
            };
            auto at = std::ranges::find_if(listed, same_name);
            if (at == listed.end()) return fmt::format("键 {} 缺少值 \"{}\"", shown, value.name);
            if (!same_value(*at, value)) return fmt::format("键 {} 的值 \"{}\" 与注册表不同", shown, value.name);
        }
        // Each value held was found under a name of its own: a count above theirs is more.
        if (listed.size() != values.size()) return fmt::format("键 {} 有注册表中没有的值", shown);
    }
    for (const auto& [below, section] : exported)
        if (!held.contains(below)) return fmt::format("导出了注册表中没有的键 {}", section->key);
    return std::nullopt;
}

//! Reads the key back from the registry in the view reg.exe exported it from and compares it
//! with the export, which the form check has passed.
std::expected<void, std::string> compare_with_registry(std::string_view text, std::string_view canonical,
                                                       platform::AccessMask view_flag)
{
    const std::string refused = fmt::format("注册表导出缺少待删键的完整内容: {}", canonical);
    auto differs = [&](std::string why) {
        LOG_WARN(kTarget, "注册表导出与注册表中的键不一致: {}: {}", canonical, why);
        return std::unexpected(refused);
    };
    auto sections = platform::parse_reg_text(text);
    if (!sections) return differs(sections.error());
    const auto slash = canonical.find('\\');
    const auto hive = platform::parse_hive(canonical.substr(0, slash));
    if (!hive) return differs("未知的注册表根");
    auto key = platform::open_key(*hive, canonical.substr(slash + 1), platform::access::kKeyRead | view_flag);
    if (!key) return differs(fmt::format("无法读取注册表中的键: {}", describe_os_error(key.error())));
    auto read = key->read_tree();
    if (!read) return differs(fmt::format("无法读取注册表中的键: {}", describe_os_error(read.error())));
    if (auto difference = export_difference(*sections, canonical, key_tree(*read))) return differs(std::move(*difference));
    return {};
}

}  // namespace

namespace detail {
void (*before_final_comparison_hook)(std::string_view key) = nullptr;
}  // namespace detail

std::uint64_t next_backup_sequence()
{
    return g_sequence.fetch_add(1);
}

std::optional<std::size_t> scan_quoted_reg_string(std::string_view text)
{
    if (text.empty() || text.front() != '"') return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '"') return i + 1;
    }
    return std::nullopt;
}

std::expected<bool, std::string> check_hex_bytes(std::string_view text, bool allow_empty)
{
    const std::string kBad = "注册表导出二进制值不完整，已拒绝删除";
    if (text.empty()) {
        if (allow_empty) return false;
        return std::unexpected(kBad);
    }
    bool continues = false;
    if (text.ends_with('\\')) {
        if (text.size() < 3 || text[text.size() - 2] != ',') return std::unexpected(kBad);
        text.remove_suffix(2);
        continues = true;
    }
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        auto piece = text::trim_unicode_white_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (piece.size() != 2 || !is_hex_digit(piece[0]) || !is_hex_digit(piece[1])) return std::unexpected(kBad);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return continues;
}

std::expected<std::string, std::string> decode_registry_export(std::string_view bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) return std::unexpected(std::string("注册表导出内容被截断，已拒绝删除"));
        std::string out;
        out.reserve(bytes.size());
        auto unit = [&](std::size_t i) {
            return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        };
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            char16_t u = unit(i);
            if (u >= 0xD800 && u <= 0xDBFF && i + 2 < bytes.size()) {
                char16_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    text::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            if (u >= 0xD800 && u <= 0xDFFF)
                return std::unexpected(fmt::format("注册表 UTF-16 解码失败: 位置 {} 处有不成对的代理项 0x{:04X}",
                                                   (i - 2) / 2, static_cast<unsigned>(u)));
            text::append_utf8(out, u);
        }
        return out;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!text::is_valid_utf8(bytes))
        return std::unexpected(std::string("注册表导出编码无法无损读取: 不是有效的 UTF-8"));
    return std::string(bytes);
}

std::expected<void, std::string> check_registry_export(std::string_view text, std::string_view canonical)
{
    auto lf = text.find('\n');
    if (lf == std::string_view::npos) return std::unexpected(std::string("注册表导出内容不完整，已拒绝删除"));
    auto first = text.substr(0, lf);
    while (first.ends_with('\r')) first.remove_suffix(1);
    if (first != kHeader) return std::unexpected(std::string("注册表导出格式不完整，已拒绝删除"));
    // The lines below are split at LF; reg.exe on Windows also ends one at a CR alone, and a NUL
    // ends the text for some readers: either would let a restore read other keys than this check.
    if (auto hazard = platform::find_reg_text_hazard(text, platform::RegComments::Allowed)) {
        if (hazard->kind == platform::RegTextHazard::Kind::Nul)
            return std::unexpected(fmt::format("注册表导出含有空字符，其他程序会读成不同的内容，已拒绝删除: {}", canonical));
        return std::unexpected(fmt::format("注册表导出含有单独的回车符，其他程序会读成不同的内容，已拒绝删除: {}", canonical));
    }

    const std::string key_text = text::to_lower(canonical);
    const std::string key_prefix = key_text + "\\";
    bool key_seen = false, continuing = false;
    for (auto raw : split_lines(text.substr(lf + 1))) {
        auto line = text::trim_unicode_white_space(raw);
        if (continuing) {
            continuing = TRY(check_hex_bytes(line, false));
            continue;
        }
        if (line.empty() || line.starts_with(';')) continue;
        if (line.starts_with('[')) {
            if (line.size() < 2 || !line.ends_with(']'))
                return std::unexpected(std::string("注册表导出节标题不完整，已拒绝删除"));
            auto name = text::to_lower(line.substr(1, line.size() - 2));
            if (name == key_text) key_seen = true;
            else if (!key_seen || !name.starts_with(key_prefix))
                return std::unexpected(fmt::format("注册表导出范围与待删条目不一致: {}", canonical));
            continuing = false;
            continue;
        }
        if (!key_seen) return std::unexpected(fmt::format("注册表导出缺少待删根键: {}", canonical));
        std::string_view data;
        if (line.starts_with("@=")) {
            data = line.substr(2);
        } else {
            auto end = scan_quoted_reg_string(line);
            if (!end || *end >= line.size() || line[*end] != '=')
                return std::unexpected(std::string("注册表导出键值不完整，已拒绝删除"));
            data = line.substr(*end + 1);
        }
        TRY(check_value_data(data, continuing));
    }
    // A key without values exports as its section lines alone: the comparison with the registry
    // says whether that is the whole key.
    if (!key_seen || continuing)
        return std::unexpected(fmt::format("注册表导出缺少待删键的完整内容: {}", canonical));
    return {};
}

std::expected<std::string, std::string> check_key_export(std::string_view bytes, std::string_view key,
                                                         platform::AccessMask view_flag)
{
    const auto canonical = TRY(canonical_key(key));
    auto decoded = TRY(decode_registry_export(bytes));
    TRY(check_registry_export(decoded, canonical.text));
    TRY(compare_with_registry(decoded, canonical.text, view_flag));
    return decoded;
}

std::expected<void, Win32Error> create_backup_folder(std::string_view folder, std::string_view own)
{
    if (own.empty()) return platform::create_folders(folder);
    auto opened = cleaner::open_own_folder(own, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(opened.error());
    return {};
}

std::expected<std::string, std::string> export_registry_backup(const std::vector<std::string>& keys,
                                                               std::string_view backup_folder,
                                                               std::string_view prefix, std::string_view own)
{
    return TRY(export_checked_registry_backup(keys, backup_folder, prefix, own)).path;
}

std::expected<RegistryBackup, std::string> export_checked_registry_backup(const std::vector<std::string>& keys,
                                                                          std::string_view backup_folder,
                                                                          std::string_view prefix, std::string_view own)
{
    if (keys.empty()) return std::unexpected(std::string("没有需要备份的注册表条目，已拒绝删除"));
    // Keys are checked before a tool is started or a folder made for it.
    for (const auto& key : keys) TRY(canonical_key(key));
    auto exported = TRY(export_keys(keys));

    const std::string bytes = platform::encode_reg_bytes(exported.merged);
    auto created = create_backup_folder(backup_folder, own);
    if (!created) return std::unexpected(fmt::format("创建注册表备份目录失败: {}", describe_os_error(created.error())));
    const std::string backup_path = platform::join_path(backup_folder, file_name(prefix, "reg"));
    const std::string pending_path = backup_path.substr(0, backup_path.size() - 3) + "pending";
    auto written = write_verified(pending_path, backup_path, bytes);
    TRY(remove_temporary(pending_path, written ? std::nullopt : std::optional(written.error())));
    return RegistryBackup{backup_path, std::move(exported.exports)};
}

std::string export_lacks_key(std::string_view key)
{
    auto canonical = canonical_key(key);
    return fmt::format("注册表导出缺少待删键的完整内容: {}", canonical ? canonical->text : std::string(key));
}

std::expected<bool, Win32Error> delete_key_as_exported(const platform::RegKey& key, std::string_view export_text,
                                                       std::string_view key_path)
{
    auto canonical = canonical_key(key_path);
    auto sections = platform::parse_reg_text(export_text);
    if (!canonical || !sections) {
        LOG_WARN(kTarget, "注册表导出无法再次读取，未删除: {}", key_path);
        return false;
    }
    if (detail::before_final_comparison_hook) detail::before_final_comparison_hook(canonical->text);
    // Read through the handle that deletes, in one step with the deletion: what an application
    // wrote to the key after its export was compared makes the key differ, and nothing goes.
    return key.delete_tree_if([&](const std::vector<platform::RegTreeKey>& tree) {
        if (auto difference = export_difference(*sections, canonical->text, key_tree(tree))) {
            LOG_WARN(kTarget, "注册表键在备份后已改变，未删除: {}: {}", canonical->text, *difference);
            return false;
        }
        return true;
    });
}

}  // namespace tolvaskern::scanner
