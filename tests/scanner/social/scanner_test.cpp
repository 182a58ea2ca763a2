// The social scanner over a fixture machine holding several chat apps: detection order, targets,
// one entry per file, totals; the bounded drive search and its listing cache; registry values.
#include "platform/registry.h"
#include "scanner/social/core.h"
#include "scanner/social/detectors.h"
#include "support/fixture_machine.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

using namespace tolvaskern;
using namespace tolvaskern::scanner::social;
using namespace tolvaskern::test_support;

namespace {

// These literals spell the profile of the fixture machine's user, and the tests build both the
// planted files and the expected paths from them. They have to agree with the folders the scanner
// works out for itself.
constexpr const char* kProfile = "C:\\Users\\tester";
constexpr const char* kRoaming = "C:\\Users\\tester\\AppData\\Roaming";
constexpr const char* kLocal = "C:\\Users\\tester\\AppData\\Local";

// The ASSERT lines leave only this helper, not the test that called it. A key that cannot be
// created is therefore reported as a failure, but the calling test runs on without the value.
void set_user_string(std::string_view key, std::string_view name, std::string_view value)
{
    auto opened = platform::create_key(platform::Hive::CurrentUser, key, platform::access::kKeyAllAccess);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->set_string(name, value).has_value());
}

// Turns each target into "app|path|category" and keeps the detector's order. Comparing the
// resulting vector with the expected one therefore checks order, duplicates and the category hint
// in one step, and a mismatch prints as readable text.
std::vector<std::string> target_lines(const std::vector<ScanTarget>& targets)
{
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(fmt::format("{}|{}|{}", t.app_name, t.path, category_id(t.category_hint)));
    return out;
}

class SocialScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drive D is declared before install(), so the machine already has both drives when a test
        // builds its scanner.
        machine_.drive('D');
        machine_.install();
    }
    // The size matters where totals are checked: the file is filled with exactly that many bytes,
    // so a test can add up its own arguments and compare.
    std::string file(const std::string& path, std::size_t size = 4)
    {
        machine_.write_file(path, std::string(size, 'x'));
        return path;
    }
    FixtureMachine machine_;
};

}  // namespace

TEST_F(SocialScan, NoChatAppsGivesFiveEmptyCategoriesInFixedOrder)
{
    auto result = SocialScanner().scan();
    std::vector<std::string> ids;
    for (const auto& c : result.categories) {
        ids.push_back(c.id);
        EXPECT_EQ(c.file_count, 0u);
        EXPECT_TRUE(c.files.empty());
    }
    // These are the category_id spellings, without an underscore. category_json_name writes the
    // same categories as "chat_database" and so on, and the two forms are not interchangeable in
    // expectations.
    EXPECT_EQ(ids, (std::vector<std::string>{"chatdatabase", "filetransfer", "imagevideo", "momentscache", "tempcache"}));
    EXPECT_EQ(result.total_files, 0u);
    EXPECT_TRUE(result.detected_apps.empty());
    EXPECT_TRUE(result.slow_paths.empty());
    // Phases are reported even when nothing was detected, with the total as the last of the three.
    ASSERT_EQ(result.phase_durations.size(), 3u);
    EXPECT_EQ(result.phase_durations[2].stage, "total");
}

TEST_F(SocialScan, ScannerFoldersFollowTheEnvironmentAndTheDocumentsFolder)
{
    SKIP_ON_WINDOWS("drives are found by probing their roots, and the test run links more drives than this test names");
    machine_.known_folder("Documents", "D:\\Docs");
    // With APPDATA gone, the scanner has to fall back to AppData\Roaming under the profile, which
    // is the value expected below.
    machine_.unset_env("APPDATA");
    // SetUp has already installed the machine once. The second call comes after the changes to the
    // Documents folder and the environment and before the scanner is built, because the scanner's
    // folders are checked right after construction.
    machine_.install();
    SocialScanner scanner;
    EXPECT_EQ(scanner.documents, "D:\\Docs");
    // The moved Documents folder does not replace the one under the profile: both are kept, so
    // data left in the old place can still be looked for.
    EXPECT_EQ(scanner.profile_documents, std::string(kProfile) + "\\Documents");
    EXPECT_EQ(scanner.app_data, std::string(kProfile) + "\\AppData\\Roaming");
    EXPECT_EQ(scanner.drive_roots, (std::vector<std::string>{"C:\\", "D:\\"}));
}

TEST_F(SocialScan, WechatAccountsOfBothLayoutsFromDefaultsAndTheDriveSearch)
{
    const std::string docs = std::string(kProfile) + "\\Documents\\WeChat Files";
    file(docs + "\\wxid_a\\Msg\\MicroMsg.db");
    file(docs + "\\wxid_a\\FileStorage\\File\\2024-01\\report.pdf");
    file(docs + "\\wxid_a\\FileStorage\\Cache\\c.bin");
    // "All Users" and "Applet" each hold a Msg folder, the mark of a 3.x account, yet no target is
    // expected from them. This pins that they are passed over in spite of their contents.
    machine_.make_folder(docs + "\\All Users\\Msg");
    machine_.make_folder(docs + "\\Applet\\Msg");
    // A 4.x account found only by the drive search, two levels below D:\Data.
    const std::string x = "D:\\Data\\Apps\\xwechat_files\\wxid_b";
    file(x + "\\db_storage\\message\\message_0.db");
    file(x + "\\temp\\RWTemp\\v.mp4");
    file(x + "\\temp\\t.tmp");
    file(x + "\\business\\sns\\feed.bin");

    SocialScanner scanner;
    auto targets = target_lines(detect_wechat_targets(scanner));
    // The order is part of the contract. RWTemp comes before the temp folder that contains it,
    // because the walk skips folders of earlier targets: v.mp4 is then taken as media, and the
    // wider temp target is left with t.tmp. In the opposite order the temp_cache target would
    // claim the video as well.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "微信|" + docs + "\\wxid_a\\Msg|chatdatabase",
                           "微信|" + docs + "\\wxid_a\\FileStorage\\File|filetransfer",
                           "微信|" + docs + "\\wxid_a\\FileStorage\\Cache|tempcache",
                           "微信|" + x + "\\db_storage|chatdatabase",
                           "微信|" + x + "\\temp\\RWTemp|imagevideo",
                           "微信|" + x + "\\temp|tempcache",
                           "微信|" + x + "\\business\\sns|momentscache",
                       }));
    EXPECT_EQ(classify_wechat_dir("D:\\Data\\Apps\\xwechat_files\\wxid_b"), WechatDirKind::Wechat4Account);
    // The 4.x test reads listed names in their exact case; the 3.x probe finds "Msg" as NTFS would.
    machine_.make_folder("C:\\W4\\MSG");
    EXPECT_EQ(classify_wechat_dir("C:\\W4"), WechatDirKind::Wechat3Account);
    machine_.make_folder("C:\\W5\\DB_STORAGE");
    EXPECT_EQ(classify_wechat_dir("C:\\W5"), WechatDirKind::Neither);
}

TEST_F(SocialScan, DriveSearchesListEachFolderOnce)
{
    for (int i = 0; i < 5; ++i) machine_.make_folder(fmt::format("D:\\Data\\p{}\\q{}\\r", i, i));
    machine_.make_folder("D:\\Users\\someone\\stuff");
    SocialScanner scanner;
    // Both detectors run on the same scanner on purpose, since the listing cache belongs to the
    // scanner and the second search should reuse what the first one read.
    detect_wechat_targets(scanner);
    detect_qq_targets(scanner);
    // The lower bound keeps the next check from passing trivially with an empty cache. Data with
    // its five p and five q folders makes eleven on its own.
    EXPECT_GT(scanner.cached_folders(), 10u);
    // One listing per cached folder means that no folder was read from the disk twice, even though
    // two searches covered the same drives.
    EXPECT_EQ(scanner.child_listings(), scanner.cached_folders());
}

TEST_F(SocialScan, FindDirBoundedLooksTwoLevelsDownWithinItsBudget)
{
    machine_.make_folder("C:\\S\\a\\Tencent Files");
    machine_.make_folder("C:\\S\\b\\c\\WeChat Files");
    SocialScanner scanner;
    // The name is compared without regard to case, but the answer carries the spelling found on
    // the disk.
    EXPECT_EQ(find_dir_bounded(scanner, "C:\\S", "tencent files"), "C:\\S\\a\\Tencent Files");
    // "WeChat Files" lies three levels below the start (b, c, then the folder itself), one more
    // than the search goes down.
    EXPECT_EQ(find_dir_bounded(scanner, "C:\\S", "WeChat Files"), std::nullopt);
    // A start folder that already bears the wanted name is itself the answer, with no second
    // "Tencent Files" appended.
    EXPECT_EQ(find_dir_bounded(scanner, "C:\\S\\a\\Tencent Files", "Tencent Files"), "C:\\S\\a\\Tencent Files");
    EXPECT_EQ(find_dir_bounded(scanner, "C:\\", "x"), std::nullopt);

    // The grandchild is examined third at the earliest and sixth at the latest.
    for (int i = 0; i < 4; ++i) machine_.make_folder(fmt::format("C:\\Big\\f{}", i));
    machine_.make_folder("C:\\Big\\f0\\Tencent Files");
    // Counting Big itself as the first folder, going straight into f0 reaches the target third,
    // while looking at f0 to f3 first makes it the sixth. A budget of 6 is therefore enough in
    // either order, and the budget of 2 below is too small in either order.
    EXPECT_EQ(find_dir_bounded(scanner, "C:\\Big", "Tencent Files", 6), "C:\\Big\\f0\\Tencent Files");
    // The message is written at debug level, so the filter has to let that level through for this
    // module before the capture starts. It is set back afterwards because the filter outlives this
    // test.
    log::set_filter("tolvaskern_lib::scanner::social_scanner::wechat=debug");
    log::Capture capture;
    EXPECT_EQ(find_dir_bounded(scanner, "C:\\Big", "Tencent Files", 2), std::nullopt);
    EXPECT_TRUE(capture.contains("目录检查数量超限，停止在 C:\\Big 内查找 Tencent Files"));
    log::set_filter("");

    // The exclusion is not tied to drive C, and a bare drive root does not count as excluded.
    for (auto [path, excluded] : {std::pair{"D:\\Program Files (x86)", true}, std::pair{"C:\\$RECYCLE.BIN", true},
                                  std::pair{"C:\\Tencent", false}, std::pair{"C:\\", false}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_excluded_system_dir(path), excluded);
    }
}

TEST_F(SocialScan, RegistryValuesWithQuotesBlanksAndTrailingBackslashes)
{
    // Blanks outside the quotes and the quotes themselves both go, while the space inside the path
    // stays.
    EXPECT_EQ(trim_install_value("  \"C:\\Program Files\\Tencent\\QQ\"  "), "C:\\Program Files\\Tencent\\QQ");
    EXPECT_EQ(trim_install_value(" \"\" "), "");

    // Telegram: a quoted handler with arguments and an uninstall entry with a trailing backslash
    // naming the same folder; a second entry under another name is ignored.
    file("D:\\Apps\\TG\\tdata\\key_datas");
    file("D:\\Apps\\TG\\tdata\\user_data\\cache\\0\\a.jpg");
    // Only the quoted part of the command is a path. Its folder is D:\Apps\TG, the same one the
    // uninstall entry names with a trailing backslash, so the two sources must collapse into a
    // single pair of targets.
    set_user_string("Software\\Classes\\tg\\shell\\open\\command", "", "\"D:\\Apps\\TG\\Telegram.exe\" -- \"%1\"");
    set_user_string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{53F4}", "DisplayName", "TELEGRAM Desktop");
    set_user_string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{53F4}", "InstallLocation", "D:\\Apps\\TG\\");
    set_user_string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", "DisplayName", "Other");
    // This scanner is built before the QQ value and the package folders below exist, and it is
    // still expected to find them. The detectors therefore have to read the registry when they are
    // called, not when the scanner is constructed.
    SocialScanner scanner;
    EXPECT_EQ(target_lines(detect_telegram_targets(scanner)),
              (std::vector<std::string>{"Telegram|D:\\Apps\\TG\\tdata|chatdatabase",
                                        "Telegram|D:\\Apps\\TG\\tdata\\user_data|tempcache"}));

    // QQ: InstallPath in quotes and blanks; the "Tencent Files" beside the install is a data root.
    file("D:\\Soft\\Tencent\\QQ\\Bin\\QQ.exe");
    file("D:\\Soft\\Tencent\\QQ\\Tencent Files\\12345\\Msg\\msg.db");
    // The expected root is this value plus "Tencent Files", so blanks or quotes left in the value
    // would give a path that does not exist.
    set_user_string("Software\\Tencent\\QQ", "InstallPath", "  \"D:\\Soft\\Tencent\\QQ\"  ");
    auto qq = target_lines(detect_qq_targets(scanner));
    EXPECT_EQ(qq, (std::vector<std::string>{"QQ|D:\\Soft\\Tencent\\QQ\\Tencent Files\\12345\\Msg|chatdatabase"}));

    // Packaged apps match by substring of the lower-cased name ("online" counts as LINE).
    file(std::string(kLocal) + "\\Packages\\Vendor.OnlineThing_abc\\LocalCache\\Cache\\x");
    file(std::string(kLocal) + "\\Packages\\5319275A.WhatsAppDesktop_cv1\\LocalState\\Media\\y");
    EXPECT_EQ(target_lines(detect_line_targets(scanner)),
              (std::vector<std::string>{"LINE|" + std::string(kLocal) + "\\Packages\\Vendor.OnlineThing_abc\\LocalCache\\Cache|tempcache"}));
    EXPECT_EQ(target_lines(detect_whatsapp_targets(scanner)),
              (std::vector<std::string>{"WhatsApp|" + std::string(kLocal) + "\\Packages\\5319275A.WhatsAppDesktop_cv1\\LocalState\\Media|imagevideo"}));
}

TEST_F(SocialScan, MultiAppScanListsEachFileOnceUnderItsTargetsCategory)
{
    const std::string docs = std::string(kProfile) + "\\Documents";
    // WeChat 3.x with WeChat's registry pointing at Documents.
    set_user_string("Software\\Tencent\\WeChat", "FileSavePath", " mydocument: ");
    file(docs + "\\WeChat Files\\wxid_a\\Msg\\Multi\\MSG0.db", 100);
    file(docs + "\\WeChat Files\\wxid_a\\FileStorage\\File\\2024-01\\photo.jpg", 10);
    file(docs + "\\WeChat Files\\wxid_a\\FileStorage\\File\\2024-01\\report.pdf", 20);
    file(docs + "\\WeChat Files\\wxid_a\\FileStorage\\Sns\\Cache\\s.bin", 5);
    // QQ account holding nt_qq, and NTQQ in the local application data.
    file(docs + "\\Tencent Files\\12345\\Image\\Group\\i.png", 7);
    // A nt_qq folder inside a QQ account belongs to NTQQ, so one account folder yields files for
    // two apps.
    file(docs + "\\Tencent Files\\12345\\nt_qq\\nt_db\\nt_msg.db", 30);
    file(std::string(kLocal) + "\\Tencent\\QQ\\nt_qq\\u_1\\nt_data\\Pic\\p.jpg", 8);
    file(std::string(kLocal) + "\\Tencent\\QQ\\Cache\\c.tmp", 3);
    // DingTalk, Feishu through Lark, WeCom, LINE, WhatsApp.
    file(std::string(kRoaming) + "\\DingTalk\\acc1\\Cache\\d.bin", 2);
    file(std::string(kRoaming) + "\\Lark\\acc\\file_storage\\f.docx", 9);
    // The expected category is image_video although the file lies below Cache. A picture in a
    // temp_cache target stays temp_cache, so the Image folder has to be a target of its own and be
    // walked before any wider Cache target.
    file(docs + "\\WXWork\\1688\\Cache\\Image\\w.png", 6);
    file(std::string(kRoaming) + "\\LINE\\Cache\\l.bin", 1);
    file(std::string(kRoaming) + "\\WhatsApp\\IndexedDB\\idx.ldb", 11);

    auto result = SocialScanner().scan();
    // The order is that of detection. 飞书 is listed here while the file from the Lark folder
    // carries the app name Lark, so this list cannot be derived from the names on the files.
    EXPECT_EQ(result.detected_apps, (std::vector<std::string>{"微信", "QQ", "NTQQ", "钉钉", "飞书", "企业微信", "LINE", "WhatsApp"}));

    std::map<std::string, std::string> by_path;  // path -> "app|category|risk"
    std::uint64_t files = 0, size = 0, deletable = 0;
    for (const auto& summary : result.categories) {
        EXPECT_EQ(summary.file_count, summary.files.size());
        for (const auto& f : summary.files) {
            // emplace refuses a path that is already in the map, so a file listed a second time,
            // in the same category or another, fails here.
            EXPECT_EQ(category_id(f.category), summary.id);
            EXPECT_TRUE(by_path.emplace(f.path, fmt::format("{}|{}|{}", f.app_name, category_json_name(f.category),
                                                            risk_json_name(f.risk_level))).second) << f.path;
            if (f.category == SocialCategory::ChatDatabase) {
                EXPECT_FALSE(f.deletable);
            }
            size += f.size;
            deletable += f.deletable;
        }
        files += summary.file_count;
    }
    // The totals are compared with sums taken from the lists themselves. With the files above
    // these are 13 files and 212 bytes, of which 10 files are deletable: the three chat databases
    // are not.
    EXPECT_EQ(result.total_files, files);
    EXPECT_EQ(result.total_size, size);
    EXPECT_EQ(result.deletable_files, deletable);
    // photo.jpg and report.pdf come from the same folder and still part ways, because the category
    // is decided file by file and the target only gives a hint.
    EXPECT_EQ(by_path, (std::map<std::string, std::string>{
        {docs + "\\WeChat Files\\wxid_a\\Msg\\Multi\\MSG0.db", "微信|chat_database|critical"},
        {docs + "\\WeChat Files\\wxid_a\\FileStorage\\File\\2024-01\\photo.jpg", "微信|image_video|low"},
        {docs + "\\WeChat Files\\wxid_a\\FileStorage\\File\\2024-01\\report.pdf", "微信|file_transfer|medium"},
        {docs + "\\WeChat Files\\wxid_a\\FileStorage\\Sns\\Cache\\s.bin", "微信|moments_cache|none"},
        {docs + "\\Tencent Files\\12345\\Image\\Group\\i.png", "QQ|image_video|low"},
        {docs + "\\Tencent Files\\12345\\nt_qq\\nt_db\\nt_msg.db", "NTQQ|chat_database|critical"},
        {std::string(kLocal) + "\\Tencent\\QQ\\nt_qq\\u_1\\nt_data\\Pic\\p.jpg", "NTQQ|image_video|low"},
        {std::string(kLocal) + "\\Tencent\\QQ\\Cache\\c.tmp", "NTQQ|temp_cache|none"},
        {std::string(kRoaming) + "\\DingTalk\\acc1\\Cache\\d.bin", "钉钉|temp_cache|none"},
        {std::string(kRoaming) + "\\Lark\\acc\\file_storage\\f.docx", "Lark|file_transfer|medium"},
        {docs + "\\WXWork\\1688\\Cache\\Image\\w.png", "企业微信|image_video|low"},
        {std::string(kRoaming) + "\\LINE\\Cache\\l.bin", "LINE|temp_cache|none"},
        {std::string(kRoaming) + "\\WhatsApp\\IndexedDB\\idx.ldb", "WhatsApp|chat_database|critical"},
    }));
    // The files above come from more than five targets, so this shows that the list stops at five
    // entries.
    EXPECT_EQ(result.slow_paths.size(), 5u);
}

TEST_F(SocialScan, AFileTwoTargetsReachIsCountedOnceUnderTheFirst)
{
    // The account's "Msg\\Multi" target opens the folder "multi"; the wider "Msg" target lists it
    // by its own name, does not see it as walked, and reaches its files a second time.
    const std::string account = std::string(kProfile) + "\\Documents\\WeChat Files\\wxid_a";
    set_user_string("Software\\Tencent\\WeChat", "FileSavePath", "MyDocument:");
    file(account + "\\Msg\\multi\\MSG0.db", 100);
    file(account + "\\Msg\\multi\\Media.jpg", 7);
    file(account + "\\Msg\\other.db", 3);

    auto result = SocialScanner().scan();
    EXPECT_EQ(result.total_files, 3u);
    // 100 + 7 + 3. Counting the two files in "multi" for both targets would give 217.
    EXPECT_EQ(result.total_size, 110u);
    std::vector<std::string> paths;
    for (const auto& summary : result.categories)
        for (const auto& f : summary.files) paths.push_back(f.path);
    // The files come grouped by category, so they are sorted before the comparison. The order is
    // by byte value, which puts MSG0.db before Media.jpg, as a capital S sorts before a small e.
    std::ranges::sort(paths);
    // The expected paths say "Multi", as the first target spells it, though the folder on the disk
    // is "multi". The second target reaches the same files under the other spelling, so duplicates
    // have to be recognised without regard to case.
    EXPECT_EQ(paths, (std::vector<std::string>{account + "\\Msg\\Multi\\MSG0.db", account + "\\Msg\\Multi\\Media.jpg",
                                               account + "\\Msg\\other.db"}));
    const auto multi = std::ranges::find_if(result.slow_paths, [](const SlowPath& s) { return s.path.ends_with("Multi"); });
    ASSERT_NE(multi, result.slow_paths.end());
    // MSG0.db and Media.jpg are both credited to the narrower target, which reached them first.
    EXPECT_EQ(multi->file_count, 2u);
}

TEST(SocialAnswer, StreamedTextIsTheTreesTextByteForByte)
{
    // Escapes, raw non-ASCII, ill-formed UTF-8, empty categories and enough files to be sent in
    // several pieces.
    SocialScanResult result;
    for (auto category : kSocialCategories) result.categories.push_back(empty_summary(category));
    // The explicit length of 9 keeps the NUL and what follows it; built from the bare literal, the
    // string would end after "nul".
    const std::vector<std::string> names = {"a\"b\\c.db", "tab\there\n.jpg", "微信图片.png", "bad\xff\xfe.dat",
                                            std::string("nul\0x.tmp", 9), "\x01\x1f.pdf"};
    // The index modulo 4 spreads the files over the first four categories, 750 in each, and leaves
    // the fifth empty, so full and empty file lists occur in the same text.
    for (std::size_t i = 0; i < 3000; ++i) {
        SocialFileItem item{fmt::format("C:\\Users\\u\\Documents\\WeChat Files\\{}\\{}", i, names[i % names.size()]),
                            i * 977, i % 2 ? "微信" : "QQ", kSocialCategories[i % 4],
                            static_cast<SocialRiskLevel>(i % 4), i % 3 != 0};
        auto& summary = result.categories[i % 4];
        ++summary.file_count;
        summary.total_size += item.size;
        summary.files.push_back(std::move(item));
    }
    result.total_files = 3000;
    // Deliberately not the sum of the sizes above, and too large for 32 bits: the text has to
    // carry the field as it stands.
    result.total_size = 1ULL << 40;
    result.deletable_files = 2000;
    result.detected_apps = {"微信", "QQ\"x"};
    result.phase_durations = {{"detect", 1}, {"categorize", 2}, {"total", 3}};
    result.slow_paths = {{"C:\\a\\b", "微信", 7, 3000, 12}};

    // The tree form serves as the reference, so a field added to to_json but not to the streamed
    // writer makes this test fail.
    const std::string expected = dump_compact(to_json(result));
    const auto answer = to_answer(std::make_shared<const SocialScanResult>(result));
    ASSERT_TRUE(answer.is_streamed());
    EXPECT_EQ(answer.compact(), expected);
    std::string sent;
    std::size_t pieces = 0;
    // Sending after compact() has to produce the whole text again, so reading the answer once must
    // not use it up.
    answer.send([&](std::string_view piece) {
        sent += piece;
        ++pieces;
    });
    EXPECT_EQ(sent, expected);
    // Without this check, an answer sent in one single piece would pass too.
    EXPECT_GT(pieces, 1u);

    SocialScanResult empty;
    for (auto category : kSocialCategories) empty.categories.push_back(empty_summary(category));
    EXPECT_EQ(to_answer(std::make_shared<const SocialScanResult>(empty)).compact(), dump_compact(to_json(empty)));
}
