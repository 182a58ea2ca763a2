/*
 * Turns the raw storage snapshot into display records and those records into JSON.
 * physical_disk_list groups the lettered partitions by disk number, then passes each raw disk with
 * its volumes to build_physical_disks, which sends each loosely typed field through its own
 * mapper. Those fields may hold a number, a string or an array, so the mappers first flatten them
 * with value_text and then match words or a decimal code. Unrecognised values end in a fallback
 * word, not an error; only an empty disk list fails. No state is kept between calls.
 */
#include "disk_health/physical_disks.h"

#include "support/float_json.h"
#include "support/text.h"

#include <algorithm>
#include <map>

namespace tolvaskern::disk_health {

namespace {

// Absent and blank text both come out empty, so callers cannot tell them apart. Only ASCII white
// space is cut, and only at the ends: " Disk 1 " gives "Disk 1".
std::string clean_text(const std::optional<std::string>& text)
{
    if (!text) return {};
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    auto begin = text->find_first_not_of(kSpace);
    if (begin == std::string::npos) return {};
    auto end = text->find_last_not_of(kSpace);
    return text->substr(begin, end - begin + 1);
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Words are tried before codes, so "SSD" and 4 both give "SSD". An array [4] flattens to "4" and
// works too, while [3, 4] becomes "3, 4", which is no single code, and ends in the default.
std::string media_type_of(const std::optional<json>& raw)
{
    auto text = text::to_lower_ascii(value_text(raw));
    if (contains(text, "ssd")) return "SSD";
    if (contains(text, "hdd")) return "HDD";
    if (contains(text, "scm")) return "SCM";
    switch (status_code(raw).value_or(0)) {
    case 3: return "HDD";
    case 4: return "SSD";
    case 5: return "SCM";
    default: return "未知";
    }
}

std::string bus_type_of(const std::optional<json>& raw)
{
    struct Word { std::string_view word, bus; };
    // "raid" names the SCSI miniport that RAID controllers present, not the RAID code 8.
    static constexpr Word kWords[] = {
        {"nvme", "NVMe"}, {"sata", "SATA"}, {"usb", "USB"}, {"scsi", "SCSI"}, {"raid", "SCSI"},
        {"ide", "ATA"},   {"hdc", "ATA"},   {"ata", "ATA"}, {"1394", "IEEE 1394"},
    };
    auto text = text::to_lower_ascii(value_text(raw));
    // The first match wins, so the order matters: "sata" contains "ata" and must be tested before
    // it, or SATA disks would be shown as ATA.
    for (const auto& word : kWords)
        if (contains(text, word.word)) return std::string(word.bus);
    switch (status_code(raw).value_or(0)) {
    case 3: return "ATA";
    case 7: return "USB";
    case 8: return "RAID";
    case 10: return "SAS";
    case 11: return "SATA";
    case 14: return "虚拟磁盘";
    case 16: return "存储空间";
    case 17: return "NVMe";
    default: return "未知";
    }
}

// Compares the whole text, because a substring test for "healthy" would also accept "unhealthy".
// Codes arrive as text here: the number 2 has been flattened to "2".
std::string health_status_of(const std::optional<json>& raw)
{
    auto text = text::to_lower_ascii(value_text(raw));
    if (text == "0" || text == "healthy") return "Healthy";
    if (text == "1" || text == "warning") return "Warning";
    if (text == "2" || text == "3" || text == "unhealthy" || text == "failed") return "Unhealthy";
    return "Unknown";
}

// Accepts digits with at most one leading plus; a minus, a space or a decimal point gives no code,
// so "2.0" is refused.
std::optional<std::uint32_t> decimal_code(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap however long the text is.
        // "4294967295" passes and "4294967296" does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A text that is wholly "online" or "ok" is settled first; otherwise each listed code is
// translated and pieces without a label are dropped. [2, 5] flattens to "2, 5" and gives "正常,
// 预测性故障".
std::string operational_status_of(const std::optional<json>& raw)
{
    auto text = value_text(raw);
    auto lower = text::to_lower_ascii(text);
    if (lower == "online" || lower == "ok") return "正常";
    std::string labels;
    std::size_t start = 0;
    while (true) {
        // This separator must stay the one value_text writes between array elements, or lists
        // would no longer split into codes.
        auto comma = text.find(", ", start);
        auto piece = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (auto code = decimal_code(piece))
            if (auto label = operational_status_label(*code)) {
                if (!labels.empty()) labels += ", ";
                labels += *label;
            }
        // Tested after the piece is handled, so the last code, which no comma follows, is still
        // counted.
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    return labels.empty() ? "未知" : labels;
}

}  // namespace

// Null, objects and nested arrays have no scalar form and share the fallback word with blank
// strings.
std::string scalar_text(const json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Integers as written; other numbers in their shortest form, a whole one keeping ".0".
    if (value.is_number()) return value.dump();
    if (value.is_string()) {
        auto text = clean_text(value.get<std::string>());
        return text.empty() ? "未知" : text;
    }
    return "未知";
}

// An empty array gives an empty string, not the fallback word; status_code finds no code in
// either.
std::string value_text(const std::optional<json>& value)
{
    if (!value) return "未知";
    if (value->is_array()) {
        std::string out;
        for (std::size_t i = 0; i < value->size(); ++i) {
            if (i) out += ", ";
            out += scalar_text((*value)[i]);
        }
        return out;
    }
    return scalar_text(*value);
}

std::optional<std::uint32_t> status_code(const std::optional<json>& value) { return decimal_code(value_text(value)); }

std::optional<std::string_view> operational_status_label(std::uint32_t code)
{
    switch (code) {
    case 2: return "正常";
    case 3: return "降级";
    case 4: return "高负载";
    case 5: return "预测性故障";
    case 6: return "错误";
    case 7: return "不可恢复错误";
    case 10: return "已停止";
    case 11: return "服务中";
    case 12: return "无连接";
    case 13: return "通信中断";
    case 17: return "已完成";
    default: return std::nullopt;
    }
}

json to_json(const VolumeInfo& volume)
{
    return json{{"drive_letter", volume.drive_letter}, {"volume_name", volume.volume_name},
                {"file_system", volume.file_system},   {"total_space", volume.total_space},
                {"used_space", volume.used_space},     {"free_space", volume.free_space},
                {"usage_percent", float32_json(volume.usage_percent)}};
}

json to_json(const PhysicalDiskInfo& disk)
{
    // Starts as an array so that a disk without volumes is written as [] and not as null.
    json volumes = json::array();
    for (const auto& volume : disk.volumes) volumes.push_back(to_json(volume));
    return json{{"number", disk.number ? json(*disk.number) : json(nullptr)},
                {"model", disk.model},
                {"serial_number", disk.serial_number},
                {"firmware_version", disk.firmware_version},
                {"media_type", disk.media_type},
                {"bus_type", disk.bus_type},
                {"health_status", disk.health_status},
                {"operational_status", disk.operational_status},
                {"size", disk.size},
                {"drive_letters", disk.drive_letters},
                {"volumes", std::move(volumes)}};
}

PhysicalDiskInfo build_physical_disks(const RawPhysicalDisk& raw, std::vector<VolumeInfo> volumes)
{
    PhysicalDiskInfo disk;
    disk.number = raw.number;
    disk.model = clean_text(raw.model);
    disk.serial_number = clean_text(raw.serial_number);
    disk.firmware_version = clean_text(raw.firmware_version);
    disk.size = raw.size.value_or(0);
    disk.media_type = media_type_of(raw.media_type);
    disk.bus_type = bus_type_of(raw.bus_type);
    disk.health_status = health_status_of(raw.health_status);
    disk.operational_status = operational_status_of(raw.operational_status);
    // The letters are copied out before the volumes are moved away on the next step; swapping the
    // two would leave the list empty.
    for (const auto& volume : volumes) disk.drive_letters.push_back(volume.drive_letter);
    disk.volumes = std::move(volumes);
    return disk;
}

std::expected<std::vector<PhysicalDiskInfo>, std::string> physical_disk_list(const StorageSnapshot& snapshot)
{
    std::map<std::uint32_t, std::vector<VolumeInfo>> by_disk;
    for (const auto& partition : snapshot.partitions) {
        // A partition without a disk number or letter cannot be placed or shown, so it is left
        // out.
        if (!partition.disk_number || !partition.drive_letter) continue;
        // Takes the first ASCII letter wherever it stands, so "c", "C:" and "C:\" all end up as
        // "C:".
        auto letter = std::ranges::find_if(*partition.drive_letter, [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        if (letter == partition.drive_letter->end()) continue;
        VolumeInfo volume;
        // Lower-case letters sort above upper-case ones in ASCII, so one comparison is enough
        // here: 'c' - 'a' + 'A' is 'C'.
        volume.drive_letter = std::string(1, static_cast<char>(*letter >= 'a' ? *letter - 'a' + 'A' : *letter)) + ":";
        volume.volume_name = clean_text(partition.volume_name);
        volume.file_system = clean_text(partition.file_system);
        volume.total_space = partition.total_space.value_or(0);
        volume.used_space = partition.used_space.value_or(0);
        volume.free_space = partition.free_space.value_or(0);
        volume.usage_percent = partition.usage_percent.value_or(0);
        by_disk[*partition.disk_number].push_back(std::move(volume));
    }
    std::vector<PhysicalDiskInfo> disks;
    // Volumes whose disk number matches no listed disk stay behind in the map and are dropped with
    // it.
    for (const auto& raw : snapshot.physical_disks) {
        std::vector<VolumeInfo> volumes;
        // The first disk reporting a number takes its volumes; a later one with the same number gets none.
        if (raw.number)
            if (auto it = by_disk.find(*raw.number); it != by_disk.end()) {
                volumes = std::move(it->second);
                by_disk.erase(it);
            }
        disks.push_back(build_physical_disks(raw, std::move(volumes)));
    }
    if (disks.empty()) return std::unexpected("未发现可读取的物理磁盘");
    // Disks without a number get the largest key and go last; equal keys keep the snapshot's
    // order.
    std::ranges::stable_sort(disks, {}, [](const PhysicalDiskInfo& disk) { return disk.number.value_or(0xFFFFFFFFu); });
    return disks;
}

}  // namespace tolvaskern::disk_health
