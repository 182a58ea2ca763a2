// Path patterns (C:\Users\*\AppData): logic over the listing calls, the same on every platform.
#include "platform/fs.h"

#include "platform/win_path.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::platform {
namespace {

bool has_wildcard(std::string_view component)
{
    return component.find_first_of("*?") != std::string_view::npos;
}

// Length of the UTF-8 sequence starting with this byte (1 for stray bytes).
std::size_t utf8_length(unsigned char lead)
{
    // Tested from the highest range down, so 0xE4 fails the first test and gives 3.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// `*` matches any run of characters (also a leading dot), `?` one character; case-sensitive.
bool wildcard_match(std::string_view pattern, std::string_view name)
{
    // Only the latest star is remembered: star_p is the pattern position after it, star_n the end
    // of the run it has taken. On a mismatch the run grows by one character and matching resumes
    // from star_p. With "a*bc" on "abbc", the star first takes nothing, "c" fails against the
    // second "b", the run becomes "b", and "bc" then matches.
    std::size_t p = 0, n = 0, star_p = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += utf8_length(static_cast<unsigned char>(name[n]));
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star_p != std::string_view::npos) {
            p = star_p;
            star_n += utf8_length(static_cast<unsigned char>(name[star_n]));
            n = star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size() && n == name.size();
}

}  // namespace

std::expected<std::vector<std::expected<std::string, Win32Error>>, std::string>
expand_path_pattern(std::string_view pattern)
{
    auto parsed = parse_path(pattern);
    bool rooted_drive = parsed.drive && parsed.has_root &&
                        (parsed.prefix == PathPrefix::Disk || parsed.prefix == PathPrefix::VerbatimDisk);
    if (!rooted_drive) return std::unexpected(fmt::format("not an absolute drive path: \"{}\"", pattern));
    for (const auto& component : parsed.components)
        if (component == ".." && has_wildcard(pattern))
            return std::unexpected(fmt::format("\"..\" cannot follow a wildcard: \"{}\"", pattern));

    std::vector<std::expected<std::string, Win32Error>> errors;
    // The paths found so far, starting with the drive's root; each component turns them into the
    // next set. For C:\Users\*\AppData that is C:\Users, then one path per matching folder, then
    // each of these with AppData. Once the set is empty the remaining rounds add nothing.
    std::vector<std::string> current{parsed.prefix_text + "\\"};
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        const auto& component = parsed.components[i];
        bool last = i + 1 == parsed.components.size();
        std::vector<std::string> next;
        for (const auto& base : current) {
            if (!has_wildcard(component)) {
                // A literal component is joined without looking at the disk; the check at the end
                // drops what does not exist.
                next.push_back(join_path(base, component));
                continue;
            }
            // A base that cannot be listed is skipped, and the other bases are still expanded.
            auto entries = list_folder(base);
            if (!entries) {
                // A missing folder just has no matches; anything else is worth reporting.
                auto code = entries.error();
                if (code != win32::kFileNotFound && code != win32::kPathNotFound && code != win32::kDirectory)
                    errors.push_back(std::unexpected(code));
                continue;
            }
            std::vector<std::string> names;
            for (const auto& entry : *entries) {
                if (!wildcard_match(component, entry.name)) continue;
                std::string candidate = join_path(base, entry.name);
                // More components follow, so a matching file could not lead anywhere.
                if (!last && !is_folder(candidate)) continue;
                names.push_back(entry.name);
            }
            // Sorting by bytes makes the result independent of the listing's order; matches stay
            // grouped by their base.
            std::ranges::sort(names);
            for (const auto& name : names) next.push_back(join_path(base, name));
        }
        current = std::move(next);
    }
    std::vector<std::expected<std::string, Win32Error>> out;
    // Drops paths such as a user folder without AppData. A pattern that matches nothing therefore
    // gives an empty list, not an error, and listing errors come after all the paths.
    for (auto& path : current)
        if (path_exists(path)) out.push_back(std::move(path));
    for (auto& error : errors) out.push_back(std::move(error));
    return out;
}

}  // namespace tolvaskern::platform
