/*
 * Keeps the list of driver backups as string values in one registry key, with the folder as the
 * value's name and the rest as compact JSON. Writing creates the key when needed, withdrawing
 * deletes one value, and reading first has the key itself checked, then parses each value and
 * drops those that do not pass. Since the folder is the name, recording the same folder again
 * replaces the earlier entry.
 */
#include "driver_cleanup/backup_record.h"

#include "driver_cleanup/pnputil.h"
#include "platform/record_key.h"
#include "support/json.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace tolvaskern::driver_cleanup {

namespace {

namespace access = platform::access;
using platform::AccessMask;

// Far more than the record of any package's files; a larger value is not one of ours.
constexpr std::size_t kMaxRecordBytes = 4 << 20;

std::expected<platform::RegKey, std::string> open_record_key(AccessMask rights)
{
    auto key = platform::open_key(platform::Hive::LocalMachine, kBackupRecordKey, platform::View::Bit64, rights);
    if (!key) return std::unexpected(describe_os_error(key.error()));
    return std::move(*key);
}

//! A path below a folder as the program writes one: components neither empty nor "." or "..".
bool plain_relative(std::string_view path)
{
    while (true) {
        const auto end = path.find('\\');
        const auto part = path.substr(0, end);
        // "a\b.sys" passes as "a" then "b.sys"; an empty path, a trailing backslash or "a\..\b"
        // fails. A forward slash is refused because Windows takes it as a separator too, so
        // "a/../b" would otherwise pass as a single component.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos) return false;
        if (end == std::string_view::npos) return true;
        path.remove_prefix(end + 1);
    }
}

// The folder is left out of the text: it is the value's name, and read_record gets it from there.
std::string record_text(const std::string& published_name, const DriverBackup& backup)
{
    return dump_compact(
        json{{"published_name", published_name}, {"inf", backup.inf}, {"files", backup_files_json(backup.files)}});
}

std::optional<RecordedBackup> read_record(std::string folder, std::string_view text)
{
    auto document = json_reader::parse(text);
    if (!document || !document->is_object()) return std::nullopt;
    auto published = json_reader::field(*document, "published_name", json_reader::read_string);
    auto inf = json_reader::field(*document, "inf", json_reader::read_string);
    auto files = document->find("files");
    if (!published || !inf || files == document->end()) return std::nullopt;
    auto listed = read_backup_files(*files);
    if (!listed || !plain_relative(folder) || !plain_relative(*inf)) return std::nullopt;
    // The INF must itself be among the files, spelled the same to the letter, so that its size and
    // digest are on record too.
    if (!std::ranges::all_of(*listed, [](const BackupFile& file) { return plain_relative(file.path); }) ||
        std::ranges::none_of(*listed, [&](const BackupFile& file) { return file.path == *inf; }))
        return std::nullopt;
    return RecordedBackup{std::move(*published), DriverBackup{std::move(folder), std::move(*inf), std::move(*listed)}};
}

}  // namespace

std::expected<void, std::string> record_backup(const std::string& published_name, const DriverBackup& backup)
{
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("记录驱动包 {} 的备份失败: {}", published_name, why));
    };
    auto created = platform::create_record_key(kBackupRecordKey);
    if (!created) return failed(describe_os_error(created.error()));
    if (created->cleared)
        LOG_WARN(kLogTarget, "驱动备份记录键可被管理员以外的账户修改，已清空: HKEY_LOCAL_MACHINE\\{}", kBackupRecordKey);
    const platform::RegKey& key = created->key;
    if (auto written = key.set_string(backup.folder, record_text(published_name, backup)); !written)
        return failed(describe_os_error(written.error()));
    return {};
}

// Best effort: the caller gets no error, a key that cannot be opened ends it silently, and a value
// already absent counts as done.
void withdraw_backup_record(const DriverBackup& backup)
{
    auto key = open_record_key(access::kKeySetValue);
    if (!key) return;
    if (auto removed = key->delete_value(backup.folder); !removed && removed.error() != win32::kFileNotFound)
        LOG_WARN(kLogTarget, "撤销驱动备份记录失败 {}: {}", backup.folder, describe_os_error(removed.error()));
}

std::expected<std::vector<RecordedBackup>, std::string> recorded_backups()
{
    std::vector<RecordedBackup> recorded;
    auto opened = platform::open_record_key(kBackupRecordKey, access::kKeyRead);
    const auto refused = [](std::string_view why) {
        return std::unexpected(fmt::format("读取驱动备份记录失败 HKEY_LOCAL_MACHINE\\{}: {}", kBackupRecordKey, why));
    };
    if (!opened) return refused(platform::describe_record_key_refusal(opened.error()));
    if (!*opened) return recorded;
    auto values = (*opened)->enum_values();
    if (!values) return refused(describe_os_error(values.error()));
    for (const auto& value : *values) {
        // The limit applies to the raw UTF-16 bytes, 4 << 20 = 4194304, before anything is decoded
        // or parsed.
        if (value.type != platform::ValueType::Sz || value.data.size() > kMaxRecordBytes) continue;
        // Registry strings may be stored with their terminating zeros, which are not part of the
        // JSON and have to go before it is parsed.
        auto text = platform::decode_utf16le(value.data.data(), value.data.size());
        while (!text.empty() && text.back() == '\0') text.pop_back();
        // A value that fails a check is left out without an error, so one bad entry does not hide
        // the others.
        if (auto read = read_record(value.name, text)) recorded.push_back(std::move(*read));
    }
    // Plain text order, not numeric: "oem10.inf" comes before "oem2.inf".
    std::ranges::sort(recorded, [](const RecordedBackup& a, const RecordedBackup& b) {
        return text::to_lower_ascii(a.backup.folder) < text::to_lower_ascii(b.backup.folder);
    });
    return recorded;
}

}  // namespace tolvaskern::driver_cleanup
