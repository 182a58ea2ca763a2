// Chat history by module and day, and chat attachments.
#include "ai/session.h"

#include "ai/config.h"
#include "cleaner/guarded_delete.h"
#include "data_dir/ai_sessions.h"
#include "data_dir/files.h"
#include "data_dir/folder_in_use.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/read_whole.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tolvaskern::ai {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::ai::session";
constexpr std::string_view kRecord = "struct AiSessionMessage";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kDayExtension = ".jsonl";
constexpr std::size_t kRangeCap = 200;

// Process-wide: makes every attachment name of one run unique, also within one millisecond.
std::atomic<std::uint64_t> ATTACHMENT_COUNTER{0};

using json_reader::read_bool;
using json_reader::read_i64;
using json_reader::read_string;
using json_reader::read_string_array;

std::expected<std::optional<std::string>, std::string> read_nullable_string(const json& value)
{
    if (value.is_null()) return std::optional<std::string>();
    return std::optional(TRY(read_string(value)));
}

bool is_valid_module_id(std::string_view id) { return data_dir::is_ai_session_module_id(id); }

bool is_valid_day(std::string_view day) { return data_dir::is_ai_session_day(day); }

std::expected<void, std::string> check_module_id(std::string_view id)
{
    if (!is_valid_module_id(id)) return std::unexpected(fmt::format("非法的模块标识: {}", id));
    return {};
}

std::expected<void, std::string> check_day(std::string_view day)
{
    if (!is_valid_day(day)) return std::unexpected(fmt::format("非法的日期格式（应为 YYYY-MM-DD）: {}", day));
    return {};
}

// Where the history's module folder lies, and the own folder it is entered from without
// following a link (the data directory for the default AI data folder).
struct ModuleFolder {
    std::string own;
    std::string path;
};

ModuleFolder module_folder_in(const std::string& folder, std::string_view module_id)
{
    return {data_dir::ai_sessions_own_folder(folder),
            platform::join_path(platform::join_path(folder, "sessions"), module_id)};
}

ModuleFolder module_folder_of(std::string_view module_id) { return module_folder_in(ai_data_dir(), module_id); }

bool is_missing(Win32Error code) { return code == win32::kFileNotFound || code == win32::kPathNotFound; }

bool is_valid_attachment_name(std::string_view name)
{
    if (name.empty() || name.size() > 96) return false;
    if (name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// The attachments' folder and the own folder it is entered from without following a link.
struct AttachmentFolder {
    std::string own;
    std::string path;
};

AttachmentFolder attachment_folder_in(const std::string& folder)
{
    return {data_dir::ai_sessions_own_folder(folder), platform::join_path(folder, "attachments")};
}

std::uint64_t unix_millis_now()
{
    auto since = platform::system_now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

json to_json(const AiSessionMessage& message)
{
    return {{"role", message.role},
            {"content", message.content},
            {"images", message.images},
            {"at", message.at},
            {"reasoningContent", message.reasoning_content ? json(*message.reasoning_content) : json(nullptr)},
            {"localToolOutput", message.local_tool_output},
            {"producedByProfile", message.produced_by_profile ? json(*message.produced_by_profile) : json(nullptr)}};
}

std::expected<AiSessionMessage, std::string> decode_ai_session_message(const json& value)
{
    AiSessionMessage message;
    if (value.is_array()) {
        const std::size_t n = value.size();
        if (n < 4) return std::unexpected(fmt::format("invalid length {}, expected {} with 7 elements", n, kRecord));
        if (n > 7) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
        message.role = TRY(read_string(value[0]));
        message.content = TRY(read_string(value[1]));
        message.images = TRY(read_string_array(value[2]));
        message.at = TRY(read_i64(value[3]));
        if (n > 4) message.reasoning_content = TRY(read_nullable_string(value[4]));
        if (n > 5) message.local_tool_output = TRY(read_bool(value[5]));
        if (n > 6) message.produced_by_profile = TRY(read_nullable_string(value[6]));
        return message;
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, kRecord));
    message.role = TRY(json_reader::field(value, "role", read_string));
    message.content = TRY(json_reader::field(value, "content", read_string));
    if (auto it = value.find("images"); it != value.end()) message.images = TRY(read_string_array(*it));
    message.at = TRY(json_reader::field(value, "at", read_i64));
    if (auto it = value.find("reasoningContent"); it != value.end()) message.reasoning_content = TRY(read_nullable_string(*it));
    if (auto it = value.find("localToolOutput"); it != value.end()) message.local_tool_output = TRY(read_bool(*it));
    if (auto it = value.find("producedByProfile"); it != value.end()) message.produced_by_profile = TRY(read_nullable_string(*it));
    return message;
}

json to_json(const AiSessionRange& range)
{
    json messages = json::array();
    for (const auto& message : range.messages) messages.push_back(to_json(message));
    return {{"messages", std::move(messages)}, {"hasMore", range.has_more}};
}

namespace {

// A day's file of the history with the folders it is reached through, from one reading of
// where the AI data folder is.
struct DayFile {
    ModuleFolder module;
    std::string path;
};

DayFile day_file_in(ModuleFolder module, std::string_view date)
{
    std::string path = platform::join_path(module.path, std::string(date) + std::string(kDayExtension));
    return DayFile{std::move(module), std::move(path)};
}

std::expected<DayFile, std::string> day_file(std::string_view module_id, std::string_view date)
{
    TRY(check_module_id(module_id));
    TRY(check_day(date));
    return day_file_in(module_folder_of(module_id), date);
}

}  // namespace

std::expected<std::string, std::string> session_file_path(std::string_view module_id, std::string_view date)
{
    return TRY(day_file(module_id, date)).path;
}

namespace {

//! What a day file over kMaxDayFileBytes gives: its loading refuses it, a range skips it.
enum class OversizedDay { Refuse, Skip };

// One day's messages; nullopt for a file over the bound that `oversized` skips, refused unread
// from the opened file's size and named in the log.
std::expected<std::optional<std::vector<AiSessionMessage>>, std::string> load_day(std::string_view module_id,
                                                                                  std::string_view date,
                                                                                  OversizedDay oversized)
{
    const auto [module, path] = TRY(day_file(module_id, date));
    // Entered from the own folder without following a link: what a link below it leads to is
    // not this history's, and is not shown as chat.
    auto found = data_dir::files::own_entry_info(module.own, path);
    if (!found && is_missing(found.error())) return std::vector<AiSessionMessage>{};
    if (!found) return std::unexpected(fmt::format("读取会话文件失败 {}: {}", path, describe_os_error(found.error())));
    if (found->kind == data_dir::files::Kind::Link)
        return std::unexpected(fmt::format("读取会话文件失败 {}: {}", path, describe_os_error(win32::kStoppedOnSymlink)));
    auto bytes = platform::read_file(path, kMaxDayFileBytes);
    if (!bytes) {
        const std::string cause = platform::describe_read_failure(bytes.error(), kMaxDayFileBytes);
        if (bytes.error() == win32::kFileTooLarge && oversized == OversizedDay::Skip) {
            LOG_WARN(kTarget, "跳过过大的会话文件 {}: {}", path, cause);
            return std::nullopt;
        }
        return std::unexpected(fmt::format("读取会话文件失败 {}: {}", path, cause));
    }
    if (!text::is_valid_utf8(*bytes)) return std::unexpected(fmt::format("读取会话文件失败 {}: {}", path, kNotUtf8));

    std::vector<AiSessionMessage> messages;
    std::string_view rest = *bytes;
    std::size_t line_number = 0;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++line_number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (text::trim_unicode_white_space(line).empty()) continue;
        auto value = json_reader::parse(line);
        auto message = value ? decode_ai_session_message(*value)
                             : std::expected<AiSessionMessage, std::string>(std::unexpect, value.error());
        if (!message) {
            LOG_WARN(kTarget, "跳过损坏的会话记录 {} 第 {} 行: {}", path, line_number, message.error());
            continue;
        }
        messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace

std::expected<std::vector<AiSessionMessage>, std::string> load_ai_session(std::string_view module_id,
                                                                          std::string_view date)
{
    auto day = load_day(module_id, date, OversizedDay::Refuse);
    if (!day) return std::unexpected(std::move(day.error()));
    return std::move(day->value());
}

std::expected<void, std::string> append_ai_session_message(std::string_view module_id, std::string_view date,
                                                           const AiSessionMessage& message)
{
    TRY(check_module_id(module_id));
    TRY(check_day(date));
    // Judged where it leads now and opened, as before every clearing run: a folder made a link
    // to a protected place since it was chosen receives nothing.
    auto ai = data_dir::ai_data_dir_for_housekeeping(cleaner::MissingFolders::Create);
    const auto [module, path] = day_file_in(module_folder_in(ai ? ai->path() : ai_data_dir(), module_id), date);
    const std::string& folder = module.path;
    if (!ai && ai.error().code == 0) return std::unexpected(ai.error().sentence);
    if (!ai) return std::unexpected(fmt::format("创建会话目录失败 {}: {}", folder, describe_os_error(ai.error().code)));
    // Made and entered from the judged folder's handle: a link at "sessions", at the module's
    // folder or below the data directory is not gone through.
    auto opened = cleaner::open_own_folder(*ai, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建会话目录失败 {}: {}", folder, describe_os_error(opened.error())));
    std::string line;
    try {
        line = dump_compact(to_json(message));
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("序列化会话消息失败: {}", error.what()));
    }
    line.push_back('\n');

    auto file = opened->append_child(platform::path_file_name(path));
    if (!file) return std::unexpected(fmt::format("打开会话文件失败 {}: {}", path, describe_os_error(file.error())));
    // A day past the read bound would be refused whole when loaded: the message is not added.
    if (auto day = opened->metadata(platform::path_file_name(path)); day && day->size + line.size() + 1 > kMaxDayFileBytes)
        return std::unexpected(fmt::format("写入会话消息失败: {}", describe_os_error(win32::kFileTooLarge)));
    // A write cut short earlier leaves the file without its final line feed: end that broken
    // line first, or this message would be glued onto it and skipped with it.
    auto last = file->last_byte();
    if (!last) return std::unexpected(fmt::format("写入会话消息失败: {}", describe_os_error(last.error())));
    if (*last && **last != '\n') line.insert(line.begin(), '\n');
    if (auto written = file->write(line); !written)
        return std::unexpected(fmt::format("写入会话消息失败: {}", describe_os_error(written.error())));
    return {};
}

std::expected<void, std::string> clear_ai_session(std::string_view module_id, std::string_view date)
{
    TRY(check_module_id(module_id));
    TRY(check_day(date));
    auto ai = data_dir::ai_data_dir_for_housekeeping();
    if (!ai && ai.error().missing()) return {};
    if (!ai) return std::unexpected(ai.error().sentence);
    const auto [module, path] = day_file_in(module_folder_in(ai->path(), module_id), date);
    // The entry itself, reached from the judged folder's handle without following a link: a link
    // to nothing is there to remove (the link goes, never its target); only a missing day is
    // nothing to clear.
    auto found = data_dir::files::own_entry_info(*ai, path);
    if (!found && is_missing(found.error())) return {};
    auto removed = found ? data_dir::files::remove_own_file(*ai, path)
                         : std::expected<void, Win32Error>(std::unexpect, found.error());
    if (!removed && removed.error() != win32::kFileNotFound)
        return std::unexpected(fmt::format("删除会话文件失败 {}: {}", path, describe_os_error(removed.error())));
    return {};
}

std::expected<void, std::string> clear_ai_module_session(std::string_view module_id)
{
    TRY(check_module_id(module_id));
    auto ai = data_dir::ai_data_dir_for_housekeeping();
    if (!ai && ai.error().missing()) return {};
    if (!ai) return std::unexpected(ai.error().sentence);
    const std::string folder = module_folder_in(ai->path(), module_id).path;
    if (auto cleared = data_dir::clear_ai_session_module(*ai, folder); !cleared)
        return std::unexpected(fmt::format("清空会话目录失败 {}: {}", folder, describe_os_error(cleared.error().code)));
    return {};
}

std::expected<AiSessionRange, std::string> load_ai_session_range(std::string_view module_id,
                                                                 std::string_view end_date,
                                                                 std::uint64_t max_messages)
{
    TRY(check_module_id(module_id));
    TRY(check_day(end_date));
    const std::size_t limit = max_messages == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(max_messages, kRangeCap));
    const auto [own, folder] = module_folder_of(module_id);
    auto found = data_dir::files::own_entry_info(own, folder);
    if ((!found && is_missing(found.error())) || (found && found->kind != data_dir::files::Kind::Directory &&
                                                  found->kind != data_dir::files::Kind::Link))
        return AiSessionRange{};
    // A link at the module's place is not listed through; the listing says why.
    auto entries = data_dir::files::list_own(own, folder);
    if (!entries)
        return std::unexpected(fmt::format("读取会话目录失败 {}: {}", folder, describe_os_error(entries.error())));

    std::vector<std::string> days;
    for (const auto& entry : *entries) {
        std::string_view name = entry.name;
        if (!text::is_valid_utf8(name) || !name.ends_with(kDayExtension)) continue;
        std::string_view stem = name.substr(0, name.size() - kDayExtension.size());
        if (is_valid_day(stem) && stem <= end_date) days.emplace_back(stem);
    }
    std::sort(days.begin(), days.end(), std::greater<>());  // newest first

    // Days are read newest first and kept in that order; the answer is assembled oldest first.
    std::vector<std::vector<AiSessionMessage>> read_days;
    std::size_t collected = 0;
    std::size_t days_done = 0;  // read, or skipped as larger than this store writes
    for (const auto& day : days) {
        if (collected >= limit) break;
        auto messages = TRY(load_day(module_id, day, OversizedDay::Skip));
        ++days_done;
        if (!messages) continue;
        collected += messages->size();
        read_days.push_back(std::move(*messages));
    }

    AiSessionRange range;
    range.messages.reserve(std::min(collected, 2 * limit));
    std::size_t skip = collected > 2 * limit ? collected - limit : 0;
    for (auto day = read_days.rbegin(); day != read_days.rend(); ++day)
        for (auto& message : *day) {
            if (skip > 0) {
                --skip;
                continue;
            }
            range.messages.push_back(std::move(message));
        }
    range.has_more = collected > 2 * limit || days_done < days.size();
    return range;
}

std::optional<std::string> decode_lenient_base64(std::string_view text)
{
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ' && c != '=') cleaned.push_back(c);
    std::string out;
    out.reserve(cleaned.size() / 4 * 3 + cleaned.size() % 4);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (char c : cleaned) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    return out;
}

std::string encode_base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                              (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    if (std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(left == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::expected<std::string, std::string> attachment_path(std::string_view name)
{
    if (!is_valid_attachment_name(name)) return std::unexpected(fmt::format("非法的附件名: {}", name));
    return platform::join_path(attachment_folder_in(ai_data_dir()).path, name);
}

std::expected<std::string, std::string> save_ai_attachment(std::string_view data_base64, std::string_view)
{
    auto bytes = decode_lenient_base64(data_base64);
    if (!bytes) return std::unexpected("base64 内容非法");
    if (bytes->size() > kMaxAttachmentBytes) return std::unexpected(fmt::format("附件过大（{} 字节）", bytes->size()));
    // Judged where it leads now, as for the history, and made and entered from the judged
    // folder's handle: a link at "attachments" is not written through.
    auto ai = data_dir::ai_data_dir_for_housekeeping(cleaner::MissingFolders::Create);
    const std::string folder = attachment_folder_in(ai ? ai->path() : ai_data_dir()).path;
    if (!ai && ai.error().code == 0) return std::unexpected(ai.error().sentence);
    if (!ai) return std::unexpected(fmt::format("创建附件目录失败 {}: {}", folder, describe_os_error(ai.error().code)));
    auto opened = cleaner::open_own_folder(*ai, folder, cleaner::MissingFolders::Create);
    if (!opened) return std::unexpected(fmt::format("创建附件目录失败 {}: {}", folder, describe_os_error(opened.error())));
    const std::string name = fmt::format("ai-attach-{}-{}.jpg", unix_millis_now(), ATTACHMENT_COUNTER.fetch_add(1));
    const std::string path = platform::join_path(folder, name);
    // A new file: a name taken (by another run's attachment or anything put there) is never reused.
    if (auto written = opened->write_new_child(name, *bytes); !written)
        return std::unexpected(fmt::format("写入附件失败 {}: {}", path, describe_os_error(written.error())));
    return name;
}

std::expected<std::string, std::string> read_ai_attachment(std::string_view name)
{
    if (!is_valid_attachment_name(name)) return std::unexpected(fmt::format("非法的附件名: {}", name));
    const auto [own, folder] = attachment_folder_in(ai_data_dir());
    const std::string path = platform::join_path(folder, name);
    auto fail = [&](Win32Error code) {
        return std::unexpected(fmt::format("读取附件失败 {}: {}", path, platform::describe_read_failure(code, kMaxAttachmentBytes)));
    };
    // Entered from the own folder without following a link: what a link at "attachments" or at
    // the name leads to is not this history's, and is not read as one of its pictures.
    auto opened = cleaner::open_own_folder(own, folder);
    if (!opened && is_missing(opened.error())) return std::string();
    if (!opened) return fail(opened.error());
    // Opened from the folder's handle and judged on what was opened: a link, a pipe or a device
    // is refused there (a pipe never waited on), as every entry that is not a file is.
    auto file = opened->read_child(name);
    if (!file) {
        if (is_missing(file.error())) return std::string();
        // A folder of that name holds no picture either: nothing to show, as for a missing file.
        if (auto found = opened->metadata(name); found && found->is_folder()) return std::string();
        return fail(file.error());
    }
    // No larger than a save accepts: anything bigger was not stored here by the program.
    auto bytes = platform::read_whole(*file, kMaxAttachmentBytes);
    if (!bytes) return fail(bytes.error());
    return "data:image/jpeg;base64," + encode_base64(*bytes);
}

}  // namespace tolvaskern::ai
