#include "cleaner/chosen_folder.h"

#include "cleaner/guarded_delete.h"
#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/win_path.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::cleaner {

namespace {

using platform::PathPrefix;

bool only_dots_and_spaces(std::string_view name) { return name.find_first_not_of(". ") == std::string_view::npos; }

// Each name a folder may have; ".." is taken away with the name before it, as Windows does.
bool names_are_folder_names(std::string_view path)
{
    auto parsed = platform::parse_path(path);
    if (auto unc = platform::unc_parts(path); unc && !platform::is_valid_windows_name(unc->share)) return false;
    return std::ranges::all_of(parsed.components, [](const std::string& name) {
        return name == ".." || (!only_dots_and_spaces(name) && platform::is_valid_windows_name(name));
    });
}

// Why a path's real place could not be told.
enum class Unreached {
    Nowhere,        //!< no folder of it can be opened (a drive that is missing)
    TooManyLinks,   //!< a chain of links longer than this reading follows, or a loop
};

// Where the path really leads: the final path (links resolved, short names long, names as
// stored) of its deepest folder that can be opened, with the names below it as given. A link
// whose target is missing leads to that target: once the target is made (a synced folder that
// appears), the folder is that place, so it is judged as that place already.
std::expected<std::string, Unreached> real_path(std::string_view path, std::string_view computer)
{
    // A loop leads nowhere; a longer chain may still lead somewhere once its end is made (the
    // system follows more links than this), so it is not judged by its own name.
    constexpr int kMaxLinkHops = 32;
    std::string current = platform::resolve_dot_segments(path);
    std::vector<std::string> below;  // innermost first
    for (int hops = 0;;) {
        if (auto final = platform::final_path(current)) {
            std::string out = std::move(*final);
            for (auto name = below.rbegin(); name != below.rend(); ++name) out = platform::join_path(out, *name);
            return platform::admin_share_drive_path(out, computer).value_or(out);
        }
        if (auto target = platform::read_link_target(current)) {
            if (++hops > kMaxLinkHops) return std::unexpected(Unreached::TooManyLinks);
            auto folder = platform::path_parent(current);
            current = platform::resolve_dot_segments(folder ? platform::join_path(*folder, *target) : *target);
            continue;
        }
        auto parent = platform::path_parent(current);
        if (!parent || parent->empty() || *parent == current) return std::unexpected(Unreached::Nowhere);
        below.push_back(platform::path_file_name(current));
        current = std::move(*parent);
    }
}

FolderRefusal refusal(FolderRefusal::Kind kind) { return {kind, {}}; }

}  // namespace

std::expected<ChosenFolder, FolderRefusal> resolve_chosen_folder(std::string_view text)
{
    auto parsed = platform::parse_path(text);
    if (parsed.prefix == PathPrefix::None || !parsed.has_root) return std::unexpected(refusal(FolderRefusal::Kind::NotFull));
    const std::string computer = platform::get_env("COMPUTERNAME").value_or("");

    ChosenFolder chosen;
    chosen.path = platform::admin_share_drive_path(text, computer).value_or(std::string(text));
    if (!names_are_folder_names(chosen.path)) return std::unexpected(refusal(FolderRefusal::Kind::BadName));

    // A place of this machine is judged by its drive form; a share of this machine that is not a
    // drive's names a folder only the share's definition tells.
    bool remote = false;
    auto take = [&](const std::string& path) -> std::expected<void, FolderRefusal> {
        if (auto canonical = canonical_path(path)) {
            if (std::ranges::find(chosen.judged, *canonical) == chosen.judged.end()) chosen.judged.push_back(std::move(*canonical));
        } else if (auto unc = platform::unc_parts(path)) {
            if (platform::is_this_machine(unc->server, computer)) return std::unexpected(refusal(FolderRefusal::Kind::Unknown));
            // A server name may be this machine in a spelling no text tells (its own address, a
            // DNS alias): through a drive's share it reaches every protected place of it.
            if (platform::is_administrative_share(unc->share))
                return std::unexpected(refusal(FolderRefusal::Kind::AdminShare));
            remote = true;
        }
        return {};
    };
    if (auto taken = take(chosen.path); !taken) return std::unexpected(taken.error());
    auto real = real_path(chosen.path, computer);
    if (real) {
        if (auto taken = take(*real); !taken) return std::unexpected(taken.error());
    } else if (real.error() == Unreached::TooManyLinks) {
        return std::unexpected(refusal(FolderRefusal::Kind::Unknown));
    }
    if (chosen.judged.empty() && !remote) return std::unexpected(refusal(FolderRefusal::Kind::Unknown));
    return chosen;
}

std::optional<std::string> chosen_folder_hit(const ChosenFolder& folder, const ProtectedTable& table)
{
    for (const auto& canonical : folder.judged)
        if (auto place = table.removal_hit(canonical)) return place;
    return std::nullopt;
}

std::expected<ChosenFolder, FolderRefusal> judge_chosen_folder(std::string_view text, const ProtectedTable& table)
{
    auto chosen = resolve_chosen_folder(text);
    if (!chosen) return chosen;
    if (auto place = chosen_folder_hit(*chosen, table)) return std::unexpected(FolderRefusal{FolderRefusal::Kind::Protected, *place});
    return chosen;
}

std::string chosen_folder_refusal_text(std::string_view subject, std::string_view shown, const FolderRefusal& refusal)
{
    switch (refusal.kind) {
    case FolderRefusal::Kind::NotFull:
        return fmt::format("{}必须是完整路径（以盘符和反斜杠开头，如 D:\\数据，或网络共享 \\\\服务器\\共享），不能是相对路径: {}",
                           subject, shown);
    case FolderRefusal::Kind::BadName:
        return fmt::format("{}的路径含有文件夹名不能使用的字符或数据流后缀（如 \":\"、\"*\"、\"?\"），请选择一个普通文件夹: {}",
                           subject, shown);
    case FolderRefusal::Kind::Unknown:
        return fmt::format("无法确定{}实际指向的文件夹，请选择本机磁盘上的文件夹或其他计算机的共享文件夹: {}", subject, shown);
    case FolderRefusal::Kind::AdminShare:
        return fmt::format("{}不能放在管理共享（如 \\\\服务器\\C$、ADMIN$）上，请选择本机磁盘上的文件夹或其他计算机的普通共享文件夹: {}",
                           subject, shown);
    case FolderRefusal::Kind::Protected:
        return fmt::format("{}不能设为受保护的位置（磁盘根目录、系统目录、用户目录等），请选择一个独立的文件夹: {}", subject,
                           shown);
    }
    return {};
}

}  // namespace tolvaskern::cleaner
