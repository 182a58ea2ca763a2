/*
 * Takes the program path out of a registered command line. The trimmed command gives its quoted
 * part or its first token, which must have the shape of a program path as written; only an
 * accepted text is then expanded, with the caller's lookup asked before a fixed table of defaults.
 * Nothing here looks at the disk, so an answer says what the command names, not that it exists.
 */
#include "scanner/registry/registry_scoring.h"

#include "platform/env.h"
#include "support/text.h"

#include <array>
#include <utility>

namespace tolvaskern::scanner {
namespace {

// Used when the environment does not set the variable; names compare upper-cased.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kVariableDefaults = {{
    {"TMP", "C:\\Windows\\Temp"},
    {"TEMP", "C:\\Windows\\Temp"},
    {"WINDIR", "C:\\Windows"},
    {"SYSTEMROOT", "C:\\Windows"},
    {"APPDATA", "C:\\Users\\Default\\AppData\\Roaming"},
    {"LOCALAPPDATA", "C:\\Users\\Default\\AppData\\Local"},
    {"PROGRAMDATA", "C:\\ProgramData"},
    {"USERPROFILE", "C:\\Users\\Default"},
    {"PROGRAMFILES", "C:\\Program Files"},
    {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
}};

std::optional<std::string_view> variable_default(std::string_view name)
{
    std::string upper(name);
    // Only ASCII letters are folded, so "windir" finds WINDIR and other bytes must match as they
    // are.
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const auto& [variable, value] : kVariableDefaults)
        if (variable == upper) return value;
    return std::nullopt;
}

}  // namespace

bool looks_like_executable_path(std::string_view candidate)
{
    const std::string lower = text::to_lower(candidate);
    // A bare ".exe" has size 4 and is refused: something must stand before the extension.
    const bool extension = lower.size() > 4 &&
                           (lower.ends_with(".exe") || lower.ends_with(".dll") || lower.ends_with(".sys"));
    if (!extension) return false;
    if (lower.size() >= 2 && lower[1] == ':') return true;
    if (!lower.starts_with('%')) return false;
    // "%windir%\a.exe" passes; "%windir%.exe" has no backslash after the second sign and does not.
    auto second = lower.find('%', 1);
    return second != std::string::npos && lower.find('\\', second + 1) != std::string::npos;
}

std::string expand_registry_variables(std::string_view text, const platform::VariableLookup& lookup)
{
    // The pattern "%([^%]+)%", matched left to right without overlap.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('%', i);
        if (open == std::string_view::npos) break;
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        if (close == open + 1) {  // "%%" holds no name: the second sign may open a match
            // For "%%TEMP%" this writes one "%" and goes on from the second, which then opens
            // "%TEMP%".
            out.append(text.substr(i, close - i));
            i = close;
            continue;
        }
        out.append(text.substr(i, open - i));
        auto name = text.substr(open + 1, close - open - 1);
        if (auto value = lookup(name)) out += *value;
        else if (auto fallback = variable_default(name)) out += *fallback;
        else out.append(text.substr(open, close - open + 1));
        // The search goes on behind the closing sign in the input, so a value that itself holds
        // "%NAME%" is not expanded again.
        i = close + 1;
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

std::optional<std::string> extract_command_executable(std::string_view command)
{
    return extract_command_executable(command, [](std::string_view name) { return platform::get_env(name); });
}

std::optional<std::string> extract_command_executable(std::string_view command, const platform::VariableLookup& lookup)
{
    auto trimmed = text::trim_unicode_white_space(command);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.starts_with('"')) {
        auto close = trimmed.find('"', 1);
        if (close != std::string_view::npos) {
            auto quoted = trimmed.substr(1, close - 1);
            if (looks_like_executable_path(quoted)) return expand_registry_variables(quoted, lookup);
        }
    }
    // front() has an element because the trimmed text is not empty. Trailing commas go, so
    // "C:\x\a.dll, Start" gives "C:\x\a.dll".
    auto token = text::split_unicode_whitespace(trimmed).front();
    while (token.ends_with(',')) token.remove_suffix(1);
    if (!looks_like_executable_path(token)) return std::nullopt;
    return expand_registry_variables(token, lookup);
}

}  // namespace tolvaskern::scanner
