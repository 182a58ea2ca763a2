// A fake Windows tool: logs its argument vector and replays recorded output (see README.md).
#include "platform/drive_map.h"
#include "support/json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

//! The call-specific file if there is one, else the general one.
std::optional<std::string> reply_file(const std::string& base, int call, const std::string& kind)
{
    if (auto specific = read_file(base + "." + std::to_string(call) + "." + kind)) return specific;
    return read_file(base + "." + kind);
}

std::string trim(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    return text;
}

//! The command line after the program, as the tool got it: on Windows the text itself, which a
//! program reading it by rules of its own (explorer.exe) sees; elsewhere the arguments joined.
std::string command_line_tail([[maybe_unused]] const std::vector<std::string>& arguments)
{
#ifdef _WIN32
    std::wstring_view line = GetCommandLineW();
    // The program part as the C runtime skips it: a quoted run, else up to the first blank.
    std::size_t end = 0;
    if (!line.empty() && line.front() == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        end = std::min(line.find_first_of(L" \t"), line.size());
    }
    line.remove_prefix(end);
    while (!line.empty() && (line.front() == L' ' || line.front() == L'\t')) line.remove_prefix(1);
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), n, nullptr, nullptr);
    return text;
#else
    std::string text;
    for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
#endif
}

int count_lines(const std::string& path)
{
    auto text = read_file(path);
    if (!text) return 0;
    int lines = 0;
    for (char c : *text) lines += c == '\n';
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    using tolvaskern::json;
    const std::string base = argv[0];  // the runner passes the full path it resolved
    std::vector<std::string> arguments(argv + 1, argv + argc);

    // Drain stdin (normally /dev/null).
    std::string ignored((std::istreambuf_iterator<char>(std::cin)), {});

    const std::string log_path = base + ".log";
    {
        std::ofstream log(log_path, std::ios::app);
        log << json(arguments).dump() << '\n';
        std::ofstream(base + ".command-lines", std::ios::binary | std::ios::app) << command_line_tail(arguments) << '\n';
    }
    const int call = count_lines(log_path);

#ifdef _WIN32
    // Whether the caller gave this console tool a window of its own, which a user would see.
    if (read_file(base + ".console"))
        std::ofstream(base + ".console", std::ios::binary | std::ios::app) << (GetConsoleWindow() ? "window\n" : "none\n");
#endif

    if (auto sleep = read_file(base + ".sleep"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(trim(*sleep))));

    // The variables "N.env" names, one a line, as this call got them.
    if (auto names = read_file(base + ".env")) {
        std::ofstream seen(base + ".env-seen", std::ios::binary | std::ios::app);
        std::istringstream lines(*names);
        for (std::string line; std::getline(lines, line);) {
            const std::string name = trim(line);
            if (name.empty()) continue;
            const char* value = std::getenv(name.c_str());
            seen << name << (value ? "=" + std::string(value) : std::string(" unset")) << '\n';
        }
    }

    // Held while "N.<k>.hold" or "N.hold" exists: a test removes it once it has seen what the
    // caller shows while the tool runs, however slow the machine. Asked without opening it: on
    // Windows a file this tool had open at that moment could not be removed.
    for (const auto& hold : {base + "." + std::to_string(call) + ".hold", base + ".hold"}) {
        std::error_code unknown;
        while (std::filesystem::exists(hold, unknown)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    if (auto flag = read_file(base + ".write")) {
        const std::string wanted = trim(*flag);
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] != wanted) continue;
            std::string target = arguments[i + 1];
            if (!target.starts_with("/"))
                if (auto host = tolvaskern::platform::to_host_path(target)) target = *host;
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << reply_file(base, call, "payload").value_or("");
        }
    }

    // Files the tool creates or removes on the machine, as a real tool's side effect.
    for (const char* kind : {"remove", "create"}) {
        auto list = read_file(base + "." + kind);
        if (!list) continue;
        std::istringstream lines(*list);
        for (std::string line; std::getline(lines, line);) {
            std::string target = trim(line);
            if (target.empty()) continue;
            if (!target.starts_with("/"))
                if (auto host = tolvaskern::platform::to_host_path(target)) target = *host;
            if (std::string(kind) == "remove")
                std::remove(target.c_str());
            else
                std::ofstream(target, std::ios::binary | std::ios::app) << "";
        }
    }

#ifdef _WIN32
    // The reply files' bytes as they are: the C runtime's text mode would turn "\n" into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (auto out = reply_file(base, call, "stdout")) std::fwrite(out->data(), 1, out->size(), stdout);
    if (auto err = reply_file(base, call, "stderr")) std::fwrite(err->data(), 1, err->size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    const auto code = reply_file(base, call, "exit");
    return code ? std::stoi(trim(*code)) : 0;
}
