#include "scanner/junk/recycle_bin.h"

#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/shell.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/parallel.h"
#include "support/text.h"

#include <algorithm>
#include <fmt/format.h>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::recycle_bin";
constexpr std::size_t kHeaderSize = 28;
// 1970-01-01 in FILETIME ticks (100 ns since 1601).
constexpr std::uint64_t kUnixEpochSeconds = 11644473600ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

template <typename T>
T read_le(std::string_view bytes, std::size_t offset)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

bool is_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// A path as a quoted, escaped literal, the way our logs show paths in debug form.
std::string debug_quoted(std::string_view path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

struct DriveListing {
    RecycleDriveContext context;
    std::vector<RecycleInfoEntry> info_entries;
};

std::optional<DriveListing> list_drive_bin(char letter, const std::string& sid, CleanupCategory category)
{
    DriveListing listing;
    listing.context.folder = fmt::format("{}:\\$Recycle.Bin\\{}", letter, sid);
    listing.context.category = category;
    auto entries = platform::list_folder(listing.context.folder);
    if (!entries) {
        LOG_DEBUG(kLogTarget, "无法读取回收站目录 {}: {}", debug_quoted(listing.context.folder),
                  describe_os_error(entries.error()));
        return std::nullopt;
    }
    for (const auto& entry : *entries) {
        const auto& name = entry.name;
        if (!text::is_valid_utf8(name) || name.size() <= 2) continue;
        if (name.starts_with("$I")) {
            listing.info_entries.push_back({platform::join_path(listing.context.folder, name), name.substr(2)});
        } else if (name.starts_with("$R")) {
            // Links and junctions do not count as folders: the listing's own type says so.
            listing.context.content_is_dir[text::to_lower_ascii(name.substr(2))] =
                entry.kind == platform::EntryKind::Folder;
        }
    }
    return listing;
}

}  // namespace

std::optional<RecycleInfo> parse_recycle_info(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize) return std::nullopt;
    if (read_le<std::uint64_t>(bytes, 0) != 2) return std::nullopt;
    const std::uint64_t units = read_le<std::uint32_t>(bytes, 24);
    if (units == 0 || bytes.size() < kHeaderSize + 2 * units) return std::nullopt;

    std::u16string path_units;
    for (std::uint64_t i = 0; i < units; ++i) {
        auto unit = read_le<char16_t>(bytes, kHeaderSize + 2 * i);
        if (unit == 0) break;
        path_units.push_back(unit);
    }
    if (path_units.empty()) return std::nullopt;
    RecycleInfo info;
    info.original_path = text::utf16_to_utf8(path_units);
    if (is_blank(info.original_path)) return std::nullopt;

    info.size = read_le<std::uint64_t>(bytes, 8);
    const auto ticks = read_le<std::uint64_t>(bytes, 16);
    if (ticks >= kUnixEpochSeconds * kTicksPerSecond)
        info.deleted_time = static_cast<std::int64_t>(ticks / kTicksPerSecond - kUnixEpochSeconds);
    return info;
}

std::optional<RecycleInfo> parse_recycle_info_file(std::string_view path)
{
    auto bytes = platform::read_file(path, platform::kRecycleInfoMaxBytes);
    if (!bytes) return std::nullopt;
    return parse_recycle_info(*bytes);
}

std::optional<JunkFile> build_recycle_item(const RecycleDriveContext& context, const RecycleInfoEntry& entry)
{
    auto partner = context.content_is_dir.find(text::to_lower_ascii(entry.suffix));
    if (partner == context.content_is_dir.end()) return std::nullopt;
    auto info = parse_recycle_info_file(entry.info_path);
    if (!info) return std::nullopt;

    JunkFile item;
    item.path = text::lossy_utf8(platform::join_path(context.folder, "$R" + entry.suffix));
    auto name = platform::path_file_name(info->original_path);
    item.name = name.empty() ? info->original_path : name;
    item.size = info->size;
    item.modified_time = info->deleted_time;
    item.is_dir = partner->second;
    item.category = context.category;
    item.original_path = std::move(info->original_path);
    return item;
}

const std::optional<std::string>& current_user_sid()
{
    // Held for the life of the process, an absent answer included: a failed lookup is not retried.
    static const std::optional<std::string> sid = []() -> std::optional<std::string> {
        auto text = platform::current_user_sid();
        if (text.empty()) return std::nullopt;
        return text::lossy_utf8(text);
    }();
    return sid;
}

void scan_recycle_bin(CleanupCategory category, JunkCategory& result)
{
    const auto& sid = current_user_sid();
    if (!sid) {
        LOG_WARN(kLogTarget, "无法获取当前用户 SID，跳过回收站扫描");
        return;
    }

    std::vector<JunkFile> items;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!platform::is_folder(fmt::format("{}:\\", letter))) continue;
        auto listing = list_drive_bin(letter, *sid, category);
        if (!listing) continue;

        // Each slot is written by one task only; the drive's items are kept in listing order.
        std::vector<std::optional<JunkFile>> built(listing->info_entries.size());
        parallel::for_each_index(built.size(), [&](std::size_t i) {
            built[i] = build_recycle_item(listing->context, listing->info_entries[i]);
        });
        for (auto& item : built)
            if (item) items.push_back(std::move(*item));
    }

    std::sort(items.begin(), items.end(), [](const JunkFile& a, const JunkFile& b) { return a.path < b.path; });
    for (auto& item : items) {
        result.total_size += item.size;
        result.file_count += 1;
        result.files.push_back(std::move(item));
    }
}

}  // namespace tolvaskern::scanner
