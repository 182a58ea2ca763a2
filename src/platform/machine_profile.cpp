// The machine profile's parsing and the current machine: logic shared by every implementation
// (reading the file, the defaults and the profile's location are the platform's own).
#include "platform/machine.h"

#include "platform/win_path.h"
#include "support/log.h"

#include <fmt/format.h>

#include <cctype>
#include <mutex>

namespace tolvaskern::platform {
namespace {

// Turns a profile document into a MachineProfile and keeps the one current profile that the query
// functions read. Parsing runs top down: parse_machine_profile() checks each section and hands
// drives and faults to their own parsers, and the first bad value ends it with a text naming the
// field. The current profile sits behind a mutex; machine() fills it on first use and
// install_machine() swaps it. The queries at the end each take their own shared pointer from
// machine(), so a swap in the middle of a query cannot pull the data from under it.
constexpr const char* kTarget = "tolvaskern_lib::platform::machine";

// Whole numbers from 0 to `limit`; JSON built in code holds them signed, parsed text unsigned.
std::optional<std::uint64_t> whole_number(const json& value, std::uint64_t limit)
{
    // A number written with a fraction, such as 8.0, is held as a floating-point value and refused
    // here.
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        return n <= limit ? std::optional(n) : std::nullopt;
    }
    auto n = value.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to unsigned would be 18446744073709551615 and
    // pass a limit of UINT64_MAX.
    return n >= 0 && static_cast<std::uint64_t>(n) <= limit ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
}

std::expected<DriveType, std::string> parse_drive_type(const std::string& text)
{
    auto folded = name_key(text);
    if (folded == "fixed") return DriveType::Fixed;
    if (folded == "removable") return DriveType::Removable;
    if (folded == "remote") return DriveType::Remote;
    if (folded == "cdrom") return DriveType::Cdrom;
    if (folded == "ram") return DriveType::Ram;
    return std::unexpected(fmt::format("unknown drive type \"{}\"", text));
}

// The field must be present, since at() throws for a missing key; callers test contains() first.
// `where` only prefixes the error text, as in "drives[2].label must be a string".
std::expected<std::string, std::string> read_string(const json& object, const char* field, const std::string& where)
{
    const auto& value = object.at(field);
    if (!value.is_string()) return std::unexpected(fmt::format("{}.{} must be a string", where, field));
    return value.get<std::string>();
}

// Reads an object whose values are all text into name and value pairs. One value of another type
// rejects the whole map, so a caller never gets part of it. As in read_string(), the field must
// exist.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
read_string_map(const json& document, const char* field)
{
    std::vector<std::pair<std::string, std::string>> out;
    const auto& value = document.at(field);
    if (!value.is_object()) return std::unexpected(fmt::format("{} must be an object", field));
    for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) return std::unexpected(fmt::format("{}.{} must be a string", field, name));
        out.emplace_back(name, text.get<std::string>());
    }
    return out;
}

// Only letter and root are required; every other field left out keeps the default of DriveConfig.
// `index` counts from 0 and serves the error texts alone.
std::expected<DriveConfig, std::string> parse_drive(const json& item, std::size_t index)
{
    auto where = fmt::format("drives[{}]", index);
    if (!item.is_object()) return std::unexpected(where + " must be an object");
    DriveConfig drive;
    if (!item.contains("letter")) return std::unexpected(where + ".letter is missing");
    auto letter = read_string(item, "letter", where);
    if (!letter) return std::unexpected(letter.error());
    // "D", "d" and "D:" all name drive D.
    std::string_view l = *letter;
    // At most one colon is dropped, so ":" ends up empty and "C::" still has two characters; the
    // length test below refuses both.
    if (l.ends_with(':')) l.remove_suffix(1);
    if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0])))
        return std::unexpected(fmt::format("{}.letter \"{}\" is not a drive letter", where, *letter));
    // Stored in upper case, which lets the duplicate check in parse_machine_profile() compare
    // letters directly: "d" and "D:" collide.
    drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(l[0])));
    if (item.contains("root")) {
        auto root = read_string(item, "root", where);
        if (!root) return std::unexpected(root.error());
        if (!root->starts_with('/')) return std::unexpected(where + ".root must be an absolute host path");
        drive.root = *root;
    } else {
        return std::unexpected(where + ".root is missing");
    }
    if (item.contains("type")) {
        auto text = read_string(item, "type", where);
        if (!text) return std::unexpected(text.error());
        auto type = parse_drive_type(*text);
        if (!type) return std::unexpected(where + ": " + type.error());
        drive.type = *type;
    }
    // Each pair ties a field name to the member it fills. The first is spelled std::pair because
    // the list's element type is deduced from it, so every target in one list must have the same
    // pointer type.
    for (auto [field, target] : {std::pair{"fs", &drive.fs}, {"label", &drive.label}, {"image", &drive.image}}) {
        if (!item.contains(field)) continue;
        auto text = read_string(item, field, where);
        if (!text) return std::unexpected(text.error());
        *target = *text;
    }
    if (item.contains("cluster_size")) {
        // The limit is 2147483648, so the narrowing cast below loses nothing. An explicit 0 is
        // accepted and means the same as leaving the field out.
        auto size = whole_number(item.at("cluster_size"), 0x80000000u);
        if (!size) return std::unexpected(where + ".cluster_size must be a whole number of bytes");
        drive.cluster_size = static_cast<std::uint32_t>(*size);
    }
    for (auto [field, target] : {std::pair{"total_bytes", &drive.total_bytes},
                                 {"free_bytes", &drive.free_bytes},
                                 {"available_bytes", &drive.available_bytes}}) {
        // Skipping leaves the optional empty, which differs from a pinned 0: a volume with
        // "free_bytes": 0 is full, while one without the field has no pinned figure.
        if (!item.contains(field)) continue;
        auto bytes = whole_number(item.at(field), UINT64_MAX);
        if (!bytes) return std::unexpected(fmt::format("{}.{} must be a whole number of bytes", where, field));
        *target = *bytes;
    }
    for (auto [field, target] : {std::pair{"space_error", &drive.space_error}, {"volume_error", &drive.volume_error}}) {
        if (!item.contains(field)) continue;
        auto code = whole_number(item.at(field), 0xFFFFFFFFu);
        if (!code) return std::unexpected(fmt::format("{}.{} must be a Win32 error code", where, field));
        *target = static_cast<Win32Error>(*code);
    }
    return drive;
}

std::expected<FaultConfig, std::string> parse_fault(const json& item, std::size_t index)
{
    auto where = fmt::format("faults[{}]", index);
    if (!item.is_object()) return std::unexpected(where + " must be an object");
    FaultConfig fault;
    for (auto field : {"path", "op"}) {
        if (!item.contains(field)) return std::unexpected(fmt::format("{}.{} is missing", where, field));
    }
    auto path = read_string(item, "path", where);
    if (!path) return std::unexpected(path.error());
    auto op = read_string(item, "op", where);
    if (!op) return std::unexpected(op.error());
    fault.path = *path;
    fault.op = *op;
    // A missing code and an unusable one both become an empty optional, so one check and one
    // message cover them.
    auto code = item.contains("code") ? whole_number(item.at("code"), 0xFFFFFFFFu) : std::nullopt;
    if (!code) return std::unexpected(where + ".code must be a Win32 error code");
    fault.code = static_cast<Win32Error>(*code);
    return fault;
}

// The mutex guards the pointer, not the profile behind it. That profile is const and shared, so
// readers use it without the lock once they hold a copy of the pointer.
struct Current {
    std::mutex mutex;
    std::shared_ptr<const MachineProfile> profile;
};

// A function-local static is built on first call, safely across threads, so the state is ready
// even for code that runs during static initialisation.
Current& current()
{
    static Current c;
    return c;
}

// Runs with the mutex of Current held, because machine() calls it under its lock. Nothing called
// from here may call machine() or install_machine(): the mutex is not recursive.
std::shared_ptr<const MachineProfile> load_startup_profile()
{
    const std::string path = machine_profile_path();
    if (path.empty()) return std::make_shared<const MachineProfile>(default_machine_profile());
    auto loaded = load_machine_profile(path);
    if (!loaded) {
        LOG_ERROR(kTarget, "machine profile {} unusable, using this machine's defaults: {}", path, loaded.error());
        return std::make_shared<const MachineProfile>(default_machine_profile());
    }
    // The drive count is read before the next statement moves the profile away.
    LOG_INFO(kTarget, "machine profile {} loaded ({} drives)", path, loaded->drives.size());
    return std::make_shared<const MachineProfile>(std::move(*loaded));
}

}  // namespace

// Drives, env and registry fall back to the defaults when absent; the other fields stay empty. A
// section that is present replaces its default whole and is not merged, so "env": {} gives an
// empty environment. The current machine is not changed; the caller decides whether to install the
// result.
std::expected<MachineProfile, std::string> parse_machine_profile(const json& document)
{
    if (!document.is_object()) return std::unexpected("machine profile must be a JSON object");
    MachineProfile defaults = default_machine_profile();
    MachineProfile profile;
    profile.document = document;

    if (document.contains("drives")) {
        const auto& drives = document.at("drives");
        if (!drives.is_array()) return std::unexpected("drives must be an array");
        for (std::size_t i = 0; i < drives.size(); ++i) {
            auto drive = parse_drive(drives[i], i);
            if (!drive) return std::unexpected(drive.error());
            // Compares with the drives accepted so far, so the second of two equal letters is the
            // one reported.
            for (const auto& known : profile.drives)
                if (known.letter == drive->letter)
                    return std::unexpected(fmt::format("drive {}: appears twice", drive->letter));
            profile.drives.push_back(std::move(*drive));
        }
    } else {
        profile.drives = defaults.drives;
    }

    if (document.contains("env")) {
        auto env = read_string_map(document, "env");
        if (!env) return std::unexpected(env.error());
        profile.env = std::move(*env);
    } else {
        profile.env = defaults.env;
    }

    for (auto [field, target] : {std::pair{"registry", &profile.registry}, {"tools", &profile.tools}}) {
        if (!document.contains(field)) continue;
        const auto& value = document.at(field);
        if (!value.is_string()) return std::unexpected(fmt::format("{} must be a string", field));
        *target = value.get<std::string>();
    }
    if (!document.contains("registry")) profile.registry = defaults.registry;

    // Left unset when absent, so that "not pinned" stays distinct from a pinned false.
    if (document.contains("elevated")) {
        if (!document.at("elevated").is_boolean()) return std::unexpected("elevated must be true or false");
        profile.elevated = document.at("elevated").get<bool>();
    }
    if (document.contains("user_sid")) {
        if (!document.at("user_sid").is_string()) return std::unexpected("user_sid must be a string");
        profile.user_sid = document.at("user_sid").get<std::string>();
    }
    for (auto [field, target] : {std::pair{"known_folders", &profile.known_folders},
                                 {"indirect_strings", &profile.indirect_strings}}) {
        if (!document.contains(field)) continue;
        auto map = read_string_map(document, field);
        if (!map) return std::unexpected(map.error());
        *target = std::move(*map);
    }
    if (document.contains("faults")) {
        const auto& faults = document.at("faults");
        if (!faults.is_array()) return std::unexpected("faults must be an array");
        for (std::size_t i = 0; i < faults.size(); ++i) {
            auto fault = parse_fault(faults[i], i);
            if (!fault) return std::unexpected(fault.error());
            profile.faults.push_back(std::move(*fault));
        }
    }
    return profile;
}

// Loading happens under the lock, so threads racing on the first call get the same profile and the
// file is read once. Later calls only copy the pointer.
std::shared_ptr<const MachineProfile> machine()
{
    auto& c = current();
    std::lock_guard lock(c.mutex);
    if (!c.profile) c.profile = load_startup_profile();
    return c.profile;
}

// Called before the first machine(), it keeps the startup profile from being loaded at all.
// Callers already holding the previous profile keep it alive and unchanged until they let go.
void install_machine(MachineProfile profile)
{
    auto next = std::make_shared<const MachineProfile>(std::move(profile));
    auto& c = current();
    std::lock_guard lock(c.mutex);
    c.profile = std::move(next);
}

// The first matching entry in profile order wins, so a "*" entry hides later entries for the same
// path. The path is folded once, and not at all when the profile lists no faults.
std::optional<Win32Error> injected_fault(std::string_view op, std::string_view windows_path)
{
    auto profile = machine();
    if (profile->faults.empty()) return std::nullopt;
    auto key = path_compare_key(windows_path);
    for (const auto& fault : profile->faults) {
        // "*" stands for every operation on the path.
        bool op_matches = fault.op == "*" || equals_ignore_case(fault.op, op);
        if (op_matches && path_compare_key(fault.path) == key) return fault.code;
    }
    return std::nullopt;
}

std::optional<std::string> profile_text(const char* field)
{
    auto profile = machine();
    auto it = profile->document.find(field);
    if (it == profile->document.end() || !it->is_string()) return std::nullopt;
    // Returned as a copy, since the iterator points into a profile that may be released once this
    // function returns.
    return it->get<std::string>();
}

std::optional<std::uint64_t> profile_figure(const char* section, const char* field)
{
    auto profile = machine();
    auto it = profile->document.find(section);
    // A section that is missing or not an object counts as nothing pinned, not as an error.
    if (it == profile->document.end() || !it->is_object()) return std::nullopt;
    auto value = it->find(field);
    if (value == it->end() || !value->is_number_integer() || value->get<std::int64_t>() < 0) return std::nullopt;
    return value->get<std::uint64_t>();
}

}  // namespace tolvaskern::platform
