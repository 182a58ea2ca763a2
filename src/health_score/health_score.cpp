/*
 * Rates the machine by adding points for free disk space, the hibernation file and temporary
 * files. calculate_health_score takes the measurements and hands each to a pure function that maps
 * it to points through fixed thresholds. A measurement that fails is replaced by a default or
 * counted as nothing, so a score always comes out. Nothing is cached; each call measures afresh.
 */
#include "health_score/health_score.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "runtime.h"
#include "support/log.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvaskern::health_score {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::health_score";
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ull * 1024;
// The recycle bin is not measured: its presence stands for a fixed 100 MiB.
constexpr std::uint64_t kRecycleBinAllowance = 100 * kMiB;

// Clamp to the u32 range, then drop the fraction.
std::uint32_t truncate_points(double x)
{
    // Written as a negated comparison so that NaN also gives 0. Both range checks must come before
    // the cast, since converting a double outside the target range is undefined behaviour.
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(x);
}

// An unset variable and one that is not valid UTF-8 both come back empty, and listed_file_bytes
// counts an empty folder name as 0 bytes.
std::string env_text(std::string_view name)
{
    auto value = platform::get_env(name);
    return value && text::is_valid_utf8(*value) ? *value : std::string();
}

// Sizes of the plain files directly in the folder, as the listing reports them.
std::uint64_t listed_file_bytes(const std::string& folder)
{
    if (folder.empty()) return 0;
    auto info = platform::file_metadata(folder, platform::FollowLinks::Yes);
    if (!info || !info->is_folder()) return 0;
    platform::WalkOptions options;
    // Depth 1 limits the walk to direct children, so files in subfolders add nothing to the total.
    options.max_depth = 1;
    options.metadata = true;
    std::uint64_t total = 0;
    auto walked = platform::walk(folder, options, [&](const platform::WalkEntry& entry) {
        // Folders and links (name-surrogate reparse points) are not counted; neither are
        // entries that vanished or could not be read.
        if (entry.depth == 1 && !entry.error && entry.kind == platform::EntryKind::File && entry.metadata)
            total += entry.metadata->size;
        // Goes on after an unreadable entry, so one bad file does not cost the rest of the folder.
        return platform::WalkControl::Continue;
    });
    // If the walk itself fails, the partial sum is dropped and the folder counts as 0.
    return walked ? total : 0;
}

}  // namespace

json to_json(const HealthScore& score)
{
    return json{{"score", score.score},
                {"disk_score", score.disk_score},
                {"hibernation_score", score.hibernation_score},
                {"junk_score", score.junk_score},
                {"disk_free_percent", score.disk_free_percent},
                {"has_hibernation", score.has_hibernation},
                {"hibernation_size", score.hibernation_size},
                {"junk_size", score.junk_size}};
}

std::uint32_t disk_score_for(double p)
{
    std::uint32_t points;
    if (p >= 30) points = 40;
    else if (p >= 20) points = 30 + truncate_points((p - 20) / 10 * 10);
    else if (p >= 10) points = 20 + truncate_points((p - 10) / 10 * 10);
    else if (p >= 5) points = 10 + truncate_points((p - 5) / 5 * 10);
    else points = truncate_points(p / 5 * 10);
    return std::min(points, 40u);
}

// Starts at 20, not 30: the full 30 is given by calculate_health_score only when no file is found.
// Limits belong to the lower band, so exactly 4 GiB gives 15.
std::uint32_t hibernation_score_for(std::uint64_t size)
{
    if (size < 4 * kGiB) return 20;
    if (size < 8 * kGiB) return 15;
    if (size < 16 * kGiB) return 10;
    return 5;
}

// Expects the total with the recycle-bin allowance already added: 450 MiB of files plus the 100
// MiB allowance is 550 MiB and gives 25, where the files alone would give 30.
std::uint32_t junk_score_for(std::uint64_t junk_size)
{
    if (junk_size < 500 * kMiB) return 30;
    if (junk_size < kGiB) return 25;
    if (junk_size < 2 * kGiB) return 20;
    if (junk_size < 5 * kGiB) return 15;
    if (junk_size < 10 * kGiB) return 10;
    return 5;
}

HealthScore calculate_health_score(std::optional<std::string_view> drive_letter)
{
    LOG_INFO(kTarget, "计算系统健康评分...");
    char letter = 0;
    if (drive_letter)
        for (char c : *drive_letter)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                // Takes the first ASCII letter and skips anything before it, so "d:\\" and "D"
                // both select D. Text without a letter leaves 0, which falls back to the system
                // drive.
                letter = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
                break;
            }
    if (!letter) letter = runtime::system_drive_letter();
    std::string root = std::string(1, letter) + ":\\";

    HealthScore result;
    auto space = platform::disk_space(root);
    // A total of 0 is handled like a failed query, since it would otherwise be the divisor below.
    if (space && space->total_bytes != 0) {
        // What the user may still write, not the volume's total free bytes.
        double p = static_cast<double>(space->free_bytes) / static_cast<double>(space->total_bytes) * 100.0;
        result.disk_score = disk_score_for(p);
        result.disk_free_percent = p;
    } else {
        // Unmeasured space gets half of the 40 points. They are set directly, because
        // disk_score_for would turn the 50 percent reported here into 40.
        result.disk_score = 20;
        result.disk_free_percent = 50;
    }

    // Windows keeps the hibernation file on the boot volume, which this always takes as C:.
    constexpr std::string_view kHibernationFile = "C:\\hiberfil.sys";
    // Any failed query counts as no file and earns the full 30 points.
    if (!platform::file_metadata(kHibernationFile, platform::FollowLinks::Yes)) {
        result.hibernation_score = 30;
    } else {
        result.has_hibernation = true;
        auto again = platform::file_metadata(kHibernationFile, platform::FollowLinks::Yes);
        if (!again) {
            // The file could be found a moment ago but not now: has_hibernation stays true, the
            // size stays 0, and the points are those of the smallest band.
            result.hibernation_score = 20;
        } else {
            result.hibernation_size = again->size;
            result.hibernation_score = hibernation_score_for(again->size);
        }
    }

    auto system_root = platform::get_env("SystemRoot");
    std::string windows = system_root && text::is_valid_utf8(*system_root) ? *system_root : std::string("C:\\Windows");
    // TEMP, TMP and the profile's Temp usually name one folder; each is counted on its own.
    const std::array<std::string, 5> folders = {
        env_text("TEMP"),
        env_text("TMP"),
        env_text("USERPROFILE") + "\\AppData\\Local\\Temp",
        platform::join_path(windows, "Temp"),
        platform::join_path(windows, "Prefetch"),
    };
    // A folder named by several entries is added once for each. 200 MiB in one folder shared by
    // TEMP, TMP and the profile path adds 600 MiB, enough by itself to lower the junk score from
    // 30 to 25.
    for (const auto& folder : folders) result.junk_size += listed_file_bytes(folder);
    if (platform::file_metadata("C:\\$Recycle.Bin", platform::FollowLinks::Yes)) result.junk_size += kRecycleBinAllowance;
    result.junk_score = junk_score_for(result.junk_size);

    // Needs no clamp, because the component maxima of 40, 30 and 30 add up to 100.
    result.score = result.disk_score + result.hibernation_score + result.junk_score;
    LOG_INFO(kTarget, "健康评分: {} (磁盘:{}, 休眠:{}, 垃圾:{})", result.score, result.disk_score,
             result.hibernation_score, result.junk_score);
    return result;
}

}  // namespace tolvaskern::health_score
