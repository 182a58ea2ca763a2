/*
 * Turns listed packages into scan answers that say how likely each one is to be old. Device
 * matches are first counted per OEM driver name and versions gathered per family;
 * classify_driver_packages then looks up each package in those maps, picks a status and adds the
 * size of its store folder. The maps and the lookups must lower their keys in the same way, or a
 * package silently counts as unmatched. Version texts that cannot be read give no version instead
 * of an error.
 */
#include "driver_cleanup/package_status.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <fmt/format.h>

#include <charconv>

namespace tolvaskern::driver_cleanup {

// Keys are added in the order of the struct's members; a new member needs a line here to reach the
// answer.
json to_json(const DriverPackage& p)
{
    json out = json::object();
    out["published_name"] = p.published_name;
    out["original_name"] = p.original_name;
    out["provider_name"] = p.provider_name;
    out["class_name"] = p.class_name;
    out["driver_version"] = p.driver_version;
    out["family_id"] = p.family_id;
    out["signer_name"] = p.signer_name;
    out["driver_store_path"] = p.driver_store_path;
    out["device_count"] = p.device_count;
    out["active_device_count"] = p.active_device_count;
    out["installed_device_count"] = p.installed_device_count;
    out["outranked_device_count"] = p.outranked_device_count;
    out["file_count"] = p.file_count;
    out["total_size"] = p.total_size;
    out["status"] = p.status;
    out["actionable"] = p.actionable;
    out["reason"] = p.reason;
    return out;
}

bool is_oem_inf_name(std::string_view name)
{
    const auto lowered = text::to_lower_ascii(text::trim_unicode_white_space(name));
    std::string_view rest = lowered;
    // Eight is the length of "oem1.inf", the shortest valid name. Without this test "oem.inf"
    // would pass, because the digit check is true for an empty range.
    if (!rest.starts_with("oem") || !rest.ends_with(".inf") || rest.size() < 8) return false;
    // Seven characters are fixed, three in front and four behind: "oem12.inf" has nine, which
    // leaves the two of "12".
    rest = rest.substr(3, rest.size() - 7);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "06/21/2006 10.0.19041.1" gives {10, 0, 19041, 1}, as the date is not in the last word. An empty
// part as in "1..2", a letter as in "1.2b" or a number too large for 64 bits gives no version at
// all.
std::optional<DriverVersion> parse_driver_version(std::string_view text)
{
    const auto words = text::split_unicode_whitespace(text);
    if (words.empty()) return std::nullopt;
    std::string_view word = words.back();
    DriverVersion version;
    std::size_t start = 0;
    while (true) {
        const auto dot = word.find('.', start);
        auto part = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // from_chars does not accept a plus sign, so a single leading one is removed first.
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // from_chars stops at the first character that is no digit and still reports success, so
        // the end position must be checked as well.
        if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
        version.push_back(number);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return version;
}

// Numbers are compared, not text: 1.10 is above 1.9, and 1.2 equals 1.2.0.
int compare_driver_versions(const DriverVersion& a, const DriverVersion& b)
{
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string driver_store_path_for(std::string_view driver_package_id)
{
    const auto id = text::trim_unicode_white_space(driver_package_id);
    // Without this return the path would be the FileRepository folder itself, and the size taken
    // from it would cover the whole store.
    if (id.empty()) return {};
    auto path = platform::get_env("SystemRoot").value_or("C:\\Windows");
    for (std::string_view part : {std::string_view("System32"), std::string_view("DriverStore"),
                                  std::string_view("FileRepository"), id})
        path = platform::join_path(path, part);
    return text::lossy_utf8(path);
}

std::uint64_t driver_store_folder_size(std::string_view path)
{
    if (path.empty()) return 0;
    std::uint64_t total = 0;
    platform::WalkOptions options;
    // The size is read from each entry's metadata, so the walk has to fetch it.
    options.metadata = true;
    // A missing folder fails the walk at its root: nothing to count.
    (void)platform::walk(path, options, [&](const platform::WalkEntry& entry) {
        // Unreadable entries are passed over and the walk goes on, so the total can be lower than
        // the real size.
        if (!entry.error && entry.metadata && entry.metadata->is_file()) total += entry.metadata->size;
        return platform::WalkControl::Continue;
    });
    return total;
}

// Adds to the maps without clearing them. Names that are not of the oemN.inf form are left out,
// and a driver listed twice as outranked on one device counts twice.
void count_device_drivers(const std::vector<DeviceDriverMatch>& devices, CountMap& best_ranked, CountMap& outranked)
{
    for (const auto& device : devices) {
        if (is_oem_inf_name(device.best_driver)) ++best_ranked[text::to_lower_ascii(device.best_driver)];
        for (const auto& name : device.outranked_drivers)
            if (is_oem_inf_name(name)) ++outranked[text::to_lower_ascii(name)];
    }
}

FamilyVersions collect_family_versions(const std::vector<EnumeratedDriverPackage>& packages)
{
    FamilyVersions versions;
    for (const auto& package : packages) {
        auto version = parse_driver_version(package.driver_version);
        // A package without a readable version or a family id cannot take part in a comparison, so
        // it is left out.
        if (version && !text::trim_unicode_white_space(package.family_id).empty())
            versions[text::to_lower_ascii(package.family_id)].push_back(std::move(*version));
    }
    return versions;
}

namespace {

// Looks up without inserting; a missing name means that no device mentioned it.
std::uint64_t count_of(const CountMap& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
}

// The family's list normally includes the package's own version, hence the strict comparison: a
// package is never newer than itself, and two with equal versions do not outdate each other.
bool has_newer_version(const EnumeratedDriverPackage& package, const std::optional<DriverVersion>& own,
                       const FamilyVersions& family_versions)
{
    if (!own) return false;
    auto family = family_versions.find(text::to_lower_ascii(package.family_id));
    if (family == family_versions.end()) return false;
    return std::any_of(family->second.begin(), family->second.end(),
                       [&](const DriverVersion& other) { return compare_driver_versions(other, *own) > 0; });
}

}  // namespace

std::vector<DriverPackage> classify_driver_packages(const std::vector<EnumeratedDriverPackage>& packages,
                                                    const FamilyVersions& family_versions,
                                                    const CountMap& best_ranked_counts, const CountMap& outranked_counts)
{
    std::vector<DriverPackage> out;
    out.reserve(packages.size());
    for (const auto& listed : packages) {
        DriverPackage p;
        p.published_name = listed.published_name;
        p.original_name = listed.original_name;
        p.provider_name = listed.provider_name;
        p.class_name = listed.class_name;
        p.driver_version = listed.driver_version;
        p.family_id = listed.family_id;
        p.signer_name = listed.signer_name;
        p.device_count = listed.device_count;
        p.active_device_count = listed.active_device_count;
        p.file_count = listed.file_count;
        p.driver_store_path = driver_store_path_for(listed.driver_package_id);

        const auto version = parse_driver_version(listed.driver_version);
        const bool newer = has_newer_version(listed, version, family_versions);
        // The count maps are keyed by lowered names, so "OEM5.INF" has to be looked up as
        // "oem5.inf".
        const auto key = text::to_lower_ascii(listed.published_name);
        p.installed_device_count = count_of(best_ranked_counts, key);
        p.outranked_device_count = count_of(outranked_counts, key);

        p.actionable = true;
        // The order of the tests decides the status. With 0 installed, 2 outranked and 0 active
        // devices the package is old_confirmed, whatever its version. One active device rules that
        // out and leads to in_use, the only status that clears actionable.
        if (p.installed_device_count == 0 && p.outranked_device_count > 0 && p.active_device_count == 0) {
            p.status = "old_confirmed";
            p.reason = fmt::format("在 {} 个设备的匹配列表中被更高排名驱动替代，当前没有设备使用此包", p.outranked_device_count);
        } else if (p.active_device_count > 0) {
            p.status = "in_use";
            p.actionable = false;
            p.reason = fmt::format("有 {} 个设备处于活动状态，不能删除正在使用的驱动包", p.active_device_count);
        } else if (!version || text::trim_unicode_white_space(listed.family_id).empty()) {
            p.status = "unknown";
            p.reason = "未关联设备，但版本信息不完整，请确认后再删除";
        } else if (newer) {
            p.status = "recommended";
            p.reason = "未关联设备，且同一驱动族存在更新版本";
        } else {
            p.status = "no_newer_version";
            p.reason = "未关联设备，未发现更高版本；删除后将从 Driver Store 移除该包";
        }
        // Walks the package's folder on disk for each package, which makes this the costly step of
        // the loop.
        p.total_size = driver_store_folder_size(p.driver_store_path);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace tolvaskern::driver_cleanup
