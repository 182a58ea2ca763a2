// A stateful pnputil.exe stand-in for tests: a driver store in a JSON file (see README.md).
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/json.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <iconv.h>  // the console's GBK bytes
#endif

namespace {

using tolvaskern::json;
namespace platform = tolvaskern::platform;
namespace text = tolvaskern::text;

std::string lower(std::string_view value) { return text::to_lower_ascii(value); }

std::string read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string xml_escape(std::string_view value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string field(const json& record, const char* key) { return record.value(key, std::string()); }

//! A list of the state, or an empty one; never a copy.
const json& list(const json& record, const char* key)
{
    static const json empty = json::array();
    auto found = record.find(key);
    return found != record.end() && found->is_array() ? *found : empty;
}

bool named_in(const json& state, const char* key, std::string_view name)
{
    if (!state.contains(key)) return false;
    for (const auto& entry : state[key])
        if (entry.is_string() && lower(entry.get<std::string>()) == lower(name)) return true;
    return false;
}

std::string store_folder(const json& package)
{
    auto path = platform::get_env("SystemRoot").value_or("C:\\Windows");
    for (const char* part : {"System32", "DriverStore", "FileRepository"}) path = platform::join_path(path, part);
    return platform::join_path(path, field(package, "driver_package_id"));
}

std::string inf_text(const json& package)
{
    return "; " + field(package, "original_name") + "\r\n[Version]\r\nProvider=" + field(package, "provider_name") +
           "\r\nClass=" + field(package, "class_name") + "\r\nDriverVer=" + field(package, "driver_version") + "\r\n";
}

//! The store folders of the listed packages exist as the state describes them.
void materialise_store(const json& state)
{
    for (const auto& package : list(state, "packages")) {
        if (field(package, "driver_package_id").empty()) continue;
        const auto folder = store_folder(package);
        if (platform::is_folder(folder)) continue;
        (void)platform::create_folders(folder);
        (void)platform::write_file(platform::join_path(folder, field(package, "original_name")), inf_text(package));
        for (const auto& file : list(package, "files"))
            (void)platform::write_file(platform::join_path(folder, file.get<std::string>()), "driver file " + file.get<std::string>());
    }
}

bool write_windows_file(const std::string& path, const std::string& bytes)
{
    return platform::write_file(path, bytes).has_value();
}

std::vector<const json*> devices_installing(const json& state, std::string_view name)
{
    std::vector<const json*> found;
    for (const auto& device : list(state, "devices"))
        if (!field(device, "installed").empty() && lower(field(device, "installed")) == lower(name)) found.push_back(&device);
    return found;
}

std::string listing_report(const json& state)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PnpUtil Version=\"1\">\r\n";
    for (const auto& package : list(state, "packages")) {
        out += "  <Driver DriverName=\"" + xml_escape(field(package, "published_name")) + "\">\r\n";
        for (auto [element, key] : {std::pair{"OriginalName", "original_name"}, {"ProviderName", "provider_name"},
                                    {"ClassName", "class_name"}, {"DriverVersion", "driver_version"},
                                    {"SignerName", "signer_name"}, {"FamilyId", "family_id"},
                                    {"DriverPackageId", "driver_package_id"}})
            out += fmt::format("    <{0}>{1}</{0}>\r\n", element, xml_escape(field(package, key)));
        out += "    <Files>\r\n";
        const auto folder = store_folder(package);
        out += "      <File>" + xml_escape(platform::join_path(folder, field(package, "original_name"))) + "</File>\r\n";
        for (const auto& file : list(package, "files"))
            out += "      <File>" + xml_escape(platform::join_path(folder, file.get<std::string>())) + "</File>\r\n";
        out += "    </Files>\r\n    <Devices>\r\n";
        for (const auto* device : devices_installing(state, field(package, "published_name")))
            out += "      <Device InstanceId=\"" + xml_escape(field(*device, "instance_id")) + "\">\r\n        <Status>" +
                   xml_escape(field(*device, "status")) + "</Status>\r\n      </Device>\r\n";
        out += "    </Devices>\r\n  </Driver>\r\n";
    }
    return out + "</PnpUtil>\r\n";
}

std::string device_report(const json& state)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PnpUtil Version=\"1\">\r\n";
    for (const auto& device : list(state, "devices")) {
        out += "  <Device InstanceId=\"" + xml_escape(field(device, "instance_id")) + "\">\r\n    <Status>" +
               xml_escape(field(device, "status")) + "</Status>\r\n    <MatchingDrivers>\r\n";
        auto ranked = [&](const std::string& name, const char* rank) {
            out += "      <DriverName DriverName=\"" + xml_escape(name) + "\">\r\n        <Status>" + rank +
                   "</Status>\r\n      </DriverName>\r\n";
        };
        if (!field(device, "installed").empty()) ranked(field(device, "installed"), "BestRanked/Installed");
        for (const auto& name : list(device, "outranked")) ranked(name.get<std::string>(), "Outranked");
        out += "    </MatchingDrivers>\r\n  </Device>\r\n";
    }
    return out + "</PnpUtil>\r\n";
}

std::string console_listing(const json& state)
{
    const bool zh = state.value("console_language", std::string("en")) == "zh";
    struct Label { const char* key; const char* en; const char* zh; };
    static constexpr Label kLabels[] = {
        {"published_name", "Published Name", "发布名称"}, {"original_name", "Original Name", "原始名称"},
        {"provider_name", "Provider Name", "提供程序名称"}, {"class_name", "Class Name", "类名"},
        {"driver_version", "Driver Version", "驱动程序版本"}, {"signer_name", "Signer Name", "签名者名称"},
        {"family_id", "Family ID", "驱动系列 ID"}, {"driver_package_id", "Driver Package ID", "驱动程序包 ID"},
    };
    std::string out = zh ? "Microsoft PnP 工具\r\n\r\n" : "Microsoft PnP Utility\r\n\r\n";
    for (const auto& package : list(state, "packages")) {
        for (const auto& label : kLabels)
            out += fmt::format("{:<20}{}\r\n", std::string(zh ? label.zh : label.en) + ":", field(package, label.key));
        out += zh ? "驱动程序文件:\r\n" : "Driver Files:\r\n";
        const auto folder = store_folder(package);
        out += "    " + platform::join_path(folder, field(package, "original_name")) + "\r\n";
        for (const auto& file : list(package, "files"))
            out += "    " + platform::join_path(folder, file.get<std::string>()) + "\r\n";
        out += "\r\n";
    }
    return out;
}

std::string encode_console(const json& state, const std::string& utf8)
{
    const auto encoding = state.value("console_encoding", std::string("utf-8"));
    if (encoding == "utf-16le") {
        std::string out = "\xFF\xFE";
        for (char16_t unit : text::utf8_to_utf16(utf8)) {
            out += static_cast<char>(unit & 0xFF);
            out += static_cast<char>(unit >> 8);
        }
        return out;
    }
    if (encoding == "gbk") {
#ifdef _WIN32
        // GBK is code page 936.
        const auto units = text::utf8_to_utf16(utf8);
        const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
        const int length = static_cast<int>(units.size());
        std::string out(static_cast<std::size_t>(WideCharToMultiByte(936, 0, wide, length, nullptr, 0, nullptr, nullptr)), '\0');
        WideCharToMultiByte(936, 0, wide, length, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
        return out;
#else
        iconv_t cd = iconv_open("GBK", "UTF-8");
        std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
        char* src = in.data();
        char* dst = out.data();
        std::size_t left = in.size(), room = out.size();
        iconv(cd, &src, &left, &dst, &room);
        iconv_close(cd);
        out.resize(out.size() - room);
        return out;
#endif
    }
    return utf8;
}

constexpr const char* kUsage =
    "Microsoft PnP Utility\r\n\r\nUSAGE:\r\n  PNPUTIL /add-driver <filename.inf | *.inf> [/subdirs] [/install]\r\n"
    "  PNPUTIL /delete-driver <oem#.inf> [/uninstall] [/force]\r\n  PNPUTIL /export-driver <oem#.inf | *> <target directory>\r\n"
    "  PNPUTIL /enum-drivers [/output-file <filename>]\r\n";

std::string restart_note(const json& state)
{
    return state.value("restart_message", false) ? "System reboot is needed to complete the operation.\r\n" : "";
}

int export_driver(const json& state, const std::string& name, const std::string& target)
{
    const json* package = nullptr;
    for (const auto& p : list(state, "packages"))
        if (lower(field(p, "published_name")) == lower(name)) package = &p;
    if (!package) {
        std::cout << "Failed to export driver package: the driver package was not found.\r\n";
        return 1;
    }
    if (named_in(state, "fail_export", name)) {
        std::cout << "Failed to export driver package: Access is denied.\r\n";
        return 1;
    }
    if (!named_in(state, "incomplete_export", name)) {
        const auto folder = store_folder(*package);
        // A tool that writes other bytes than the store holds, or leaves files out (null).
        json tampered = json::object();
        if (auto found = state.find("export_tamper"); found != state.end() && found->is_object())
            for (const auto& [published, files] : found->items())
                if (lower(published) == lower(name) && files.is_object()) tampered = files;
        (void)platform::walk(folder, {}, [&](const platform::WalkEntry& entry) {
            if (entry.depth == 0) return platform::WalkControl::Continue;
            if (entry.kind == platform::EntryKind::Folder) {
                (void)platform::create_folders(platform::join_path(target, entry.path.substr(folder.size() + 1)));
            } else if (entry.kind == platform::EntryKind::File) {
                const auto below = entry.path.substr(folder.size() + 1);
                auto bytes = platform::read_file(entry.path);
                if (auto changed = tampered.find(below); changed != tampered.end()) {
                    if (changed->is_null()) return platform::WalkControl::Continue;
                    bytes = changed->get<std::string>();
                }
                if (bytes) (void)platform::write_file(platform::join_path(target, below), *bytes);
            }
            return platform::WalkControl::Continue;
        });
    }
    std::cout << "Exporting driver package:   " << name << "\r\nDriver package exported successfully.\r\n";
    return 0;
}

int delete_driver(json& state, const std::string& name, bool force)
{
    auto& packages = state["packages"];
    auto found = std::find_if(packages.begin(), packages.end(),
                              [&](const json& p) { return lower(field(p, "published_name")) == lower(name); });
    if (found == packages.end()) {
        std::cout << "Failed to delete driver package: The driver package is not in the driver store.\r\n";
        return 1;
    }
    if (state.contains("fail_delete") && state["fail_delete"].contains(lower(name))) {
        std::cout << state["fail_delete"][lower(name)].get<std::string>() << "\r\n" << restart_note(state);
        return 1;
    }
    const auto users = devices_installing(state, name);
    if (!users.empty() && !force) {
        std::cout << "Failed to delete driver package: One or more devices are presently installed using the specified INF.\r\n";
        return 1;
    }
    if (!named_in(state, "keep_after_delete", name)) {
        // Copied first: adding keys to the state moves the package list.
        const json package = *found;
        packages.erase(found);
        (void)platform::remove_tree(store_folder(package));
        if (state.contains("devices"))
            for (auto& device : state["devices"])
                if (lower(field(device, "installed")) == lower(name)) device["installed"] = "";
        state["removed"].push_back(package);
    }
    if (named_in(state, "fail_after_delete", name)) {
        std::cout << "Failed to delete driver package: The operation timed out.\r\n";
        return 1;
    }
    std::cout << "Driver package deleted successfully.\r\n" << restart_note(state);
    return 0;
}

std::string free_published_name(const json& state, const std::string& wanted)
{
    auto taken = [&](const std::string& name) {
        for (const auto& p : state["packages"])
            if (lower(field(p, "published_name")) == lower(name)) return true;
        return false;
    };
    if (!taken(wanted)) return wanted;
    for (int n = 1;; ++n)
        if (auto name = "oem" + std::to_string(n) + ".inf"; !taken(name)) return name;
}

//! A package read from an INF of the form inf_text() writes (any signed package the real tool
//! would take), or null.
json package_from_inf(const std::string& name, const std::string& bytes)
{
    json package = {{"original_name", name}, {"family_id", lower(name)}, {"signer_name", "Contoso Signer"},
                    {"files", json::array()}};
    if (bytes.rfind("; " + name + "\r\n[Version]\r\n", 0) != 0) return nullptr;
    for (const auto& [key, label] : {std::pair{"provider_name", "Provider="}, {"class_name", "Class="}, {"driver_version", "DriverVer="}}) {
        const auto at = bytes.find(std::string("\r\n") + label);
        if (at == std::string::npos) return nullptr;
        const auto from = at + 2 + std::string_view(label).size();
        package[key] = bytes.substr(from, bytes.find("\r\n", from) - from);
    }
    return package;
}

int add_driver(json& state, const std::string& pattern, bool subdirs)
{
    // "<folder>\*.inf" offers every INF there (and below with /subdirs); any other path one INF.
    const bool one = platform::path_file_name(pattern).find('*') == std::string::npos;
    const auto root = one ? pattern : platform::path_parent(pattern).value_or(pattern);
    int total = 0, added = 0, failed = 0;
    std::string out;
    platform::WalkOptions options;
    if (!subdirs || one) options.max_depth = 1;
    if (one && !platform::is_regular_file(pattern)) {
        std::cout << "Failed to add driver package: The system cannot find the file specified.\r\n";
        return 2;
    }
    auto add = [&](const std::string& path, const std::string& name) {
        ++total;
        const auto bytes = platform::read_file(path).value_or("");
        out += "Adding driver package:  " + name + "\r\n";
        if (named_in(state, "fail_add", name)) {
            ++failed;
            out += "Failed to add driver package: Access is denied.\r\n";
            return;
        }
        auto matches = [&](const json& p) { return lower(field(p, "original_name")) == lower(name) && inf_text(p) == bytes; };
        if (std::any_of(state["packages"].begin(), state["packages"].end(), matches)) {
            out += "Driver package is up-to-date.\r\n";
            return;
        }
        auto& removed = state["removed"];
        auto back = std::find_if(removed.begin(), removed.end(), matches);
        json package;
        if (back != removed.end()) {
            package = *back;
            // The package's other files lie beside its INF, as the store held them.
            for (const auto& file : list(package, "files"))
                if (!platform::is_regular_file(platform::join_path(platform::path_parent(path).value_or(""), file.get<std::string>()))) {
                    ++failed;
                    out += "Failed to add driver package: The system cannot find the file specified (" +
                           file.get<std::string>() + ").\r\n";
                    return;
                }
            removed.erase(back);
        } else {
            // An INF the store never held: a package of any signer is added as it is.
            package = package_from_inf(name, bytes);
            if (package.is_null()) {
                ++failed;
                out += "Failed to add driver package: The INF is not a driver package this store knows.\r\n";
                return;
            }
            package["published_name"] = "oem1.inf";
            package["driver_package_id"] = lower(name) + "_amd64_added" + std::to_string(state["packages"].size());
        }
        package["published_name"] = free_published_name(state, field(package, "published_name"));
        state["packages"].push_back(package);
        ++added;
        out += "Driver package added successfully. (Published Name: " + field(package, "published_name") + ")\r\n";
    };
    if (one) {
        add(pattern, platform::path_file_name(pattern));
    } else {
        (void)platform::walk(root, options, [&](const platform::WalkEntry& entry) {
            if (entry.kind == platform::EntryKind::File && lower(entry.name).ends_with(".inf")) add(entry.path, entry.name);
            return platform::WalkControl::Continue;
        });
    }
    if (!state.contains("removed")) state["removed"] = json::array();
    out += "Total driver packages:  " + std::to_string(total) + "\r\nAdded driver packages:  " + std::to_string(added) + "\r\n";
    std::cout << out << (added > 0 ? restart_note(state) : "");
    return failed == 0 && total > 0 ? 0 : 1;
}

}  // namespace

//! The arguments as UTF-8: on Windows from the wide command line, since argv holds them in the
//! ANSI code page.
std::vector<std::string> utf8_arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> out;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            std::u16string units(reinterpret_cast<const char16_t*>(wide[i]));
            out.push_back(text::utf16_to_utf8(units));
        }
        LocalFree(wide);
    }
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = utf8_arguments(argc, argv);
#ifdef _WIN32
    // Console text goes out as its bytes are: text mode would turn "\r\n" into "\r\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string ignored((std::istreambuf_iterator<char>(std::cin)), {});

    const auto& profile = platform::machine()->document;
    const auto state_path = profile.value("pnputil_state", std::string());
    if (state_path.empty()) {
        std::cerr << "pnputil stand-in: the machine profile names no pnputil_state\n";
        return 2;
    }
    std::ofstream(state_path + ".log", std::ios::app) << json(arguments).dump() << '\n';
    json state = json::parse(read_host(state_path));
    if (!state.contains("packages")) state["packages"] = json::array();
    if (!state.contains("removed")) state["removed"] = json::array();
    materialise_store(state);

    auto has = [&](std::string_view word) {
        return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return lower(a) == word; });
    };
    auto after = [&](std::string_view word) -> std::string {
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
            if (lower(arguments[i]) == word) return arguments[i + 1];
        return {};
    };

    int code = 0;
    const std::string command = arguments.empty() ? "" : lower(arguments[0]);
    if (command == "/enum-drivers" && arguments.size() == 1) {
        const auto listing = encode_console(state, console_listing(state));
        std::fwrite(listing.data(), 1, listing.size(), stdout);
    } else if (command == "/enum-drivers" && has("/format")) {
        if (state.value("listing", std::string("xml")) == "console") {
            std::cout << kUsage;
            code = 87;
        } else {
            code = write_windows_file(after("/output-file"), listing_report(state)) ? 0 : 5;
        }
    } else if (command == "/enum-devices") {
        if (state.value("fail_device_report", false)) {
            std::cout << "Failed to enumerate devices: Access is denied.\r\n";
            code = 5;
        } else {
            code = write_windows_file(after("/output-file"), device_report(state)) ? 0 : 5;
        }
    } else if (command == "/export-driver" && arguments.size() == 3) {
        code = export_driver(state, arguments[1], arguments[2]);
    } else if (command == "/delete-driver" && arguments.size() >= 2) {
        code = delete_driver(state, arguments[1], has("/force"));
    } else if (command == "/add-driver" && arguments.size() >= 2) {
        code = add_driver(state, arguments[1], has("/subdirs"));
    } else {
        std::cout << kUsage;
        code = 87;
    }
    std::fflush(stdout);
    std::ofstream(state_path, std::ios::trunc) << state.dump(2);
    return code;
}
