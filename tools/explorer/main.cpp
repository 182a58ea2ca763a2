// explorer.exe stand-in: asks the desktop's file manager to show what the program points at.
//
//   explorer.exe <folder>                   the folder
//   explorer.exe <file>                     its folder, the file selected
//   explorer.exe /select,<path>             the path's folder, the path selected
//   explorer.exe shell:RecycleBinFolder     the current user's recycle bin on the system drive
//
// The command line is read as Explorer reads its own: a comma separates switches and objects, a
// double quote groups (so "C:\a,b" is one folder and C:\a,b two objects), blanks around an item
// are dropped. The arguments are joined by spaces first, so "/select," "<path>" as two arguments
// reads as the one-line form. Paths are Windows paths of the machine in TOLVASKERN_MACHINE.
// Showing goes through the platform layer: the freedesktop FileManager1 interface on the session
// bus, else xdg-open. Exit code 0 when the file manager was asked, 1 with one line on standard
// error otherwise.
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

std::string trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

//! The items of the command line, in order, their quotes dropped; none for a blank line.
std::vector<std::string> explorer_items(const std::vector<std::string>& args)
{
    std::string line;
    for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
    if (trimmed(line).empty()) return {};
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            items.push_back(trimmed(item));
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(trimmed(item));
    return items;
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
    const auto items = explorer_items(std::vector<std::string>(argv + 1, argv + argc));
    std::optional<std::string> target;
    bool select = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto word = lower(items[i]);
        if (word.empty()) continue;
        if (word == "/select") {
            if (i + 1 == items.size() || items[i + 1].empty()) return fail("/select, names no path");
            if (target) return fail(fmt::format("more than one path: {}", items[i + 1]));
            select = true;
            target = items[++i];
        } else if (word == "shell:recyclebinfolder" || word == "::{645ff040-5081-101b-9f08-00aa002f954e}") {
            return show_recycle_bin();
        } else if (word.starts_with("/")) {
            return fail(fmt::format("unknown switch {}", items[i]));
        } else if (target) {
            return fail(fmt::format("more than one path: {}", items[i]));
        } else {
            target = items[i];
        }
    }
    // Without a path Windows opens its start page; the nearest here is the system drive.
    if (!target) target = fmt::format("{}:\\", runtime::system_drive_letter());
    return show_path(*target, select);
}
