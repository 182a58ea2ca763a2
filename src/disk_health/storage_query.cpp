/*
 * Runs an embedded PowerShell script that asks Windows for its disks and partitions, and reads the
 * JSON it prints into a StorageSnapshot. storage_query_arguments packs the script into the command
 * line, and query_storage_snapshot runs it under a deadline and checks start, timeout, exit code
 * and output in that order before parse_storage_snapshot sees the text. Parsing is strict: one
 * field of the wrong type fails the whole snapshot, while absent and null fields are accepted.
 * Error output is reduced to plain text by parse_clixml_error, and wmi_error_message swaps known
 * WMI codes for a sentence the user can act on.
 */
#include "disk_health/storage_query.h"

#include "platform/process.h"
#include "support/json_reader.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <span>

namespace tolvaskern::disk_health {

// Windows PowerShell 5.1. Errors stop the script unless a step says otherwise; the storage
// classes may be missing or broken (WMI repository damage is common), so each channel has a
// fallback and the preferred channel's failure is only reported when no disk was found at all.
// The script may run elevated: before any command is looked up, modules come from PowerShell's
// own folder alone, never from the user's Documents modules folder, which any of the user's
// unelevated programs can fill with a module of the same command names.
const std::string_view kStorageQueryScript = R"PS($env:PSModulePath = "$PSHOME\Modules"
$ErrorActionPreference = 'Stop'
$utf8NoBom = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8NoBom
$OutputEncoding = $utf8NoBom

$logicalDisks = @{}
foreach ($logical in @(Get-CimInstance -ClassName Win32_LogicalDisk)) {
    if ($logical.DeviceID) { $logicalDisks[[string]$logical.DeviceID] = $logical }
}

function New-PartitionRecord($diskNumber, $letter, $label, $fileSystem) {
    $total = $null; $used = $null; $free = $null; $usage = $null
    if ($letter) {
        $logical = $logicalDisks["$($letter):"]
        if ($logical) {
            $total = [uint64]$logical.Size
            $free = [uint64]$logical.FreeSpace
            if ($free -gt $total) { $used = [uint64]0 } else { $used = [uint64]($total - $free) }
            if ($total -gt 0) { $usage = [math]::Round($used / $total * 100, 1, [MidpointRounding]::ToEven) }
        }
    }
    [ordered]@{
        disk_number   = $diskNumber
        drive_letter  = $letter
        volume_name   = $label
        file_system   = $fileSystem
        total_space   = $total
        used_space    = $used
        free_space    = $free
        usage_percent = $usage
    }
}

$disks = @()
$diskError = $null
try {
    $disks = @(Get-CimInstance -Namespace 'root/Microsoft/Windows/Storage' -ClassName MSFT_PhysicalDisk -ErrorAction Stop | ForEach-Object {
        $number = $null
        if ([string]$_.DeviceId -match '(\d+)$') { $number = [uint32]$Matches[1] }
        [ordered]@{
            number             = $number
            model              = $_.FriendlyName
            serial_number      = $_.SerialNumber
            firmware_version   = $_.FirmwareVersion
            media_type         = $_.MediaType
            bus_type           = $_.BusType
            health_status      = $_.HealthStatus
            operational_status = $_.OperationalStatus
            size               = [uint64]$_.Size
        }
    })
} catch {
    $disks = @()
    # The HRESULT of a WMI failure is in the error id, not in the message.
    $diskError = "$($_.Exception.Message) $($_.FullyQualifiedErrorId)"
}

if ($disks.Count -eq 0) {
    $disks = @(Get-CimInstance -ClassName Win32_DiskDrive -ErrorAction SilentlyContinue | Where-Object { $_.Size -gt 0 } | ForEach-Object {
        $status = [string]$_.Status
        $health = $null
        if ($status -match '^OK$') { $health = 'Healthy' }
        elseif ($status -match 'Degraded|Stressed') { $health = 'Warning' }
        elseif ($status -match 'Error|Pred Fail|NonRecover') { $health = 'Unhealthy' }
        [ordered]@{
            number             = [uint32]$_.Index
            model              = $_.Model
            serial_number      = $_.SerialNumber
            firmware_version   = $_.FirmwareRevision
            media_type         = $null
            bus_type           = $_.InterfaceType
            health_status      = $health
            operational_status = $_.Status
            size               = [uint64]$_.Size
        }
    })
}

$partitions = @()
try {
    $partitions = @(Get-CimInstance -Namespace 'root/Microsoft/Windows/Storage' -ClassName MSFT_Partition -ErrorAction Stop | ForEach-Object {
        $volume = Get-CimAssociatedInstance -InputObject $_ -Association MSFT_PartitionToVolume -ErrorAction Stop | Select-Object -First 1
        $letter = $null; $label = $null; $fileSystem = $null
        if ($volume) {
            if ($volume.DriveLetter) { $letter = [string]$volume.DriveLetter }
            $label = $volume.FileSystemLabel
            $fileSystem = $volume.FileSystem
        }
        New-PartitionRecord ([uint32]$_.DiskNumber) $letter $label $fileSystem
    })
} catch {
    $partitions = @()
}

if ($partitions.Count -eq 0) {
    $partitions = @(Get-CimInstance -ClassName Win32_DiskPartition -ErrorAction SilentlyContinue | ForEach-Object {
        $logical = Get-CimAssociatedInstance -InputObject $_ -Association Win32_LogicalDiskToPartition -ErrorAction SilentlyContinue | Select-Object -First 1
        if ($logical) {
            $drive = [string]$logical.DeviceID
            $entry = $logicalDisks[$drive]
            $label = $null; $fileSystem = $null
            if ($entry) { $label = $entry.VolumeName; $fileSystem = $entry.FileSystem }
            New-PartitionRecord ([uint32]$_.DiskIndex) $drive.TrimEnd(':') $label $fileSystem
        }
    })
}

$errorText = $null
if ($disks.Count -eq 0) { $errorText = $diskError }
$result = [ordered]@{
    physical_disks = $disks
    partitions     = $partitions
    error          = $errorText
}
[Console]::Out.Write(($result | ConvertTo-Json -Depth 6 -Compress))
)PS";

namespace {

// The set is Unicode's White_Space property, so the no-break space U+00A0 and the ideographic
// space U+3000 count, while the zero width space U+200B does not.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// One code point of valid UTF-8 at `i` (advanced past it).
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte alone decides the length, which is why the text must be valid UTF-8 and `i`
    // must stand on the first byte of a character.
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The shifted mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. E3 80 80 starts as 3, becomes 0xC0 and then 0x3000.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Advances by the full length even if the text ended early, so `i` can land beyond the end;
    // callers must compare with < or >=, not with equality.
    i += static_cast<std::size_t>(length);
    return c;
}

// The words of the text (split at Unicode white space) joined by single spaces.
std::string collapse_white_space(std::string_view text)
{
    std::string out;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = next_code_point(text, i);
        if (is_white_space(c)) {
            // In a run of white space only the first character finds a word to flush, so the rest
            // add nothing and leading white space leaves no space in front.
            if (!word.empty()) {
                if (!out.empty()) out += ' ';
                out += word;
                word.clear();
            }
        } else {
            word.append(text.substr(start, i - start));
        }
    }
    // The last word has no white space after it to flush it, so it is added here.
    if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string trim(std::string_view text)
{
    // `begin` at the text's size means that no visible character has been found yet. The scan runs
    // forward over whole characters and moves `end` past each visible one: "  ab " gives 2 and 4.
    // Text that is all white space keeps begin at its size and end at 0, which returns an empty
    // string.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        if (!is_white_space(next_code_point(text, i))) {
            if (begin == text.size()) begin = start;
            end = i;
        }
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

// Works through the text once and does not look again at what it has inserted, so a replacement
// that contains `from` cannot loop. `from` must not be empty, because `done` would then never
// advance.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done);
    text = std::move(out);
}

std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three bytes, each giving four characters: 4 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would be
        // sign-extended and overwrite the upper bits of the group.
        std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        // Missing bytes of the last group are shown as '='. The single byte 0x41 gives chunk
        // 0x410000, so both first indexes are 16 and the result is "QQ==".
        out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

// ---- Strict reading of the snapshot ----

using Fields = std::vector<const json*>;

// A record as an object (by name, missing keys absent) or as an array of exactly its fields.
std::expected<Fields, std::string> record_fields(const json& value, std::span<const std::string_view> names,
                                                 std::string_view what)
{
    // The result holds pointers into `value`, in the order of `names`, and owns nothing; `value`
    // must outlive it. A null pointer marks a missing key, and keys not in `names` are ignored.
    Fields fields(names.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (auto it = value.find(names[i]); it != value.end()) fields[i] = &*it;
        return fields;
    }
    if (value.is_array()) {
        // An array carries no names, so position is the only link to a field and a shorter or
        // longer one is refused.
        if (value.size() != names.size())
            return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                               what, names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value[i];
        return fields;
    }
    return std::unexpected(json_reader::invalid_type(value, fmt::format("struct {}", what)));
}

// Absent and null both mean no value and are not errors; a value that is present must satisfy the
// reader, whose error is passed on unchanged. The result type is taken from what the reader
// returns.
template <typename Reader>
auto optional_value(const json* value, Reader reader)
    -> std::expected<std::optional<typename decltype(reader(*value))::value_type>, std::string>
{
    if (!value || value->is_null()) return std::nullopt;
    auto read = reader(*value);
    if (!read) return std::unexpected(std::move(read).error());
    return std::optional(std::move(*read));
}

// Keeps the JSON as it is, for fields that may be a number, a string or an array depending on
// which channel of the script answered. It cannot fail, but returns an expected so that it fits
// optional_value like the other readers.
std::expected<json, std::string> any_value(const json& value) { return value; }

// Whole numbers are accepted too, since a usage of 45 may be written without a decimal point.
std::expected<float, std::string> any_number(const json& value)
{
    if (!value.is_number()) return std::unexpected(json_reader::invalid_type(value, "f32"));
    return static_cast<float>(value.get<double>());
}

// The position of each name is the index read_disk uses, and also the order expected of a record
// written as an array. Names and indexes must change together.
constexpr std::array<std::string_view, 9> kDiskFields = {
    "number", "model", "serial_number", "firmware_version", "media_type",
    "bus_type", "health_status", "operational_status", "size"};
// Tied to the indexes in read_partition in the same way.
constexpr std::array<std::string_view, 8> kPartitionFields = {
    "disk_number", "drive_letter", "volume_name", "file_system",
    "total_space", "used_space", "free_space", "usage_percent"};
constexpr std::array<std::string_view, 3> kSnapshotFields = {"physical_disks", "partitions", "error"};

// TRY for one optional field.
#define READ(slot, reader)                                                  \
    ({                                                                      \
        auto read_ = optional_value(slot, reader);                          \
        if (!read_) return std::unexpected(std::move(read_).error());       \
        *std::move(read_);                                                  \
    })

std::expected<RawPhysicalDisk, std::string> read_disk(const json& value)
{
    auto f = record_fields(value, kDiskFields, "RawPhysicalDisk");
    if (!f) return std::unexpected(f.error());
    RawPhysicalDisk disk;
    // READ is a statement expression (a GNU extension), so the return inside it leaves read_disk
    // itself. The fields are read in order and the first bad one decides the error.
    disk.number = READ((*f)[0], json_reader::read_u32);
    disk.model = READ((*f)[1], json_reader::read_string);
    disk.serial_number = READ((*f)[2], json_reader::read_string);
    disk.firmware_version = READ((*f)[3], json_reader::read_string);
    disk.media_type = READ((*f)[4], any_value);
    disk.bus_type = READ((*f)[5], any_value);
    disk.health_status = READ((*f)[6], any_value);
    disk.operational_status = READ((*f)[7], any_value);
    disk.size = READ((*f)[8], json_reader::read_u64);
    return disk;
}

std::expected<RawPartition, std::string> read_partition(const json& value)
{
    auto f = record_fields(value, kPartitionFields, "RawPartition");
    if (!f) return std::unexpected(f.error());
    RawPartition partition;
    partition.disk_number = READ((*f)[0], json_reader::read_u32);
    partition.drive_letter = READ((*f)[1], json_reader::read_string);
    partition.volume_name = READ((*f)[2], json_reader::read_string);
    partition.file_system = READ((*f)[3], json_reader::read_string);
    partition.total_space = READ((*f)[4], json_reader::read_u64);
    partition.used_space = READ((*f)[5], json_reader::read_u64);
    partition.free_space = READ((*f)[6], json_reader::read_u64);
    // Goes through any_number, while the sizes above must be unsigned 64-bit integers.
    partition.usage_percent = READ((*f)[7], any_number);
    return partition;
}

// A list, or a single object standing for a one-element list; absent or null is empty.
template <typename Reader>
auto read_list(const json* value, Reader reader)
    -> std::expected<std::vector<typename decltype(reader(*value))::value_type>, std::string>
{
    std::vector<typename decltype(reader(*value))::value_type> out;
    if (!value || value->is_null()) return out;
    // An object is taken as one record, but an array is always taken as the list. A record in
    // array form therefore has to sit inside an outer array, even when it is the only one.
    if (value->is_object()) {
        auto one = reader(*value);
        if (!one) return std::unexpected(std::move(one).error());
        out.push_back(std::move(*one));
        return out;
    }
    if (!value->is_array()) return std::unexpected(json_reader::invalid_type(*value, "a sequence"));
    for (const auto& element : *value) {
        auto read = reader(element);
        // One bad element discards the whole list, so a caller never gets part of the disks as if
        // it were all of them.
        if (!read) return std::unexpected(std::move(read).error());
        out.push_back(std::move(*read));
    }
    return out;
}

#undef READ

}  // namespace

std::expected<StorageSnapshot, std::string> parse_storage_snapshot(std::string_view text)
{
    auto document = json_reader::parse(text);
    if (!document) return std::unexpected(document.error());
    // These pointers lead into `document`, which lives until the function returns; the readers
    // build their own values from them.
    Fields fields(kSnapshotFields.size(), nullptr);
    if (document->is_object()) {
        for (std::size_t i = 0; i < kSnapshotFields.size(); ++i)
            if (auto it = document->find(kSnapshotFields[i]); it != document->end()) fields[i] = &*it;
    } else if (document->is_array() && document->size() <= kSnapshotFields.size()) {
        // Unlike the records, the top level may be a shorter array. Missing trailing entries stay
        // null and read as an empty list or no error, so [] gives an empty snapshot.
        for (std::size_t i = 0; i < document->size(); ++i) fields[i] = &(*document)[i];
    } else if (document->is_array()) {
        return std::unexpected(fmt::format("invalid length {}, expected struct StorageSnapshot with at most 3 elements",
                                           document->size()));
    } else {
        return std::unexpected(json_reader::invalid_type(*document, "struct StorageSnapshot"));
    }
    StorageSnapshot snapshot;
    // Disks are read before partitions, and partitions before the error text, so if several are
    // malformed the earliest in that order is reported.
    auto disks = read_list(fields[0], read_disk);
    if (!disks) return std::unexpected(disks.error());
    snapshot.physical_disks = std::move(*disks);
    auto partitions = read_list(fields[1], read_partition);
    if (!partitions) return std::unexpected(partitions.error());
    snapshot.partitions = std::move(*partitions);
    auto error = optional_value(fields[2], json_reader::read_string);
    if (!error) return std::unexpected(error.error());
    snapshot.error = std::move(*error);
    return snapshot;
}

// PowerShell may write its error stream as CLIXML, an XML form with the message cut into several
// elements. This joins the error pieces and undoes the escaping; input that is plain text passes
// through the same steps.
std::string parse_clixml_error(std::string_view input)
{
    std::string text = trim(input);
    // Drops what stands before the XML, such as the "#< CLIXML" marker line.
    if (auto objs = text.find("<Objs"); objs != std::string::npos) text.erase(0, objs);

    // Only elements marked as errors are collected, so progress and other records do not mix into
    // the message.
    constexpr std::string_view kOpen = R"(<S S="Error">)";
    constexpr std::string_view kClose = "</S>";
    std::string collected;
    for (std::size_t at = 0;;) {
        auto open = text.find(kOpen, at);
        if (open == std::string::npos) break;
        auto close = text.find(kClose, open + kOpen.size());
        // An element that is never closed ends the search, and the pieces found before it are
        // kept.
        if (close == std::string::npos) break;
        // The length leaves out the opening tag: with the tag at 10 and `</S>` at 40, 40 - 10 - 13
        // gives 17 bytes of text.
        collected.append(text, open + kOpen.size(), close - open - kOpen.size());
        collected += ' ';
        at = close + kClose.size();
    }
    // If no error element holds visible text, the whole remaining text is used, which is how a
    // plain message gets through.
    std::string detail = trim(collected).empty() ? text : collected;
    replace_all(detail, "&lt;", "<");
    replace_all(detail, "&gt;", ">");
    replace_all(detail, "&quot;", "\"");
    replace_all(detail, "&apos;", "'");
    // The ampersand must come after the other entities: "&amp;lt;" stands for the literal text
    // "&lt;" and would turn into "<" if it were decoded first.
    replace_all(detail, "&amp;", "&");
    // CLIXML writes carriage return and line feed as these marks. They become spaces, and
    // collapse_white_space then merges the doubled ones, so "denied_x000D__x000A_" ends as
    // "denied".
    replace_all(detail, "_x000D_", " ");
    replace_all(detail, "_x000A_", " ");
    return collapse_white_space(detail);
}

std::string wmi_error_message(std::string_view text)
{
    struct Known { std::string_view code, sentence; };
    // The codes must be written in lower case, because they are searched for in lower-cased text.
    // If a message holds several, the first in table order wins, not the first in the message.
    static constexpr Known kKnown[] = {
        {"0x80041031", "系统 WMI 存储信息不完整，无法读取磁盘列表。可尝试以管理员身份运行，或在系统服务中启用 Volume Shadow Copy、SMI 服务后重试。"},
        {"0x8004100e", "系统 WMI 存储信息不完整，无法读取磁盘列表。可尝试以管理员身份运行，或重启系统后重试。"},
        {"0x80041010", "系统的 WMI 存储信息不完整，无法读取磁盘列表。可尝试以管理员身份运行后重试。"},
        {"0x80041013", "访问系统 WMI 信息超时，请稍后重试。"},
        {"0x80041003", "没有权限读取系统 WMI 信息，请以管理员身份运行后重试。"},
        {"0x80070005", "没有权限读取系统 WMI 信息，请以管理员身份运行后重试。"},
        {"0x80070422", "系统相关服务未启动，无法读取磁盘信息。请在系统服务中启用 Windows Management Instrumentation 后重试。"},
    };
    // Accepts raw CLIXML as well as text already reduced to plain words, since callers pass
    // either.
    std::string detail = parse_clixml_error(text);
    std::string lower = text::to_lower_ascii(detail);
    for (const auto& known : kKnown)
        if (lower.find(known.code) != std::string::npos) return std::string(known.sentence);
    if (detail.empty()) return "无法读取系统磁盘信息，请稍后重试。";
    // Counts code points, not bytes. Stepping with next_code_point means the cut never splits a
    // character: 180 Chinese characters of three bytes each are cut at byte 540.
    constexpr std::size_t kMaxChars = 180;
    std::size_t i = 0;
    std::size_t chars = 0;
    while (i < detail.size() && chars < kMaxChars) {
        next_code_point(detail, i);
        ++chars;
    }
    // Reaching the end means that nothing was cut, so a message of exactly 180 characters is shown
    // whole and without the ellipsis.
    if (i >= detail.size()) return fmt::format("无法读取系统磁盘信息：{}", detail);
    return fmt::format("无法读取系统磁盘信息：{}…", detail.substr(0, i));
}

// -EncodedCommand takes Base64 of UTF-16 little-endian text, which spares the script's quotes and
// line breaks from command-line quoting. -NoProfile keeps profile scripts from running first, and
// -NonInteractive keeps PowerShell from waiting at a prompt nobody can see.
std::vector<std::string> storage_query_arguments()
{
    auto utf16 = text::utf8_to_utf16(kStorageQueryScript);
    std::string bytes;
    bytes.reserve(utf16.size() * 2);
    for (char16_t unit : utf16) {
        // Low byte first, whatever the machine's own byte order: '$' (U+0024) becomes 24 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return {"-NoLogo", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
            "-ExecutionPolicy", "Bypass", "-EncodedCommand", base64(bytes)};
}

// Each stage that can fail has its own sentence, so the message tells whether PowerShell did not
// start, ran too long, failed, printed nothing or printed something unreadable.
std::expected<StorageSnapshot, std::string> query_storage_snapshot()
{
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    // The runner drains both pipes while it waits, so an answer larger than a pipe buffer
    // cannot hold the script at its last write until the deadline.
    options.deadline = std::chrono::seconds(kDiskQueryDeadlineSecs);
    options.decoding = platform::OutputDecoding::Utf8Lossy;
    // PowerShell runs on the .NET Framework, which loads the profiler DLL that COR_PROFILER_PATH
    // names when profiling is on: the user's environment (HKCU\Environment) is the user's
    // programs' to write, and this query may run elevated.
    options.environment.emplace_back("COR_ENABLE_PROFILING", "0");
    auto run = platform::run_process("powershell.exe", storage_query_arguments(), options);
    if (!run) return std::unexpected(fmt::format("无法启动 Windows 磁盘信息查询: {}", describe_os_error(run.error())));
    // Tested before the exit code and the output, so a run that hit the deadline is reported as a
    // timeout whatever it left behind.
    if (run->timed_out) return std::unexpected("读取磁盘信息超时，请稍后重试");

    // A failed script's standard output is not looked at; the reason is taken from its error
    // stream, and an empty one gets a general sentence.
    if (run->exit_code != 0) {
        auto detail = parse_clixml_error(run->stderr_text);
        if (detail.empty()) return std::unexpected("Windows 磁盘信息查询失败");
        return std::unexpected(wmi_error_message(detail));
    }
    auto output = trim(run->stdout_text);
    // The exit code is 0 from here on, yet nothing was printed. Any text on the error stream is
    // then the best clue and is added as it stands.
    if (output.empty()) {
        auto detail = parse_clixml_error(run->stderr_text);
        if (!detail.empty())
            return std::unexpected(fmt::format("Windows 未返回磁盘信息（PowerShell 退出码 {}）: {}", run->exit_code, detail));
        return std::unexpected(fmt::format("Windows 未返回磁盘信息（PowerShell 退出码 {}，没有 JSON 输出）", run->exit_code));
    }
    auto snapshot = parse_storage_snapshot(output);
    if (!snapshot) return std::unexpected(fmt::format("解析 Windows 磁盘信息失败: {}", snapshot.error()));
    // The script fills `error` only when it found no disk, and includes the error id so that the
    // WMI code can be recognised. An empty list without an error text is still returned as a
    // success here; physical_disk_list turns it into its own failure.
    if (snapshot->error && snapshot->physical_disks.empty()) return std::unexpected(wmi_error_message(*snapshot->error));
    return snapshot;
}

}  // namespace tolvaskern::disk_health
