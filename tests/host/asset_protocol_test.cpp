/*
 * Feeds percent-encoded request strings to serve_asset_request over an in-memory file system and
 * checks the status, body and content type that come back. The fixture installs lambdas over two
 * maps as the host's file access, so no real disk is touched. A request succeeds here once
 * allow_file has admitted its file, whichever spelling the request uses. The scope and the file
 * access are reached through free functions and outlive a single test, so the fixture resets them
 * before and after its tests.
 */
#include "host/asset_protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tolvaskern::host {
namespace {

// A small machine: names are canonicalised the way the file system would (case, "..").
class AssetProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An allowance left by another test in the same process would turn the expected 403
        // answers into 200.
        asset_scope().clear();
        FileAccess access;
        access.canonical = [this](const std::string& path) -> std::expected<std::string, std::string> {
            auto it = spellings.find(path);
            // An unlisted spelling fails as an absent path would. The request for missing.png ends
            // here, yet its expected answer is 403, the same as for a forbidden file.
            if (it == spellings.end())
                return std::unexpected(std::string("The system cannot find the file specified. (os error 2)"));
            return it->second;
        };
        // "C:\\Data" has a spelling but no entry in files, so it resolves without being a regular
        // file; the folder test relies on that.
        access.is_regular_file = [this](const std::string& path) { return files.contains(path); };
        access.read = [this](const std::string& path) -> std::expected<std::string, std::string> {
            auto it = files.find(path);
            if (it == files.end())
                return std::unexpected(std::string("Access is denied. (os error 5)"));
            return it->second;
        };
        set_file_access(access);
    }
    void TearDown() override
    {
        asset_scope().clear();
        // The installed lambdas hold this, so they must be replaced before the fixture is
        // destroyed.
        set_file_access({});
    }

    std::map<std::string, std::string> files{
        {"C:\\Data\\wallpaper.png", "PNG-BYTES"},
        {"C:\\Data\\secret.txt", "SECRET"},
        {"C:\\Data\\%41.png", "PERCENT"},
        {"C:\\Data\\A.png", "LETTER-A"},
    };
    // Requested spelling to canonical name. Contents are keyed by the canonical name alone, so a
    // read under "C:\\DATA\\WALLPAPER.PNG" would fail.
    std::map<std::string, std::string> spellings{
        {"C:\\Data\\wallpaper.png", "C:\\Data\\wallpaper.png"},
        {"C:\\DATA\\WALLPAPER.PNG", "C:\\Data\\wallpaper.png"},
        {"C:\\Data\\x\\..\\wallpaper.png", "C:\\Data\\wallpaper.png"},
        {"C:\\Data\\secret.txt", "C:\\Data\\secret.txt"},
        {"C:\\Data\\x\\..\\secret.txt", "C:\\Data\\secret.txt"},
        {"C:\\Data\\%41.png", "C:\\Data\\%41.png"},
        {"C:\\Data\\A.png", "C:\\Data\\A.png"},
        {"C:\\Data", "C:\\Data"},
    };
};

TEST_F(AssetProtocol, RefusesEverythingUntilAFileIsAllowed)
{
    // The file exists and resolves, so the refusal can only come from the empty scope.
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5Cwallpaper.png").status, 403);
}

TEST_F(AssetProtocol, ServesTheAllowedFileAndNothingBesideIt)
{
    ASSERT_TRUE(asset_scope().allow_file("C:\\Data\\wallpaper.png").has_value());
    auto served = serve_asset_request("C%3A%5CData%5Cwallpaper.png?v=3");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "PNG-BYTES");
    EXPECT_EQ(served.content_type, "image/png");

    // The same file under another spelling is the same file; a neighbour, reached directly
    // or through "..", is not.
    EXPECT_EQ(serve_asset_request("C%3A%5CDATA%5CWALLPAPER.PNG").status, 200);
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5Csecret.txt").status, 403);
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5Cx%5C..%5Csecret.txt").status, 403);
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5Cmissing.png").status, 403);
}

TEST_F(AssetProtocol, NeverAllowsAFolder)
{
    auto allowed = asset_scope().allow_file("C:\\Data");
    EXPECT_FALSE(allowed.has_value());
    EXPECT_EQ(serve_asset_request("C%3A%5CData").status, 403);
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5Cwallpaper.png").status, 403);
}

TEST_F(AssetProtocol, DecodesThePathExactlyOnce)
{
    ASSERT_TRUE(asset_scope().allow_file("C:\\Data\\%41.png").has_value());
    // "%2541" decodes to "%41" and stops there; decoding again would reach A.png.
    auto served = serve_asset_request("C%3A%5CData%5C%2541.png");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "PERCENT");
    // A.png exists too, so a 403 shows that allowing "%41.png" did not admit the name it would
    // decode to.
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5CA.png").status, 403);
}

TEST(PercentDecode, RejectsMalformedEscapes)
{
    struct Case { std::string_view text; std::optional<std::string> decoded; };
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%2541", "%41"},
        {"%e6%9f%af", "\xe6\x9f\xaf"},
        {"a+b", "a+b"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%G1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percent_decode(c.text), c.decoded);
    }
}

TEST_F(AssetProtocol, RefusesBadRequests)
{
    ASSERT_TRUE(asset_scope().allow_file("C:\\Data\\wallpaper.png").has_value());
    // The text before the encoded NUL names an allowed file, so code that stopped at the NUL would
    // serve it. Status 400 keeps malformed requests apart from forbidden ones.
    EXPECT_EQ(serve_asset_request("C%3A%5CData%5Cwallpaper.png%00.txt").status, 400);
    EXPECT_EQ(serve_asset_request("%ZZ").status, 400);
    EXPECT_EQ(serve_asset_request("").status, 400);
}

}  // namespace
}  // namespace tolvaskern::host
