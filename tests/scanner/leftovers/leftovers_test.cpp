// Uninstall leftovers: name rules, scoring on a fixture machine, the whitelist store and the
// guarded deletion.
#include "scanner/leftovers/leftovers.h"

#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"
#include "support/float_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvaskern::scanner::leftovers {
namespace {

using test_support::FixtureMachine;

constexpr const char* kLocal = "C:\\Users\\tester\\AppData\\Local";
constexpr const char* kRoaming = "C:\\Users\\tester\\AppData\\Roaming";

TEST(LeftoverNameRules, PatternsTable)
{
    struct Case {
        bool (*test)(std::string_view);
        const char* name;
        bool expected;
    };
    // A reverse domain needs three parts, so com.example fails, and org.7zip.app fails despite
    // having three. A version has two to four dotted numbers with an optional v. catalog counts as
    // a cache name while templates does not, so a match can lie inside a word and a familiar start
    // is not enough.
    const Case cases[] = {
        {is_reverse_domain_name, "com.example.app", true},  {is_reverse_domain_name, "com.example", false},
        {is_reverse_domain_name, "org.7zip.app", false},    {is_version_name, "1.0", true},
        {is_version_name, "v10.2.3", true},                 {is_version_name, "1", false},
        {is_version_name, "1.2.3.4.5", false},              {is_version_name, "1.0-beta", false},
        {is_version_name, "١.٢", true},  // Unicode digits
        {is_updater_name, "updater", true},                 {is_updater_name, "app-update", true},
        {is_updater_name, "update_cache", true},            {is_updater_name, "myupdater", true},
        {is_updater_name, "updates", false},                {is_updater_name, "autoupdate", false},
        {is_cache_name, "shadercache", true},               {is_cache_name, "crashpad_handler", true},
        {is_cache_name, "catalog", true},                   {is_cache_name, "templates", false},
        {is_uninstaller_file_name, "uninstall.exe", true},  {is_uninstaller_file_name, "unins000.exe", false},
        {is_uninstaller_file_name, "uninstall.dat", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.test(c.name), c.expected) << c.name;
}

TEST(LeftoverNameRules, TokensLookupsAndFilters)
{
    // Generic words, year ranges, architecture tags and lone dashes give no token, which leaves
    // the distinctive words to link a folder to an application. Text without spaces stays one
    // token.
    EXPECT_EQ(name_tokens("contoso photo editor 2015-2022 x64 -"), (std::vector<std::string>{"contoso", "photo"}));
    EXPECT_TRUE(name_tokens("setup tools manager").empty());
    EXPECT_EQ(name_tokens("日本語ソフト"), (std::vector<std::string>{"日本語ソフト"}));

    std::vector<InstalledApp> apps{{"Foo Toolbox", {}, {}}, {"Long Name", {}, {}}};
    // Maps a token to positions in apps: toolbox leads to app 0, footoolbox to app 1.
    // "my-footoolbox-x" contains both keys and goes to app 1. With an empty index there is no
    // match, whatever apps holds.
    TokenIndex index{{"toolbox", {0}}, {"footoolbox", {1}}};
    EXPECT_EQ(match_installed_app(index, apps, "foo toolbox"), "Foo Toolbox");  // token beats longer key
    EXPECT_EQ(match_installed_app(index, apps, "my-footoolbox-x"), "Long Name");
    EXPECT_EQ(match_installed_app({}, apps, "toolbox"), std::nullopt);
    EXPECT_EQ(match_history_app({{"oldapp", "oldapp"}}, "oldapp cache"), "oldapp");

    EXPECT_EQ(match_emulator("noxplayer64"), "夜神模拟器");
    EXPECT_EQ(match_emulator("ldplayer9"), "雷电模拟器");
    // How deep the search for disk files goes depends on the name: node_modules is refused at
    // depth 1 already, program is entered at 2 but not at 3, and virtual machines is still entered
    // at 5.
    EXPECT_FALSE(should_descend_for_disks("node_modules", 1));
    EXPECT_TRUE(should_descend_for_disks("program", 2));
    EXPECT_FALSE(should_descend_for_disks("program", 3));
    EXPECT_TRUE(should_descend_for_disks("virtual machines", 5));

    // Lower-cases, drops brackets and cuts a trailing dotted version. A number without a dot
    // stays, so App 2019 keeps its year; a blank name becomes empty.
    EXPECT_EQ(normalize_app_name("Foo Bar (x64) 1.2.3"), "foo bar x64");
    EXPECT_EQ(normalize_app_name("App 2019"), "app 2019");
    EXPECT_EQ(normalize_app_name("Tool V2.0.1"), "tool");
    EXPECT_EQ(normalize_app_name("  "), "");
}

TEST(LeftoverNameRules, KnownFolderTable)
{
    auto rules = known_folder_names();
    ASSERT_EQ(rules.size(), 123u);
    // Rules differ in how much of a name they must cover: CapCutDrafts matches with text added at
    // the end, while MicrosoftEdge and EA Games do not. A leading dot is enough by itself, so
    // .hidden.exe matches and my.app does not.
    const std::pair<const char*, bool> cases[] = {
        {"Microsoft", true},          {"NVIDIA Corporation", true}, {"Temporary Internet Files", true},
        {"MicrosoftEdge", false},     {"nvidia-tools", false},      {"Visual Studio 2022", true},
        {"Steam Library", false},     {"Opera GX", true},           {"CapCutDrafts", true},
        {"JianyingPro Drafts", true}, {".vscode", true},            {".", true},
        {"my.app", false},            {"EA", true},                 {"EA Games", false},
        {"ZoomIt", false},            {"steam.exe", false},         {".hidden.exe", true},
        {"", false},                  {"Cargo", true},              {"python310", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(matches_known_folder(rules, name), expected) << name;
}

// A fresh machine for each test, with the program on D and a tolvaskern.portable marker beside it.
// The data directory is reset after the marker is written and again at the end, so a location
// worked out for one machine is not carried to the next.
struct LeftoverMachine : ::testing::Test {
    FixtureMachine m;

    void SetUp() override
    {
        m.drive('D').set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
        m.install();
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable", "portable");
        data_dir::reset_data_dir_for_tests();
    }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    // A file of the given length that takes no disk space.
    void sparse(const std::string& path, std::uint64_t length)
    {
        // resize_file needs an existing file, so an empty one is written first.
        m.write_file(path, "");
        std::filesystem::resize_file(m.host(path), length);
    }
    // Sets the time of this path alone. Adding a file renews the time of its folder, so call this
    // after the contents are written. A failed ASSERT leaves this helper and not the test.
    void age(const std::string& path, int days)
    {
        ASSERT_TRUE(platform::set_last_write_time(path, platform::system_now() - std::chrono::hours(24 * days)));
    }
    std::string data_file(std::string_view name) { return platform::join_path(data_dir::get_data_dir(), name); }
    // Returns the first item of that name, or nullptr. The pointer leads into result, which must
    // outlive it.
    const LeftoverItem* find(const LeftoverScanResult& result, std::string_view name)
    {
        for (const auto& item : result.leftovers)
            if (item.app_name == name) return &item;
        return nullptr;
    }
};

TEST_F(LeftoverMachine, ScanScoresFoldersAndKeepsHistory)
{
    // Of the four uninstall entries A and D are applications; B has a number for a name and C a
    // blank one. The install folder of B shows later whether a rejected entry leaked into the
    // history.
    ASSERT_TRUE(platform::load_machine_registry(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A]\r\n"
        "\"DisplayName\"=\"Contoso Photo 3.1\"\r\n\"InstallLocation\"=\"C:\\\\Program Files\\\\Contoso\\\\Photo\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\B]\r\n"
        "\"DisplayName\"=dword:00000001\r\n\"InstallLocation\"=\"D:\\\\Numeric\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\C]\r\n"
        "\"DisplayName\"=\"\"\r\n\"InstallLocation\"=\"D:\\\\Blank\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\D]\r\n"
        "\"DisplayName\"=\"Fabrikam Sync\"\r\n\"InstallLocation\"=\"D:\\\\Fabrikam\\\\\"\r\n"));
    // Two folders alike in name, size and age are placed in two locations. Under Local the score
    // is 0.55 and the folder is listed; under ProgramData it is 0.25, below the 0.3 threshold.
    // Ageing them avoids the 0.2 deduction for a recent change.
    const std::string updater_local = std::string(kLocal) + "\\updater";
    sparse(updater_local + "\\blob.bin", 5 << 20);
    age(updater_local, 30);
    sparse("C:\\ProgramData\\updater\\blob.bin", 5 << 20);
    age("C:\\ProgramData\\updater", 30);
    sparse(std::string(kLocal) + "\\Microsoft\\big.bin", 5 << 20);   // known rule
    sparse(std::string(kRoaming) + "\\Kept\\big.bin", 5 << 20);      // whitelisted
    sparse(std::string(kRoaming) + "\\Photo\\big.bin", 5 << 20);     // installed app's folder
    m.make_folder(std::string(kRoaming) + "\\com.example.tool");
    sparse(std::string(kLocal) + "\\Small\\a.bin", 900 * 1024);    // below the size gate
    sparse(std::string(kRoaming) + "\\setup.exe", 65536);
    age(std::string(kRoaming) + "\\setup.exe", 30);
    sparse(std::string(kRoaming) + "\\tiny.exe", 65535);
    sparse(std::string(kLocal) + "\\VMs\\disk.vhdx", 104857600);
    // Entered in another case than the folder on disk, since the whitelist has to match paths
    // without regard to case.
    ASSERT_TRUE(add_whitelist_entry(std::string(kRoaming) + "\\KEPT"));

    // Building the context reads the registry and also writes the install history checked at the
    // end, so the registry must be loaded before this call.
    auto context = build_leftover_context();
    EXPECT_EQ(context.installed_apps.size(), 2u);  // numeric and blank names are not applications
    auto result = scan_leftovers(context);

    auto* updater = find(result, "updater");
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->source, LeftoverSource::LocalAppData);
    EXPECT_EQ(updater->detection_category, DetectionCategory::UpdaterCache);
    // The confidence is a 32-bit float. Widened to double, 0.55f would print as 0.550000011920929;
    // float32_json gives the short form.
    EXPECT_EQ(dump_compact(float32_json(updater->confidence)), "0.55");
    EXPECT_EQ(updater->size, 5u << 20);
    EXPECT_EQ(find(result, "Microsoft"), nullptr);
    EXPECT_EQ(find(result, "Kept"), nullptr);
    EXPECT_EQ(find(result, "Small"), nullptr);
    EXPECT_EQ(find(result, "tiny.exe"), nullptr);
    auto* photo = find(result, "Photo");
    EXPECT_EQ(photo, nullptr);  // maps to the installed application: pushed below the threshold
    ASSERT_NE(find(result, "setup.exe"), nullptr);
    EXPECT_EQ(find(result, "setup.exe")->leftover_type, LeftoverType::LooseFile);
    ASSERT_NE(find(result, "disk.vhdx"), nullptr);
    EXPECT_EQ(find(result, "disk.vhdx")->source, LeftoverSource::VirtualDiskFile);
    // ProgramData's updater (0.25), the installed app's folder and VMs count below the threshold.
    EXPECT_GE(result.below_threshold, 2u);
    EXPECT_EQ(dump_compact(float32_json(result.confidence_threshold)), "0.3");
    for (std::size_t i = 1; i < result.leftovers.size(); ++i)
        EXPECT_GE(result.leftovers[i - 1].confidence, result.leftovers[i].confidence);

    // Names are stored in lower case and come from the valid entries. The folder of the entry with
    // a numeric name stays out.
    auto history = platform::read_file(data_file(kInstallHistoryFile));
    ASSERT_TRUE(history);
    auto names = json::parse(*history);
    for (const char* name : {"photo", "contoso", "fabrikam"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(std::find(names.begin(), names.end(), "numeric"), names.end());
}

TEST_F(LeftoverMachine, HistoryCandidateRaisesAFolder)
{
    // The history is planted before the context is built, which reads it. No uninstall entry names
    // oldapp, so it counts as an application that was once installed and is now gone.
    ASSERT_TRUE(platform::create_folders(data_dir::get_data_dir()));
    ASSERT_TRUE(platform::write_file(data_file(kInstallHistoryFile), "[\"oldapp\"]"));
    // The folder is not aged, so the deduction for a recent change applies, and the total still
    // clears the 0.3 threshold.
    sparse(std::string(kRoaming) + "\\OldApp\\uninstall.exe", 2 << 20);
    auto result = scan_leftovers(build_leftover_context());
    auto* item = find(result, "OldApp");
    ASSERT_NE(item, nullptr);
    // uninstaller 0.35 + history 0.25 + one executable 0.2 - recent change 0.2
    EXPECT_EQ(dump_compact(float32_json(item->confidence)), dump_compact(float32_json(0.35f + 0.25f + 0.2f - 0.2f)));
    EXPECT_EQ(item->reasons.at(1), "匹配已知安装路径但应用已卸载: OldApp");
}

TEST_F(LeftoverMachine, FilesBelowTheWalkDepthAreNotAnEmptyFolder)
{
    // Only files at depth 6: a depth-4 walk alone would call it empty, with size 0, and the
    // deletion would then remove the whole tree.
    ASSERT_TRUE(platform::create_folders(data_dir::get_data_dir()));
    ASSERT_TRUE(platform::write_file(data_file(kInstallHistoryFile), "[\"deepish\"]"));
    // Below Deepish, a is at depth 1 and e at depth 5, so payload.bin is two levels below the
    // point where a depth-4 walk stops.
    sparse(std::string(kLocal) + "\\Deepish\\a\\b\\c\\d\\e\\payload.bin", 3 << 20);
    age(std::string(kLocal) + "\\Deepish", 30);
    auto result = scan_leftovers(build_leftover_context());
    auto* item = find(result, "Deepish");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->size, 3u << 20);
    EXPECT_EQ(item->file_count, 1u);
    for (const auto& reason : item->reasons) EXPECT_NE(reason, "目录已空（只剩目录本身）");
}

TEST_F(LeftoverMachine, WhitelistAddRemoveAndStorage)
{
    // The folder exists, so the relative path is refused for its form and not because nothing is
    // there. C:Data names a drive but depends on that drive's current folder, so it is not
    // absolute either.
    m.make_folder("D:\\Data\\Kept");
    auto relative = add_whitelist_entry("Data\\Kept");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "白名单路径必须是绝对路径: Data\\Kept");
    EXPECT_FALSE(add_whitelist_entry("C:Data"));
    // An absolute path that does not exist is refused too, so a typing error does not leave an
    // entry that protects nothing.
    auto missing = add_whitelist_entry("D:\\Nothing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("无法确认白名单路径 D:\\Nothing: "));

    auto first = add_whitelist_entry("D:\\Data\\Kept");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, "D:\\Data\\Kept");
    EXPECT_TRUE(first->addedAt.ends_with("+00:00"));
    // The same folder in another case and with a trailing backslash. Adding it again succeeds and
    // returns the time of the first entry, so no duplicate arises.
    auto again = add_whitelist_entry("d:\\data\\KEPT\\");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->addedAt, first->addedAt);
    auto text = platform::read_file(leftover_whitelist_path());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, fmt::format("{{\n  \"version\": 1,\n  \"entries\": [\n    {{\n      \"path\": \"D:\\\\Data\\\\Kept\",\n"
                                 "      \"addedAt\": \"{}\"\n    }}\n  ]\n}}",
                                 first->addedAt));

    // A hand-edited duplicate in another case goes with one removal.
    ASSERT_TRUE(platform::write_file(leftover_whitelist_path(),
                                     R"({"entries":[{"path":"D:\\Data\\Kept","addedAt":"x"},{"path":"d:\\data\\kept","addedAt":"y"},{"path":"E:\\Other","addedAt":"z"}]})"));
    ASSERT_TRUE(remove_whitelist_entry("D:\\DATA\\KEPT"));
    auto left = load_leftover_whitelist();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().path, "E:\\Other");
    ASSERT_TRUE(remove_whitelist_entry("E:\\Other"));
    EXPECT_EQ(*platform::read_file(leftover_whitelist_path()), "{\n  \"version\": 1,\n  \"entries\": []\n}");
    // A removal that finds no entry says so and writes nothing.
    ASSERT_TRUE(platform::write_file(leftover_whitelist_path(), R"({"entries":[{"path":"D:\\Data\\Kept","addedAt":"x"}]})"));
    // Kep is a prefix of Kept, so this also shows that removal compares whole paths. The file has
    // to keep its one-line form without a version, which a save would have rewritten.
    auto unknown = remove_whitelist_entry("D:\\Data\\Kep");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "卸载残留白名单中没有此路径: D:\\Data\\Kep");
    EXPECT_EQ(*platform::read_file(leftover_whitelist_path()), R"({"entries":[{"path":"D:\\Data\\Kept","addedAt":"x"}]})");
}

TEST(LeftoverWhitelistTime, Rfc3339Fractions)
{
    using namespace std::chrono;
    // The clock's tick differs between platforms, so the base is held in nanoseconds and cast to
    // the clock's own duration. 5us is a multiple of the 100 ns tick on Windows and survives the
    // cast.
    sys_time<nanoseconds> base = sys_days{2024y / 3 / 5} + 7h + 8min + 9s;
    // The fraction gets as many groups of three digits as it needs: none for whole seconds, .120
    // for 120 ms and .000005 for 5 us.
    EXPECT_EQ(whitelist_timestamp(time_point_cast<system_clock::duration>(base)), "2024-03-05T07:08:09+00:00");
    EXPECT_EQ(whitelist_timestamp(time_point_cast<system_clock::duration>(base + 120ms)), "2024-03-05T07:08:09.120+00:00");
    EXPECT_EQ(whitelist_timestamp(time_point_cast<system_clock::duration>(base + 5us)), "2024-03-05T07:08:09.000005+00:00");
}

TEST_F(LeftoverMachine, WhitelistThatCannotBeExaminedProtectsByRefusing)
{
    SKIP_ON_WINDOWS("injected file-system faults are the simulated machine's");
    const std::string folder = std::string(kLocal) + "\\Gone";
    m.write_file(folder + "\\a.txt", "x");
    // No whitelist has been written, and a missing file would count as an empty list. The fault
    // makes examining the path fail instead, and that must not be taken for absence, or paths the
    // user protects could be deleted.
    m.fault(leftover_whitelist_path(), "metadata", 5).install();
    auto loaded = load_leftover_whitelist();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("读取卸载残留白名单失败 ")) << loaded.error();
    auto result = delete_leftover_paths({folder});
    EXPECT_EQ(result.deleted_count, 0u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(result.errors[0].starts_with("无法读取用户白名单，已拒绝删除 ")) << result.errors[0];
    EXPECT_TRUE(m.exists(folder + "\\a.txt"));
}

TEST_F(LeftoverMachine, WhitelistFileForms)
{
    ASSERT_TRUE(platform::create_folders(data_dir::get_data_dir()));
    const std::string file = leftover_whitelist_path();
    // A null error_start means that the text must load. error_part defaults to an empty string,
    // which find locates at 0 in any message, so such rows check just the start of the error.
    struct Case {
        std::string text;
        std::size_t entries;      // when it loads
        const char* error_start;  // when it does not
        const char* error_part = "";
    };
    // Loading is lenient about the version value and unknown keys, and takes arrays in field
    // order: [1, entries] for the file, [path, addedAt] for an entry. It is strict about a
    // repeated key, a missing addedAt, a short array, an unclosed bracket and a bare string. The
    // 0xff byte is not valid UTF-8 and fails on reading, before parsing.
    const Case cases[] = {
        {R"({"version":7})", 0, nullptr},
        {R"({"version":1,"entries":[{"path":"D:\\A","addedAt":"t","note":"x"}],"extra":1})", 1, nullptr},
        {R"([1,[["D:\\A","t"],{"path":"D:\\B","addedAt":"u"}]])", 2, nullptr},
        {R"([1])", 0, nullptr},
        {R"({"entries":[{"path":"D:\\A","addedAt":"t"}],"entries":[]})", 0, "解析卸载残留白名单失败 "},
        {R"({"entries":[{"path":"D:\\A"}]})", 0, "解析卸载残留白名单失败 ", "addedAt"},
        {R"({"entries":[["D:\\A"]]})", 0, "解析卸载残留白名单失败 ", "struct LeftoverWhitelistEntry with 2 elements"},
        {R"({"entries":[{"path":"D:\\A","addedAt":"t"})", 0, "解析卸载残留白名单失败 "},
        {R"("D:\\A")", 0, "解析卸载残留白名单失败 ", "struct LeftoverWhitelistFile"},
        {"{\"entries\":[{\"path\":\"D:\\\\\xff\",\"addedAt\":\"t\"}]}", 0, "读取卸载残留白名单失败 "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::write_file(file, c.text));
        auto loaded = load_leftover_whitelist();
        if (!c.error_start) {
            ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
            EXPECT_EQ(loaded->size(), c.entries) << c.text;
            continue;
        }
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_TRUE(loaded.error().starts_with(c.error_start + file + ": ")) << loaded.error();
        EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << loaded.error();
        // A whitelist that cannot be read refuses every deletion and every change.
        EXPECT_EQ(delete_leftover_paths({std::string(kLocal) + "\\Any"}).deleted_count, 0u);
        // The change must stop with the loading error; saving over a list that could not be read
        // would lose the entries in it.
        auto added = add_whitelist_entry(std::string(kLocal));
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), loaded.error());
    }
}

TEST_F(LeftoverMachine, InstallHistoryIsReplacedNotRewritten)
{
    ASSERT_TRUE(platform::create_folders(data_dir::get_data_dir()));
    const std::string file = data_file(kInstallHistoryFile);
    ASSERT_TRUE(platform::write_file(file, "[\"oldapp\"]"));
    const std::string witness = m.host(file) + ".witness";
    std::filesystem::create_hard_link(m.host(file), witness);
    ASSERT_TRUE(platform::load_machine_registry(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A]\r\n"
        "\"DisplayName\"=\"Contoso Photo\"\r\n\"InstallLocation\"=\"C:\\\\Program Files\\\\Photo\"\r\n"));
    // Building the context is enough to update the history; no scan is needed. oldapp stays
    // although no uninstall entry names it, since the history is what links a leftover folder to
    // an application already gone.
    build_leftover_context();
    auto names = json::parse(*platform::read_file(file));
    EXPECT_NE(std::find(names.begin(), names.end(), "oldapp"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "photo"), names.end());
    // The old file's bytes are untouched: the new list went to a new file put in its place.
    std::ifstream in(witness, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "[\"oldapp\"]");
}

TEST_F(LeftoverMachine, WhitelistSaveReplacesTheFile)
{
    m.make_folder("D:\\Data\\One");
    ASSERT_TRUE(add_whitelist_entry("D:\\Data\\One"));
    const std::string file = leftover_whitelist_path();
    const auto before = *platform::read_file(file);
    // A second name for the old file's bytes: a save that rewrote the file in place would change
    // them too (and a crash midway would leave them cut short).
    const std::string witness = m.host(file) + ".witness";
    std::filesystem::create_hard_link(m.host(file), witness);
    m.make_folder("D:\\Data\\Two");
    ASSERT_TRUE(add_whitelist_entry("D:\\Data\\Two"));
    EXPECT_EQ(load_leftover_whitelist()->size(), 2u);
    std::ifstream in(witness, std::ios::binary);
    std::string old_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old_bytes, before);
}

TEST_F(LeftoverMachine, DeletionGuards)
{
    const std::string local(kLocal);
    m.write_file(local + "\\Plain\\sub\\a.bin", std::string(1000, 'x'));
    // lib.DLL is three levels below its folder and stops the deletion, its extension matched
    // without regard to case. tool.exe in Deep4 is four levels down, beyond that search, and its
    // folder goes.
    m.write_file(local + "\\WithDll\\x\\y\\lib.DLL", "MZ");
    m.write_file(local + "\\Deep4\\a\\b\\c\\tool.exe", "MZ");
    m.write_file("C:\\ProgramData\\Vendor\\Sub\\f.txt", "12345");
    m.write_file("C:\\ProgramData\\Vendor\\Sub\\keep\\x.txt", "1");
    m.make_folder("D:\\Protected");
    ASSERT_TRUE(add_whitelist_entry("D:\\Protected"));
    m.make_folder(local + "\\Kept");
    ASSERT_TRUE(add_whitelist_entry(local + "\\kept"));

    const std::vector<std::string> paths = {
        local + "\\Plain",        local + "\\WithDll",     local + "\\Deep4",
        "c:\\programdata\\Vendor\\Sub\\f.txt",         "C:\\ProgramData\\Vendor\\Sub\\keep",
        local,                    "C:\\",                  "C:\\ProgramData",
        local + "\\..\\Local\\Plain", "\\\\?\\" + local + "\\Plain", local + "\\KEPT",
        local + "\\Plain",
    };
    auto result = delete_leftover_paths(paths);
    EXPECT_EQ(result.deleted_count, 3u);  // Plain, Deep4, f.txt
    // 1000 bytes for Plain, 2 for tool.exe and 5 for f.txt; the skipped WithDll adds nothing.
    EXPECT_EQ(result.deleted_size, 1000u + 2u + 5u);
    // A path ends up either deleted or failed, here 3 + 9 = 12. errors runs parallel to
    // failed_paths, and error_of relies on that to pair them by index.
    EXPECT_EQ(result.deleted_count + result.failed_paths.size(), paths.size());
    EXPECT_EQ(result.errors.size(), result.failed_paths.size());
    EXPECT_EQ(result.skipped_executables, std::vector<std::string>{local + "\\WithDll"});
    EXPECT_FALSE(m.exists(local + "\\Plain"));
    EXPECT_TRUE(m.exists(local + "\\WithDll\\x\\y\\lib.DLL"));
    EXPECT_TRUE(m.exists("C:\\ProgramData\\Vendor\\Sub\\keep\\x.txt"));
    auto error_of = [&](const std::string& path) {
        for (std::size_t i = 0; i < result.failed_paths.size(); ++i)
            if (result.failed_paths[i] == path) return result.errors[i];
        return std::string();
    };
    EXPECT_EQ(error_of(local + "\\WithDll"),
              local + "\\WithDll: 文件夹包含可执行文件 (如 lib.DLL)，已跳过，请使用深度清理手动确认");
    EXPECT_EQ(error_of(local), "路径不在允许的目录内: " + local);
    EXPECT_EQ(error_of("C:\\"), "路径不在允许的目录内: C:\\");
    EXPECT_EQ(error_of("C:\\ProgramData"), "路径不在允许的目录内: C:\\ProgramData");
    EXPECT_EQ(error_of(local + "\\KEPT"), "路径受用户白名单保护: " + local + "\\KEPT");
    // The second Plain fails because the first one removed the folder. It is the last path given,
    // so its error is the last one.
    EXPECT_TRUE(result.errors.back().starts_with("无法读取 " + local + "\\Plain: "));
}

TEST_F(LeftoverMachine, DeletionThroughLinks)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    const std::string local(kLocal);
    m.write_file("D:\\Elsewhere\\precious.bin", std::string(4096, 'p'));
    m.make_link(local + "\\Portal", "D:\\Elsewhere");
    // The text of the path lies under Local, but the file's real place is D:\Elsewhere, and that
    // decides. Going by the text would delete files outside the allowed folders.
    auto through = delete_leftover_paths({local + "\\Portal\\precious.bin"});
    EXPECT_EQ(through.deleted_count, 0u);
    ASSERT_EQ(through.errors.size(), 1u);
    EXPECT_EQ(through.errors[0], "路径不在允许的目录内: " + local + "\\Portal\\precious.bin");
    EXPECT_TRUE(m.exists("D:\\Elsewhere\\precious.bin"));

    // Removing the link frees none of its target's bytes.
    auto link = delete_leftover_paths({local + "\\Portal"});
    // The link itself lies in Local and may go; its target must survive.
    EXPECT_EQ(link.deleted_count, 1u);
    EXPECT_EQ(link.deleted_size, 0u);
    EXPECT_TRUE(m.exists("D:\\Elsewhere\\precious.bin"));
}

TEST_F(LeftoverMachine, HeldFileFailsTheRemoval)
{
    const std::string folder = std::string(kLocal) + "\\Busy";
    m.write_file(folder + "\\held.bin", "x");
    // Has to stay in scope until the deletion has run, so that the file is still held then.
    auto lock = m.lock_file(folder + "\\held.bin");
    auto result = delete_leftover_paths({folder});
    // A folder that could not be removed counts neither as deleted nor towards the freed size.
    EXPECT_EQ(result.deleted_count, 0u);
    EXPECT_EQ(result.deleted_size, 0u);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(result.errors[0].starts_with("删除失败 " + folder + ": "));
}

}  // namespace
}  // namespace tolvaskern::scanner::leftovers
