/*
 * Checks that the exemption for system cache folders holds for the folder and what lies below it,
 * on either drive letter tried and in each spelling listed, and for no path that merely resembles
 * it.
 */
#include "cleaner/safety_constants.h"

#include <gtest/gtest.h>

using tolvaskern::cleaner::is_exempt_system_cache_path;

TEST(ExemptSystemCachePaths, FollowADriveColonAndEndAtAComponent)
{
    struct Case {
        std::string_view path;
        bool exempt;
    };
    // In the last row the first match is followed by "x" and fails; the valid path after it is not
    // tried.
    const Case cases[] = {
        {"c:\\windows\\system32\\d3d_cache", true},
        {"x:\\windows\\system32\\d3d_cache\\a", true},
        {"\\\\?\\C:\\Windows\\System32\\D3D_Cache", true},
        {"C:/ProgramData/Microsoft/Windows Defender/Scans/History/Service/x", true},
        {"c:\\programdata\\microsoft\\windows\\wer\\reportqueue", true},
        {"c:\\windows\\system32\\d3d_cache_old", false},   // not a component boundary
        {"c:\\windows\\system32", false},
        {"\\windows\\system32\\d3d_cache", false},         // nothing before it
        {"c:\\x\\windows\\system32\\d3d_cache", false},    // no colon right before it
        {"", false},
        // Only the first occurrence counts.
        {"c:\\windows\\system32\\d3d_cachex\\c:\\windows\\system32\\d3d_cache", false},
    };
    for (const auto& c : cases) {
        // Names the failing row, since all rows share one check.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_exempt_system_cache_path(c.path), c.exempt);
    }
}
