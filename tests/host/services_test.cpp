/*
 * Checks that the asset protocol gives out a file put in its scope and refuses other paths with
 * 403. A fixture machine holds two files; the host services are installed on top of it, one file
 * is allowed, and percent-encoded paths are then requested. The scope and the file access are
 * shared by the process, so both are reset at the end.
 */
#include "host/asset_protocol.h"
#include "host/services.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::host {
namespace {

TEST(HostServices, AssetProtocolReadsAllowedFilesOfTheMachine)
{
    test_support::FixtureMachine machine;
    machine.install();
    machine.write_file("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\wallpaper.png", "PNG");
    machine.write_file("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\config\\config.json", "{}");
    install_host_services();
    asset_scope().clear();

    ASSERT_TRUE(asset_scope().allow_file("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\wallpaper.png").has_value());
    // A folder and a missing file are refused already when they are added.
    EXPECT_FALSE(asset_scope().allow_file("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\config").has_value());
    EXPECT_FALSE(asset_scope().allow_file("C:\\Users\\tester\\missing.png").has_value());

    struct Case { std::string_view request; int status; };
    // %3A is a colon, %5C a backslash and %2F a slash. Allowing the wallpaper opens neither its
    // folder nor the configuration below it, with or without a .. in the path.
    const Case cases[] = {
        {"C%3A%5CUsers%5Ctester%5CAppData%5CLocal%5Ctolvaskern%5Cwallpaper.png", 200},
        // Another spelling of the same file is the same file.
        {"c%3A%2Fusers%2FTESTER%2FAppData%2FLocal%2Ftolvaskern%2FWALLPAPER.PNG", 200},
        {"C%3A%5CUsers%5Ctester%5CAppData%5CLocal%5Ctolvaskern%5Cconfig%5Cconfig.json", 403},
        {"C%3A%5CUsers%5Ctester%5CAppData%5CLocal%5Ctolvaskern%5Cconfig%5C..%5Cconfig%5Cconfig.json", 403},
        {"C%3A%5CUsers%5Ctester%5CAppData%5CLocal%5Ctolvaskern", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = serve_asset_request(c.request);
        EXPECT_EQ(served.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(served.body, "PNG");
        }
    }
    asset_scope().clear();
    set_file_access({});
}

}  // namespace
}  // namespace tolvaskern::host
