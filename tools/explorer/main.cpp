// explorer.exe stand-in: asks the desktop's file manager to show what the program points at.
//
//   explorer.exe <folder>                   the folder
//   explorer.exe <file>                     its folder, the file selected
//   explorer.exe /select,<path>             the path's folder, the path selected
//   explorer.exe /select, <path>            (the same, as two arguments)
//   explorer.exe shell:RecycleBinFolder     the current user's recycle bin on the system drive
//
// Paths are Windows paths of the machine in TOLVASKERN_MACHINE. Showing goes through the platform
// layer: the freedesktop FileManager1 interface on the session bus, else xdg-open. Exit code 0
// when the file manager was asked, 1 with one line on standard error otherwise.
#include "platform/drive_map.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "runtime.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tolvaskern;

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

std::string unquoted(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

int fail(std::string_view message)
{
    std::cerr << "explorer: " << message << "\n";
    return 1;
}

int shown(std::expected<void, Win32Error> result, std::string_view path)
{
    if (!result) return fail(fmt::format("cannot show {}: {}", path, describe_os_error(result.error())));
    return 0;
}

int show_path(const std::string& path, bool select)
{
    if (!platform::path_exists(path)) return fail(fmt::format("{} does not exist", path));
    if (!select && platform::is_folder(path)) return shown(platform::open_folder(path), path);
    return shown(platform::select_in_folder(path), path);
}

int show_recycle_bin()
{
    // Windows always has a bin to show, even before anything was deleted.
    const auto folder = platform::recycle_bin_folder(runtime::system_drive_letter());
    if (auto made = platform::create_folders(folder); !made)
        return fail(fmt::format("cannot create {}: {}", folder, describe_os_error(made.error())));
    return shown(platform::open_folder(folder), folder);
}

}  // namespace

int main(int argc, char** argv)
{
    tolvaskern::log::init_tool_from_env();
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> target;
    bool select = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto word = lower(args[i]);
        if (word.starts_with("/select")) {
            auto rest = std::string_view(args[i]).substr(7);
            if (!rest.empty() && rest.front() != ',') return fail(fmt::format("unknown switch {}", args[i]));
            if (!rest.empty()) rest.remove_prefix(1);
            select = true;
            if (rest.empty() && i + 1 < args.size()) rest = args[++i];
            if (rest.empty()) return fail("/select, names no path");
            target = unquoted(rest);
        } else if (word == "shell:recyclebinfolder" || word == "::{645ff040-5081-101b-9f08-00aa002f954e}") {
            return show_recycle_bin();
        } else if (word.starts_with("/")) {
            return fail(fmt::format("unknown switch {}", args[i]));
        } else if (target) {
            return fail(fmt::format("more than one path: {}", args[i]));
        } else {
            target = unquoted(args[i]);
        }
    }
    // Without a path Windows opens its start page; the nearest here is the system drive.
    if (!target) target = fmt::format("{}:\\", runtime::system_drive_letter());
    return show_path(*target, select);
}
