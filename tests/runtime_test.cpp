/*
 * Checks how the program tells a portable copy from an installed one, and how a portable copy
 * prepares its web view data folder. The first tests hand plain text to the parsers and need no
 * machine. The later ones build a ModeMachine, put files, links or uninstall registrations on it,
 * and then call is_portable_exe, same_folder or prepare_webview_data_dir against that machine.
 * Order matters there: machine settings come before install(), and files and registry values
 * before the call under test. Each of those tests makes its own machine, so files and
 * registrations do not pass from one to the next.
 */
#include "runtime.h"


#include <gtest/gtest.h>

using namespace tolvaskern::runtime;

// The result is a key for comparing paths, not a path to open: even a root loses its separator, so
// "C:\" becomes "c:". Several trailing separators go at once. The byte 0xFF is not valid UTF-8 and
// comes out as EF BF BD, the encoding of U+FFFD.
TEST(NormalizePathText, TurnsSlashesDropsTrailingSeparatorsAndLowersAscii)
{
    struct Case { std::string_view path, text; };
    const Case cases[] = {
        {"C:\\", "c:"},
        {"D:/Apps/X/", "d:\\apps\\x"},
        {"E:\\Daten\\ÄÖ\\\\", "e:\\daten\\ÄÖ"},  // only ASCII letters change case
        {"", ""},
        {"c:\\a\xff", "c:\\a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalize_path_text(c.path), c.text);
    }
}

// The value is scanned for a letter instead of being parsed as a path: in "  :e" the spaces and
// the colon are passed over and 'E' is found. Without a letter, as in "12:", and for an empty or
// absent value, the answer is 'C'.
TEST(SystemDriveLetter, TakesFirstAsciiLetterAnywhereInTheValue)
{
    EXPECT_EQ(drive_letter_from(std::nullopt), 'C');
    EXPECT_EQ(drive_letter_from("d:"), 'D');
    EXPECT_EQ(drive_letter_from("  :e"), 'E');
    EXPECT_EQ(drive_letter_from("12:"), 'C');
    EXPECT_EQ(drive_letter_from(""), 'C');
}

// Unsupported means that the fields have the right types but a value is not accepted, such as
// schema 2 or "Portable" with a capital. Unreadable covers broken structure: a field that is
// absent or given twice, a version written as "1" or 1.0, or text after the closing brace. Extra
// keys do no harm, repeated byte order marks are skipped, and an array is read by position.
TEST(PortableManifest, ReadsObjectArrayAndByteOrderMarks)
{
    struct Case { std::string text; ManifestReading reading; };
    const Case cases[] = {
        {canonical_manifest_text(), ManifestReading::Portable},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\"}",
         ManifestReading::Portable},
        {"[1, \"portable\", \"relative\"]", ManifestReading::Portable},
        {"{\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\",\"extra\":[]}",
         ManifestReading::Portable},
        {"{\"schema_version\":2,\"mode\":\"portable\",\"data_layout\":\"relative\"}", ManifestReading::Unsupported},
        {"{\"schema_version\":1,\"mode\":\"Portable\",\"data_layout\":\"relative\"}", ManifestReading::Unsupported},
        {"{\"schema_version\":1,\"mode\":\"portable\"}", ManifestReading::Unreadable},
        {"{\"schema_version\":1,\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\"}",
         ManifestReading::Unreadable},
        {"{\"schema_version\":\"1\",\"mode\":\"portable\",\"data_layout\":\"relative\"}", ManifestReading::Unreadable},
        {"{\"schema_version\":1.0,\"mode\":\"portable\",\"data_layout\":\"relative\"}", ManifestReading::Unreadable},
        {"[1, \"portable\"]", ManifestReading::Unreadable},
        {"{\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\"} x", ManifestReading::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_portable_manifest(c.text), c.reading);
    }
}

// The text is compared byte for byte, so the two-space indent, the key order and the final line
// feed are all part of the contract. The migration state text further down ends without a line
// feed.
TEST(PortableManifest, CanonicalTextIsPrettyWithFinalLineFeed)
{
    EXPECT_EQ(canonical_manifest_text(),
              "{\n  \"schema_version\": 1,\n  \"mode\": \"portable\",\n  \"data_layout\": \"relative\"\n}\n");
}

// The order of the steps matters. Trimming the spaces brings the quotes to the ends, and removing
// the quotes brings the two backslashes to the end, where they can be dropped. Case and forward
// slashes are left as they are, because the folder comparison deals with them later.
TEST(RegistrationValue, TrimsSpaceThenQuotesThenTrailingBackslashes)
{
    EXPECT_EQ(trim_registration_value("  \"D:/Apps/Tolvaskern\\\\\"  "), "D:/Apps/Tolvaskern");
    EXPECT_EQ(trim_registration_value("\"\""), "");
    EXPECT_EQ(trim_registration_value("C:\\"), "C:");
}

// All three fields have to be present: a completed state of schema 1 without source_directory
// still counts as not done. The first check is a round trip, so the writer and the reader must
// change together.
TEST(WebviewMigrationState, DoneOnlyForSchemaOneAndCompleted)
{
    EXPECT_TRUE(webview_migration_done(webview_migration_state_text("C:\\Users\\u\\AppData\\Local\\x")));
    EXPECT_FALSE(webview_migration_done(R"({"schema_version":1,"completed":false,"source_directory":"x"})"));
    EXPECT_FALSE(webview_migration_done(R"({"schema_version":2,"completed":true,"source_directory":"x"})"));
    EXPECT_FALSE(webview_migration_done(R"({"schema_version":1,"completed":true})"));
    EXPECT_TRUE(webview_migration_done("\xEF\xBB\xBF{\"schema_version\":1,\"completed\":true,\"source_directory\":\"x\"}"));
    EXPECT_EQ(webview_migration_state_text("C:\\L"),
              "{\n  \"schema_version\": 1,\n  \"completed\": true,\n  \"source_directory\": \"C:\\\\L\"\n}");
}

// ---- On a fixture machine ----

#include "data_dir/data_dir_machine.h"
#include "platform/current_process.h"
#include "platform/registry.h"
#include "support/log.h"

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tolvaskern::test_support::FixtureMachine;
namespace platform = tolvaskern::platform;

constexpr const char* kExe = "D:\\Apps\\tolvaskern\\tolvaskern.exe";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvaskern";

// Settings are made before install(). A test that changes them afterwards calls install() again,
// as FailedCopyLeavesTheFolderEmptyAndNoStaging does after fault().
struct ModeMachine {
    explicit ModeMachine(bool elevated = false)
    {
        // Writing the machine hive needs an elevated token, as the installer has.
        machine.drive('D').set("exe_path", kExe).elevated(elevated);
        machine.install();
        machine.write_file(kExe, "MZ");
    }
    // The view flag selects the 32-bit or 64-bit side of the registry. A failed ASSERT returns
    // from this helper only; the calling test runs on and would then fail at its own check.
    void register_install(platform::Hive hive, platform::AccessMask view, const char* name, const std::string& value)
    {
        auto key = platform::create_key(hive, kUninstallKey, platform::access::kKeyAllAccess | view);
        ASSERT_TRUE(key.has_value());
        ASSERT_TRUE(key->set_string(name, value).has_value());
    }
    FixtureMachine machine;
};

}  // namespace

// With no files and no registration the answer is portable. An uninstaller beside the executable
// or one folder up makes it installed, unless a valid manifest is there too: the manifest is asked
// first, so the fourth case turns the second one's false into true.
TEST(PortableDecision, FilesBesideTheExecutableDecideBeforeTheRegistration)
{
    struct Case { const char* name; std::vector<const char*> files; std::vector<const char*> folders; bool portable; };
    const Case cases[] = {
        {"nothing at all", {}, {}, true},
        {"uninstaller beside", {"D:\\Apps\\tolvaskern\\uninstall.exe"}, {}, false},
        {"uninstaller one level up", {"D:\\Apps\\uninstall.exe"}, {}, false},
        {"manifest wins over uninstaller",
         {"D:\\Apps\\tolvaskern\\uninstall.exe", "D:\\Apps\\tolvaskern\\tolvaskern.portable.json"}, {}, true},
        {"legacy marker", {"D:\\Apps\\tolvaskern\\tolvaskern.portable"}, {}, true},
        {"folders are not markers", {}, {"D:\\Apps\\tolvaskern\\tolvaskern.portable", "D:\\Apps\\tolvaskern\\uninstall.exe"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case keeps the files of one case from deciding the next.
        ModeMachine m;
        // A manifest counts only if its content can be read, so .json files get the canonical
        // text. For the other names one byte is enough, since their presence is what counts.
        for (auto file : c.files)
            m.machine.write_file(file, std::string_view(file).ends_with(".json") ? canonical_manifest_text() : "x");
        for (auto folder : c.folders) m.machine.make_folder(folder);
        EXPECT_EQ(is_portable_exe(kExe), c.portable);
    }
}

TEST(PortableDecision, ExecutableInADriveRootDoesNotLookAboveIt)
{
    ModeMachine m;
    m.machine.write_file("D:\\uninstall.exe", "x");
    m.machine.write_file("D:\\X\\app.exe", "MZ");
    EXPECT_TRUE(is_portable_exe("D:\\X\\app.exe"));
}

// No uninstall.exe file is written in these blocks, so the answer can only come from the registry.
TEST(PortableDecision, RegistrationComparesTrimmedNormalisedFolders)
{
    {
        ModeMachine m;
        // Trimming gives d:/APPS/Tolvaskern and normalising gives d:\apps\tolvaskern, the same key
        // as the executable's folder.
        m.register_install(platform::Hive::CurrentUser, platform::access::kKeyWow64_64Key, "InstallLocation",
                           "  \"d:/APPS/Tolvaskern\\\\\" ");
        EXPECT_FALSE(is_portable_exe(kExe));
    }
    {
        ModeMachine m(true);
        // UninstallString names a file, so its parent folder is what gets compared. The entry sits
        // in the 32-bit view, which shows that this view is searched as well.
        m.register_install(platform::Hive::LocalMachine, platform::access::kKeyWow64_32Key, "UninstallString",
                           "D:\\Apps\\tolvaskern\\uninstall.exe");
        EXPECT_FALSE(is_portable_exe(kExe));
    }
    {
        // The first place with a candidate ends the search.
        ModeMachine m(true);
        // The current user's entry is looked at before the machine's. E:\Other does not match, and
        // the matching entry in the machine hive is not reached.
        m.register_install(platform::Hive::CurrentUser, platform::access::kKeyWow64_64Key, "InstallLocation", "E:\\Other");
        m.register_install(platform::Hive::LocalMachine, platform::access::kKeyWow64_64Key, "InstallLocation",
                           "D:\\Apps\\tolvaskern");
        EXPECT_TRUE(is_portable_exe(kExe));
    }
}

// Each pair is compared both ways round, because the answer must not depend on which side carries
// the prefix, the link or the odd spelling.
void expect_same_folders(const std::vector<std::tuple<std::string_view, std::string_view, bool>>& cases)
{
    for (const auto& [a, b, same] : cases) {
        SCOPED_TRACE(std::string(a) + " | " + std::string(b));
        EXPECT_EQ(same_folder(a, b), same);
        EXPECT_EQ(same_folder(b, a), same);
    }
}

// The verbatim prefix is removed before comparing: \\?\D:\x equals D:\x, and \\?\UNC\server\share
// equals \\server\share. In the last pair only one side has the UNC part, so they stay different.
// The test sets up no network share, so the pair with \x has to match by its text.
TEST(SameFolder, OneFolderHoweverItIsSpelled)
{
    ModeMachine m;
    // This folder is made so that one of the negative cases compares two folders that both exist.
    m.machine.make_folder("D:\\Apps\\Other");
    expect_same_folders({
        {"D:\\Apps\\tolvaskern", "d:/apps/TOLVASKERN\\", true},
        {"\\\\?\\D:\\Apps\\tolvaskern", "D:\\Apps\\tolvaskern", true},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\Server\\Share\\X\\", true},
        {"D:\\Apps\\.\\tolvaskern", "D:\\Apps\\tolvaskern", true},
        {"D:\\Apps\\Other", "D:\\Apps\\tolvaskern", false},
        {"\\\\?\\D:\\Apps", "D:\\Apps\\tolvaskern", false},
        {"\\\\?\\UNC\\server\\share", "\\\\?\\server\\share", false},
    });
}

// Another name of the program's folder: the file IDs decide once the texts differ.
TEST(SameFolder, ALinkToTheFolderIsThatFolder)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    ModeMachine m;
    // The link comes first and its target second. Both names then lead to one folder, although
    // their normalised texts differ.
    m.machine.make_link("D:\\Apps\\Link", "D:\\Apps\\tolvaskern");
    expect_same_folders({
        {"D:\\Apps\\Link", "D:\\Apps\\tolvaskern", true},
        {"\\\\?\\D:\\Apps\\Link", "\\\\?\\D:\\Apps\\tolvaskern", true},
    });
}

// The prefix may stand on the registered folder, on the executable's path or on both; every
// combination has to give installed.
TEST(PortableDecision, RegistrationOrExecutableSpelledVerbatimIsTheSameFolder)
{
    {
        ModeMachine m;
        m.register_install(platform::Hive::CurrentUser, platform::access::kKeyWow64_64Key, "InstallLocation",
                           "\\\\?\\D:\\Apps\\tolvaskern");
        EXPECT_FALSE(is_portable_exe(kExe));
        EXPECT_FALSE(is_portable_exe(std::string("\\\\?\\") + kExe));
    }
    {
        ModeMachine m;
        m.register_install(platform::Hive::CurrentUser, platform::access::kKeyWow64_64Key, "InstallLocation",
                           "D:\\Apps\\tolvaskern");
        EXPECT_FALSE(is_portable_exe(std::string("\\\\?\\") + kExe));
    }
}

// An unsupported manifest does not settle the question. The search goes on, finds no marker but an
// uninstaller, and ends at installed.
TEST(PortableDecision, UnsupportedManifestIsReportedAndTheMarkerDecides)
{
    ModeMachine m;
    m.machine.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable.json",
                         R"({"schema_version":2,"mode":"portable","data_layout":"relative"})");
    m.machine.write_file("D:\\Apps\\tolvaskern\\uninstall.exe", "x");
    // The filter has to let warnings through before the capture starts. The checks below are
    // EXPECT and not ASSERT, so the last line resets the filter even when one of them fails.
    tolvaskern::log::set_filter("warn");
    tolvaskern::log::Capture capture;
    EXPECT_FALSE(is_portable_exe(kExe));
    EXPECT_TRUE(capture.contains("便携版 manifest 内容不受支持，将继续检查旧版 marker: D:\\Apps\\tolvaskern\\tolvaskern.portable.json"));
    tolvaskern::log::set_filter("");
}

// The uninstaller makes this an installed copy. The call returns no folder, and neither the web
// view folder nor a marker appears beside the program.
TEST(WebviewDataDir, InstalledRunWritesNothing)
{
    ModeMachine m;
    m.machine.write_file("D:\\Apps\\tolvaskern\\uninstall.exe", "x");
    EXPECT_FALSE(prepare_webview_data_dir());
    EXPECT_FALSE(m.machine.exists("D:\\Apps\\tolvaskern\\webview"));
    EXPECT_FALSE(m.machine.exists("D:\\Apps\\tolvaskern\\tolvaskern.portable"));
}

TEST(WebviewDataDir, PortableFirstStartWritesMarkersAndMigratesTheLegacyFolderOnce)
{
    SKIP_ON_WINDOWS("the test makes links with std::filesystem, which has none in MinGW");
    ModeMachine m;
    const std::string legacy = "C:\\Users\\tester\\AppData\\Local\\com.tolvaskern.tolvaskern";
    m.machine.write_file(legacy + "\\EBWebView\\Default\\Local Storage\\leveldb\\000003.log", "settings");
    m.machine.write_file("C:\\Outside\\secret.txt", "not ours");
    // The link is put inside the old folder and leads out of it. A copy that followed links would
    // carry secret.txt into the new folder.
    std::filesystem::create_directory_symlink(m.machine.host("C:\\Outside"), m.machine.host(legacy + "\\EBWebView\\trap"));

    auto folder = prepare_webview_data_dir();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "D:\\Apps\\tolvaskern\\webview");
    EXPECT_EQ(m.machine.read_file("D:\\Apps\\tolvaskern\\tolvaskern.portable"), "portable");
    EXPECT_EQ(m.machine.read_file("D:\\Apps\\tolvaskern\\tolvaskern.portable.json"), canonical_manifest_text());
    EXPECT_EQ(m.machine.read_file(*folder + "\\EBWebView\\Default\\Local Storage\\leveldb\\000003.log"), "settings");
    EXPECT_FALSE(m.machine.exists(*folder + "\\EBWebView\\trap"));
    auto state = m.machine.read_file(*folder + "\\.migration\\legacy_webview_v1.json");
    ASSERT_TRUE(state);
    EXPECT_TRUE(webview_migration_done(*state));
    EXPECT_TRUE(m.machine.exists(legacy));  // the old folder is left in place
    // The copy is staged in a sibling folder whose name ends in the process ID. It must be gone
    // once the migration has succeeded.
    EXPECT_FALSE(m.machine.exists("D:\\Apps\\tolvaskern\\webview.migration-" + std::to_string(tolvaskern::platform::current_process_id())));

    // A folder already in use is never migrated into.
    m.machine.write_file(legacy + "\\late.txt", "x");
    // The second call still returns the folder but copies nothing, so a file added late to the old
    // folder stays there.
    EXPECT_TRUE(prepare_webview_data_dir());
    EXPECT_FALSE(m.machine.exists(*folder + "\\late.txt"));
}

// A link leading nowhere at the manifest's name is not written through, and the web view folder is
// the user's alone.
TEST(WebviewDataDir, MarkersAreMadeNewAndTheFolderIsTheUsersAlone)
{
    SKIP_ON_WINDOWS("the test makes links with std::filesystem, which has none in MinGW");
    ModeMachine m;
    // The old marker already exists, which leaves the manifest as the one still to be made.
    m.machine.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable", "portable");
    // The target does not exist. Opening the name in the ordinary way would follow the link and
    // create new.txt in the user's documents.
    m.machine.make_link("D:\\Apps\\tolvaskern\\tolvaskern.portable.json", "C:\\Users\\tester\\Documents\\new.txt");
    auto folder = prepare_webview_data_dir();
    ASSERT_TRUE(folder);
    EXPECT_FALSE(m.machine.exists("C:\\Users\\tester\\Documents\\new.txt"));
    EXPECT_EQ(std::filesystem::status(m.machine.host(*folder)).permissions(), std::filesystem::perms::owner_all);
}

TEST(WebviewDataDir, FailedCopyLeavesTheFolderEmptyAndNoStaging)
{
    SKIP_ON_WINDOWS("the test makes links with std::filesystem, which has none in MinGW");
    ModeMachine m;
    const std::string legacy = "C:\\Users\\tester\\AppData\\Local\\com.tolvaskern.tolvaskern";
    m.machine.write_file(legacy + "\\a.txt", "a");
    m.machine.fault(legacy + "\\a.txt", "read", 5);
    // install() is called again so that the fault just added takes effect.
    m.machine.install();
    auto folder = prepare_webview_data_dir();
    ASSERT_TRUE(folder);
    // An empty folder also means that no migration state was written, so the failed copy is not
    // recorded as done. The caller gets the folder all the same.
    EXPECT_TRUE(std::filesystem::is_empty(m.machine.host(*folder)));
    EXPECT_FALSE(m.machine.exists("D:\\Apps\\tolvaskern\\webview.migration-" + std::to_string(tolvaskern::platform::current_process_id())));
}
