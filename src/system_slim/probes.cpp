/*
 * Reads the state and size of three items, hibernation, page file and search index, from the
 * registry, the file system and the service manager, and turns them into SlimItem records with
 * their texts. Small readers at the top give a fallback or nullopt instead of an error, so each
 * probe can go on with what it got. For the page file, the raw registry data becomes strings, each
 * usable string an entry, and the entries are sorted into drive C and the others.
 */
#include "system_slim/probes.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <fmt/format.h>

namespace tolvaskern::system_slim {

namespace {

constexpr std::string_view kPowerKey = "SYSTEM\\CurrentControlSet\\Control\\Power";
constexpr std::string_view kMemoryKey = "System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr std::string_view kSearchServiceKey = "SYSTEM\\CurrentControlSet\\Services\\WSearch";

//! An environment variable that is set and valid UTF-8, else the fallback.
std::string env_or(std::string_view name, std::string_view fallback)
{
    auto value = platform::get_env(name);
    if (!value || !text::is_valid_utf8(*value)) return std::string(fallback);
    return *value;
}

std::optional<std::uint64_t> file_length(std::string_view path)
{
    auto metadata = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (!metadata) return std::nullopt;
    return metadata->size;
}

// Nullopt covers a missing key, a missing value and a value that read_dword refuses alike, so
// callers must treat it as unknown and not as 0.
std::optional<std::uint32_t> read_machine_dword(std::string_view key_path, std::string_view name)
{
    auto key = platform::open_key(platform::Hive::LocalMachine, key_path, platform::access::kKeyRead);
    if (!key) return std::nullopt;
    auto value = key->read_dword(name);
    if (!value) return std::nullopt;
    return *value;
}

//! Splits at runs of white space (Unicode white space as the registry strings may hold).
std::vector<std::string> split_white_space(std::string_view text)
{
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    auto flush = [&] {
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
    };
    while (i < text.size()) {
        const auto rest = text.substr(i);
        // A white-space character is one that trimming removes entirely.
        std::size_t width = 0;
        // Tries 1, 2 and 3 bytes because the white space trim_text knows takes up to three bytes
        // in UTF-8; U+3000 is found at n = 3, as its first one or two bytes alone are not trimmed.
        for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            if (n > rest.size()) break;
            if (trim_text(rest.substr(0, n)).empty()) {
                width = n;
                break;
            }
        }
        if (width) {
            flush();
            i += width;
        } else {
            current += text[i++];
        }
    }
    flush();
    return pieces;
}

std::string strip_trailing_commas(std::string text)
{
    while (!text.empty() && text.back() == ',') text.pop_back();
    return text;
}

// A missing or non-numeric piece counts as 0. In "C:\pagefile.sys 4096 8192" index 1 gives 4096,
// and 4096 << 20 is 4294967296 bytes.
std::uint64_t megabytes_of(const std::vector<std::string>& pieces, std::size_t index)
{
    if (index >= pieces.size()) return 0;
    auto digits = strip_trailing_commas(pieces[index]);
    // Megabytes to bytes; a count too large for that wraps, as the shift does on Windows.
    return parse_unsigned_decimal(digits).value_or(0) << 20;
}

}  // namespace

// Accepts a line only when its first piece starts with one character, a colon and a backslash.
// That character is not tested, so "?:\pagefile.sys" passes, and both sizes may be absent.
std::optional<PagingFileEntry> parse_paging_file_line(std::string_view text)
{
    const auto pieces = split_white_space(text);
    if (pieces.empty()) return std::nullopt;
    auto path = strip_trailing_commas(pieces[0]);
    if (path.size() <= 2 || path[1] != ':' || path[2] != '\\') return std::nullopt;
    return PagingFileEntry{std::move(path), megabytes_of(pieces, 1), megabytes_of(pieces, 2)};
}

std::vector<std::string> paging_file_strings(std::string_view raw)
{
    std::vector<std::string> strings;
    std::u16string current;
    const std::size_t units = raw.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // Builds each unit from its low byte first; the casts to unsigned char keep bytes from
        // 0x80 up from being sign-extended into the high half. An odd byte at the end was already
        // dropped by the division.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                                    (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
        if (unit == 0) {
            if (current.empty()) return strings;  // the empty string ends the list
            strings.push_back(text::utf16_to_utf8(current));
            current.clear();
            continue;
        }
        // Surrogates are replaced one by one, so a character outside the basic plane becomes two
        // U+FFFD and the conversion to UTF-8 gets no unpaired half.
        current.push_back(unit >= 0xD800 && unit <= 0xDFFF ? char16_t{0xFFFD} : unit);
    }
    // Data that stops without a terminating zero still yields its last string.
    if (!current.empty()) strings.push_back(text::utf16_to_utf8(current));
    return strings;
}

std::string hiberfil_path() { return env_or("SystemDrive", "C:") + "\\hiberfil.sys"; }

bool is_hibernation_enabled()
{
    // A readable value decides alone, and anything but 1 means off; the file is looked at only
    // when the value cannot be read.
    if (auto value = read_machine_dword(kPowerKey, "HibernateEnabled")) return *value == 1;
    return platform::file_metadata(hiberfil_path(), platform::FollowLinks::Yes).has_value();
}

SlimItem probe_hibernation_item()
{
    SlimItem item;
    item.id = "hibernation";
    item.name = "休眠文件";
    item.description = "Windows 休眠功能会在 C 盘创建与内存大小相当的 hiberfil.sys 文件";
    item.warning = "关闭休眠将导致快速启动功能失效，电脑无法进入休眠状态";
    item.enabled = is_hibernation_enabled();
    item.size = file_length(hiberfil_path()).value_or(0);
    item.actionable = true;
    item.status_text = item.enabled ? "当前已启用休眠和快速启动相关能力"
                                    : "当前已关闭休眠，hiberfil.sys 不再占用系统盘空间";
    item.action_text = item.enabled ? "关闭休眠" : "开启休眠";
    return item;
}

SlimItem probe_pagefile_item()
{
    std::vector<PagingFileEntry> entries;
    // Lines that do not parse are dropped, so an unreadable key, a missing value and a list
    // without a usable line all end as no entries, which the texts below present as managed by the
    // system.
    if (auto key = platform::open_key(platform::Hive::LocalMachine, kMemoryKey, platform::access::kKeyRead)) {
        if (auto value = key->query_value("PagingFiles")) {
            const std::string_view raw(reinterpret_cast<const char*>(value->data.data()), value->data.size());
            for (const auto& line : paging_file_strings(raw))
                if (auto entry = parse_paging_file_line(line)) entries.push_back(std::move(*entry));
        }
    }

    std::vector<std::string> c_texts, other_texts;
    std::uint64_t c_total = 0, other_total = 0;
    for (const auto& entry : entries) {
        // The file's actual length wins; the configured maximum stands in when the file cannot be
        // read, and it is 0 if the line named none.
        const auto size = file_length(entry.path).value_or(entry.maximum_size);
        auto line = fmt::format("{} ({})", entry.path, slim_size_text(size));
        const auto lower = text::to_lower(entry.path);
        if (lower.size() > 1 && lower.starts_with("c:")) {
            c_texts.push_back(std::move(line));
            c_total += size;
        } else {
            other_texts.push_back(std::move(line));
            other_total += size;
        }
    }

    SlimItem item;
    item.id = "pagefile";
    item.name = "虚拟内存";
    item.warning = "虚拟内存对系统稳定性至关重要，不建议直接删除，请通过系统设置迁移到其他磁盘";
    // Size and actionable state follow drive C: with 2 GB on C and 4 GB on D the item shows 2 GB.
    // Only when the total for C is 0 does it show the other drives' total, and then it is neither
    // enabled nor actionable.
    item.size = c_total != 0 ? c_total : other_total;
    item.enabled = item.actionable = c_total != 0;
    constexpr std::string_view kSuggest = "当前分页文件: {}。建议将虚拟内存迁移到非系统盘以释放 C 盘空间";
    if (entries.empty()) {
        item.description = fmt::format(fmt::runtime(kSuggest), "系统管理");
    } else if (entries.size() == 1 && c_texts.size() == 1) {
        item.description = fmt::format(fmt::runtime(kSuggest), c_texts.front());
    } else {
        std::string joined;
        for (const auto* list : {&c_texts, &other_texts})
            for (const auto& line : *list) joined += (joined.empty() ? "" : "、") + line;
        item.description = fmt::format("分页文件分布在{}磁盘：{}。",
                                       c_total != 0 && other_total != 0 ? "多个" : "一个", joined);
    }
    if (c_total != 0) {
        item.status_text = "检测到 C 盘分页文件，可按需迁移到其他磁盘";
        item.action_text = "打开系统设置";
    } else if (!entries.empty()) {
        item.status_text = "C 盘未检测到分页文件，无需迁移";
        item.action_text = "无需操作";
    } else {
        item.status_text = "当前由系统自动管理，未读取到固定分页文件配置";
        item.action_text = "无需操作";
    }
    return item;
}

SlimItem probe_search_index_item()
{
    enum class State { Running, NotRunning, Disabled, NotInstalled };
    State state;
    // A start type of 4 means a disabled service in Windows. A value that cannot be read never
    // equals 4, so the service manager is then asked.
    if (read_machine_dword(kSearchServiceKey, "Start") == 4u) {
        state = State::Disabled;
    } else {
        switch (platform::query_service_state("WSearch")) {
        case platform::ServiceState::NotInstalled: state = State::NotInstalled; break;
        case platform::ServiceState::Stopped: state = State::NotRunning; break;
        // States other than these two count as running, which makes the item actionable below.
        default: state = State::Running; break;
        }
    }
    const auto index = platform::join_path(env_or("ProgramData", "C:\\ProgramData"),
                                           "Microsoft\\Search\\Data\\Applications\\Windows\\Windows.db");

    SlimItem item;
    item.id = "search_index";
    item.name = "Windows 搜索索引";
    item.description = "Windows 搜索索引数据库（Windows.db）异常膨胀时，重建可释放数 GB 空间，重建在后台进行";
    item.warning = "重建期间搜索结果可能不完整，重建需数小时且会重新索引全部文件；膨胀问题可能再次出现";
    item.size = file_length(index).value_or(0);
    item.actionable = state == State::Running;
    switch (state) {
    case State::Running:
        item.status_text = fmt::format("Windows Search 服务运行中，索引数据库约 {}", slim_size_text(item.size));
        item.action_text = "重建索引";
        break;
    case State::NotRunning:
        item.status_text = "Windows Search 服务已停止，启动服务后可重建索引";
        item.action_text = "服务未运行";
        break;
    case State::Disabled:
        item.status_text = "Windows Search 服务已被禁用，无法重建索引";
        item.action_text = "服务已禁用";
        break;
    case State::NotInstalled:
        item.status_text = "未检测到 Windows Search 服务";
        item.action_text = "未安装搜索服务";
        break;
    }
    return item;
}

}  // namespace tolvaskern::system_slim
