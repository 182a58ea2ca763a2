// The social classifier's rules and the walk of one target: depth, links, skip roots and a
// result that does not depend on how many pool threads run it.
#include "platform/win_path.h"
#include "scanner/social/classifier.h"
#include "scanner/social/core.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace tolvaskern;
using namespace tolvaskern::scanner::social;
using namespace tolvaskern::test_support;

namespace {
using C = SocialCategory;
using R = SocialRiskLevel;
}  // namespace

TEST(SocialClassifier, FirstMatchingRuleDecides)
{
    struct Case { const char* path; C target; C category; R risk; };
    const Case cases[] = {
        // Rule 1: chat-database markers, whatever the target; nt_ markers need no separator after.
        {"C:\\W\\wxid\\Msg\\Multi\\MSG0.dat", C::TempCache, C::ChatDatabase, R::Critical},
        {"C:\\Q\\u\\nt_msg_backup\\a.png", C::ImageVideo, C::ChatDatabase, R::Critical},
        {"C:\\T\\tdata\\D877F783\\maps", C::TempCache, C::ChatDatabase, R::Critical},
        {"C:\\Line\\Database\\x.bin", C::TempCache, C::ChatDatabase, R::Critical},
        // tdata\user_data escapes rule 1; a picture there follows the target, a database does not.
        {"C:\\T\\tdata\\user_data\\cache\\a.jpg", C::TempCache, C::TempCache, R::None},
        {"C:\\T\\tdata\\user_data\\media.db", C::TempCache, C::ChatDatabase, R::Critical},
        // Rule 2: database extensions with a target or path word.
        {"C:\\D\\acc\\Image\\thumb.db", C::ImageVideo, C::ImageVideo, R::Low},
        {"C:\\D\\acc\\MsgAttach\\thumb.db", C::ImageVideo, C::ChatDatabase, R::Critical},
        {"C:\\D\\acc\\Store\\x.SQLITE-WAL", C::ChatDatabase, C::ChatDatabase, R::Critical},
        // Rule 3: a chat-database target yields nothing else.
        {"C:\\W\\db_storage\\readme.txt", C::ChatDatabase, C::ChatDatabase, R::Critical},
        // Rule 4: documents outrank the target, except inside decoration folders.
        {"C:\\W\\acc\\Cache\\Report.DOCX", C::TempCache, C::FileTransfer, R::Medium},
        {"C:\\W\\acc\\Cache\\emoji\\Report.DOCX", C::TempCache, C::TempCache, R::None},
        {"C:\\W\\acc\\Sns\\emojiPack\\a.zip", C::MomentsCache, C::MomentsCache, R::None},
        // Rule 5: everything else in a temp_cache target.
        {"C:\\W\\acc\\Cache\\Image\\a.jpg", C::TempCache, C::TempCache, R::None},
        // Rule 6: moments outrank media.
        {"C:\\W\\acc\\FileStorage\\Sns\\Cache\\a.jpg", C::FileTransfer, C::MomentsCache, R::None},
        {"C:\\W\\acc\\feed\\noextension", C::MomentsCache, C::MomentsCache, R::None},
        // Rule 7: media outranks file transfer (a received picture is low risk).
        {"C:\\W\\acc\\FileStorage\\File\\2024-01\\photo.JPG", C::FileTransfer, C::ImageVideo, R::Low},
        {"C:\\W\\acc\\FileStorage\\File\\voice.dat", C::FileTransfer, C::ImageVideo, R::Low},
        {"C:\\W\\acc\\Pic\\x.bin", C::FileTransfer, C::ImageVideo, R::Low},
        {"C:\\W\\acc\\RWTemp\\x.bin", C::ImageVideo, C::ImageVideo, R::Low},
        // Rule 8: what is left of a file_transfer target.
        {"C:\\W\\acc\\FileStorage\\File\\notes.txt", C::FileTransfer, C::FileTransfer, R::Medium},
        {"C:\\W\\acc\\Other\\notes.txt", C::FileTransfer, C::FileTransfer, R::Medium},
        // A dot-file has no extension.
        {"C:\\W\\acc\\Other\\.jpg", C::FileTransfer, C::FileTransfer, R::Medium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = classify_social_file(c.path, c.target);
        EXPECT_EQ(got.category, c.category);
        EXPECT_EQ(got.risk_level, c.risk);
        EXPECT_EQ(got.deletable, c.risk != R::Critical);
    }
}

TEST(SocialPaths, NormalizePathKeyAndComponentComparisons)
{
    struct Case { const char* path; const char* key; };
    const Case cases[] = {
        {"C:/Users/Tester/WeChat Files/", "c:\\users\\tester\\wechat files"},
        {"C:\\Users\\TESTER\\ÄÖ\\\\", "c:\\users\\tester\\äö"},
        {"C:\\", "c:"},
        {"C:\\a\\\\b", "c:\\a\\\\b"},  // runs of separators are kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalize_path_key(c.path), c.key);
    }
    EXPECT_NE(normalize_path_key("C:\\a\\\\b"), normalize_path_key("C:\\a\\b"));
    EXPECT_TRUE(is_at_or_below("c:\\a\\b\\c", "C:\\a\\b"));
    EXPECT_FALSE(is_at_or_below("C:\\a\\bc", "C:\\a\\b"));
    EXPECT_FALSE(is_at_or_below("C:\\A\\b", "C:\\a\\b"));  // names compare exactly
    EXPECT_TRUE(same_path("c:\\x\\.\\y", "C:/x/y"));
    EXPECT_EQ(trim_whitespace("  \"C:\\Program Files\\QQ\" \t"), "\"C:\\Program Files\\QQ\"");
}

class SocialWalk : public ::testing::Test {
protected:
    void SetUp() override { machine_.install(); }
    FixtureMachine machine_;
};

TEST_F(SocialWalk, ListsFifteenLevelsIgnoresLinksAndSkipsEarlierTargets)
{
    std::string deep = "C:\\T";
    for (int level = 1; level <= 16; ++level) {
        deep += fmt::format("\\d{}", level);
        machine_.write_file(deep + "\\f.bin", "x");
    }
    machine_.write_file("C:\\Elsewhere\\outside.bin", "xx");
    machine_.make_link("C:\\T\\link_dir", "C:\\Elsewhere");
    machine_.make_link("C:\\T\\link_file.bin", "C:\\Elsewhere\\outside.bin");
    machine_.write_file("C:\\T\\top.bin", "abc");

    auto [items, directories] = collect_social_files("C:\\T", "X", C::TempCache, 0, {});
    ASSERT_EQ(items.size(), 16u);  // top.bin and d1..d15; d16 is one level too deep
    EXPECT_EQ(items[0].path, "C:\\T\\top.bin");
    EXPECT_EQ(items[0].size, 3u);
    EXPECT_EQ(items.back().path.find("d16"), std::string::npos);
    EXPECT_EQ(directories, 16u);  // the target and d1..d15

    // An earlier target's folder is skipped, a sibling with a longer name is not.
    machine_.write_file("C:\\T\\d1x\\g.bin", "x");
    auto [after, dirs_after] = collect_social_files("C:\\T", "X", C::TempCache, 0, {"C:\\T\\d1"});
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(dirs_after, 2u);
    // A target inside an earlier one: its own files are listed, every folder below is skipped.
    auto [inside, dirs_inside] = collect_social_files("C:\\T\\d1", "X", C::TempCache, 0, {"C:\\T"});
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].path, "C:\\T\\d1\\f.bin");
    EXPECT_EQ(dirs_inside, 1u);

    auto [missing, none] = collect_social_files("C:\\Nope", "X", C::TempCache, 0, {});
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(none, 0u);
    machine_.make_folder("C:\\Empty");
    EXPECT_EQ(collect_social_files("C:\\Empty", "X", C::TempCache, 0, {}).second, 1u);
}

TEST_F(SocialWalk, AnswerDoesNotDependOnThePoolSize)
{
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 5; ++b)
            for (int f = 0; f < 4; ++f)
                machine_.write_file(fmt::format("C:\\P\\a{}\\b{}\\c\\f{}.jpg", a, b, f), std::string(a + b + f, 'x'));
    auto walk = [] {
        auto [items, directories] = collect_social_files("C:\\P", "X", C::ImageVideo, 0, {});
        std::vector<std::string> paths;
        for (const auto& item : items) paths.push_back(item.path);
        return std::pair{paths, directories};
    };
    decltype(walk()) one, several;
    with_pool_threads(1, [&] { one = walk(); });
    with_pool_threads(8, [&] { several = walk(); });
    EXPECT_EQ(one, several);
    EXPECT_EQ(one.first.size(), 120u);
    EXPECT_EQ(one.second, 1u + 6 + 30 + 30);
}

TEST_F(SocialWalk, ClassifiesEveryFileAsItsWholePathWouldBe)
{
    // Markers inside a folder's name, across the last separator and inside the file name; odd
    // extensions; text that is not ASCII or not UTF-8.
    const std::vector<std::string> files = {
        "C:\\W\\Msg\\Multi.txt",          "C:\\W\\Msg\\multi",           "C:\\W\\FileStorage\\Sns.bin",
        "C:\\W\\FileStorage\\File\\a.PDF", "C:\\W\\tdata\\user_data.db",  "C:\\W\\tdata\\key.db",
        "C:\\W\\Data\\Emoji\\x.pdf",       "C:\\W\\Data\\x.emoji.pdf",    "C:\\W\\Image\\.bashrc",
        "C:\\W\\Image\\noext",             "C:\\W\\Image\\dot.",          "C:\\W\\Image\\A.JPG",
        "C:\\W\\database\\q.bin",          "C:\\W\\微信\\图片.PNG",        "C:\\W\\Video\\clip.Mp4",
        "C:\\W\\sns_cache\\moments.tmp",   "C:\\W\\nt_db\\x",             "C:\\W\\Pic\\MSG.dat",
    };
    for (const auto& path : files) machine_.write_file(path, "x");
    machine_.write_file("C:\\W\\bad\xff\\n\xfe.db", "x");
    for (auto hint : kSocialCategories) {
        auto [items, directories] = collect_social_files("C:\\W", "X", hint, 0, {});
        ASSERT_EQ(items.size(), files.size() + 1);
        for (const auto& item : items) {
            const auto whole = classify_social_file(item.path, hint);
            EXPECT_EQ(item.category, whole.category) << item.path << " " << category_json_name(hint);
            EXPECT_EQ(item.risk_level, whole.risk_level) << item.path;
            EXPECT_EQ(item.deletable, whole.deletable) << item.path;
        }
    }
}
