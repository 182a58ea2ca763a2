// The verified .reg backup: the line checks, the decoding, and whole exports through the reg.exe
// stand-in (round trip) and through a fake reg.exe replaying exports the checks must refuse.
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "scanner/registry/registry_backup.h"
#include "support/fixture_machine.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace tolvaskern::scanner {
namespace {

using test_support::FixtureMachine;


//! The error of an expected, or "" when it holds a value.
template <typename T>
std::string error_of(const std::expected<T, std::string>& value)
{
    // Calling error() on an expected that holds a value is undefined, so the success arm builds an
    // empty string instead. A test can then compare against one expected sentence, or against ""
    // for success.
    return value ? std::string() : value.error();
}


// The key each case is checked against, with its root name written out as in an export's section
// lines. Sections are matched to it without regard to case: the case with SOFTWARE\a passes.
constexpr std::string_view kKey = "HKEY_CURRENT_USER\\Software\\A";

// Puts the header, a blank line and the section of kKey before `body`, so the body starts with the
// key's first value line. Cases that need another header, another first section or none spell out
// their whole text.
std::string export_text(std::string_view body)
{
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n" + std::string(body);
}

TEST(CheckRegistryExport, AcceptsOnlyTheWholeKeyInFormsRegeditWrites)
{
    // One export text and the exact sentence it must be refused with.
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty = accepted
    };
    // Answers a value line whose form is wrong as a whole: a dword of two digits instead of eight,
    // a type that is not hexadecimal, an unquoted name, or a deletion marker.
    const std::string bad_value = "注册表导出键值不完整，已拒绝删除";
    // Answers a hex value whose form is right but whose byte list does not end properly, such as
    // one that stops after a comma.
    const std::string bad_hex = "注册表导出二进制值不完整，已拒绝删除";
    // Serves two cases: a text without any section, and one that ends while a continued hex value
    // still waits for its next line.
    const std::string incomplete = "注册表导出缺少待删键的完整内容: HKEY_CURRENT_USER\\Software\\A";
    const std::string lone_cr = "注册表导出含有单独的回车符，其他程序会读成不同的内容，已拒绝删除: HKEY_CURRENT_USER\\Software\\A";
    // The near misses matter most. Software\AB begins with the letters of Software\A, so a plain
    // prefix test would let it pass; only a backslash after the key's name makes a subkey. For
    // "hex:01,\" followed by an empty line, the joined value is "hex:01,", which ends in a comma
    // and is refused as bad hex. With no line after the backslash the value never ends, and the
    // export counts as incomplete. A CR as the very last character passes, since nothing follows
    // it that another reader could take for a new line.
    const Case cases[] = {
        {"string and default", export_text("@=\"x\"\r\n\"N\"=\"a \\\"q\\\" b\"\r\n"), ""},
        {"dword with trailing blanks", export_text("\"D\"=dword:0000001f   \r\n"), ""},
        {"short dword", export_text("\"D\"=dword:1f\r\n"), bad_value},
        {"hex continued, indented", export_text("\"B\"=hex:01,02,\\\r\n  03,04\r\n"), ""},
        {"hex continued, not indented", export_text("\"B\"=hex(2):41,00,\\\r\n00,00\r\n"), ""},
        {"empty hex and empty typed hex", export_text("\"B\"=hex:\r\n\"C\"=hex(7):\r\n"), ""},
        {"hex continued by an empty line", export_text("\"B\"=hex:01,\\\r\n\r\n"), bad_hex},
        {"export ends on a continuation", export_text("\"B\"=hex:01,\\\r\n"), incomplete},
        {"trailing comma", export_text("\"B\"=hex:01,\r\n"), bad_hex},
        {"type not hexadecimal", export_text("\"B\"=hex(z):01\r\n"), bad_value},
        {"hex( without ):", export_text("\"B\"=hex(2)01\r\n"), bad_value},
        {"deletion marker", export_text("\"B\"=-\r\n"), bad_value},
        {"unquoted name", export_text("B=\"x\"\r\n"), bad_value},
        {"subkey accepted", export_text("\"a\"=\"1\"\r\n\r\n[HKEY_CURRENT_USER\\Software\\A\\B]\r\n\"b\"=\"2\"\r\n"), ""},
        {"capitals in the section", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\a]\r\n@=\"x\"\r\n", ""},
        {"sibling with a longer name",
         export_text("@=\"x\"\r\n[HKEY_CURRENT_USER\\Software\\AB]\r\n"),
         "注册表导出范围与待删条目不一致: HKEY_CURRENT_USER\\Software\\A"},
        {"subkey before the key",
         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A\\B]\r\n@=\"x\"\r\n",
         "注册表导出范围与待删条目不一致: HKEY_CURRENT_USER\\Software\\A"},
        {"value before the section", "Windows Registry Editor Version 5.00\r\n\r\n@=\"x\"\r\n",
         "注册表导出缺少待删根键: HKEY_CURRENT_USER\\Software\\A"},
        {"section without bracket", export_text("@=\"x\"\r\n[HKEY_CURRENT_USER\\Software\\A\\B\r\n"),
         "注册表导出节标题不完整，已拒绝删除"},
        // The comparison with the registry says whether a key without values is all there is.
        {"a key without values", export_text("\r\n"), ""},
        {"a key and a subkey without values", export_text("\r\n[HKEY_CURRENT_USER\\Software\\A\\Empty]\r\n"), ""},
        {"no section at all", "Windows Registry Editor Version 5.00\r\n\r\n", incomplete},
        {"header with two CRs", "Windows Registry Editor Version 5.00\r\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n@=\"x\"\r\n", ""},
        {"older header", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n@=\"x\"\r\n", "注册表导出格式不完整，已拒绝删除"},
        {"no line feed", "Windows Registry Editor Version 5.00", "注册表导出内容不完整，已拒绝删除"},
        // reg.exe on Windows ends a line at a CR alone, where these lines split at LF only.
        {"a section joined by a CR alone",
         export_text("@=\"x\"\r\n[HKEY_CURRENT_USER\\Software\\A\\x]\r"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"P\"=\"C:\\\\evil.exe\"\r\n"),
         lone_cr},
        {"a deletion joined by a CR alone",
         export_text("@=\"x\"\r\n[HKEY_CURRENT_USER\\Software\\A\\x]\r[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Victim]\r\n"), lone_cr},
        {"a CR alone in a string", export_text("@=\"a\rb\"\r\n"), lone_cr},
        {"a CR at the end", export_text("@=\"x\"\r"), ""},
        {"a NUL", export_text("@=\"x" + std::string(1, '\0') + "\"\r\n"),
         "注册表导出含有空字符，其他程序会读成不同的内容，已拒绝删除: HKEY_CURRENT_USER\\Software\\A"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure's output, since the assertions are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        auto checked = check_registry_export(c.text, kKey);
        // The streamed checked.error() is evaluated only when the assertion fails, which is just
        // when an error exists to be read.
        if (c.error.empty()) EXPECT_TRUE(checked) << checked.error();
        else EXPECT_EQ(error_of(checked), c.error);
    }
}

TEST(DecodeRegistryExport, IsStrictAboutEveryEncoding)
{
    // The length is given because the text holds NUL bytes, at the first of which a plain C string
    // would end: two bytes of mark, then 41 00 42 00, make six. The literal is split after \xFE
    // because a hex escape takes in each hex digit that follows, and the A would become part of
    // it.
    EXPECT_EQ(decode_registry_export(std::string("\xFF\xFE" "A\0B\0", 6)).value(), "AB");
    // Five bytes leave three after the mark, one and a half UTF-16 units.
    EXPECT_EQ(decode_registry_export(std::string("\xFF\xFE" "A\0B", 5)).error(), "注册表导出内容被截断，已拒绝删除");
    // 00 D8 is the unit D800, the first half of a surrogate pair, and the A after it is no second
    // half. Only the start of the sentence is compared, as the rest is the decoder's own wording.
    EXPECT_TRUE(decode_registry_export(std::string("\xFF\xFE" "\x00\xD8" "A\0", 6)).error().starts_with("注册表 UTF-16 解码失败: "));
    // The UTF-8 mark is taken off and does not reach the text.
    EXPECT_EQ(decode_registry_export("\xEF\xBB\xBFok").value(), "ok");
    // Without a mark the bytes are read as UTF-8, where FF cannot occur. The text is refused as a
    // whole; the bad byte is neither replaced nor dropped.
    EXPECT_TRUE(decode_registry_export("a\xFFz").error().starts_with("注册表导出编码无法无损读取: "));
}

// ---- Whole exports ----

const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

class RegistryBackupExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The export is made by a reg.exe in a process of its own, which has to find the same
        // registry as the test.
        machine.share_with_children().install();
        // The default value is escaped once for C++ and once for the .reg format; what gets stored
        // is "C:\Old\old.exe" "%1". The 31 bytes of Blob take 92 characters as hex, more than fits
        // in an 80-column line, so an export that wraps there has to continue the value. If the
        // load fails here, the test body does not run.
        ASSERT_TRUE(platform::load_machine_registry(
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe\\shell\\open\\command]\r\n"
            "@=\"\\\"C:\\\\Old\\\\old.exe\\\" \\\"%1\\\"\"\r\n"
            "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e\r\n"));
    }

    //! reg.exe in the profile's tools folder replays `payload` as the export of every key.
    void fake_export(std::string_view payload, int exit_code = 0, std::string_view error = "")
    {
        // The tool's folder has to be there before anything is put into it. The files written
        // below carry the tool's name and a suffix. Each call writes them all anew, so a text or
        // exit code from an earlier case cannot carry over.
        machine.tools();
        machine.install();
        test_support::install_tool(kFakeTool, machine.tools_path() + "/reg.exe");
        write_host(machine.tools_path() + "/reg.exe.write", "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe");
        write_host(machine.tools_path() + "/reg.exe.payload", payload);
        write_host(machine.tools_path() + "/reg.exe.exit", std::to_string(exit_code));
        write_host(machine.tools_path() + "/reg.exe.stderr", error);
    }

    // `path` is a path of the host, not of the fixture's machine. Binary mode keeps CR and LF as
    // given, and the length comes from the view because a payload may hold NUL bytes.
    static void write_host(const std::string& path, std::string_view bytes)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    // A folder that cannot be listed gives an empty list, so an expectation of no files also holds
    // when the export never made the folder.
    std::vector<std::string> files(std::string_view folder) const
    {
        std::vector<std::string> names;
        if (auto listing = platform::list_folder(folder))
            for (const auto& entry : *listing) names.push_back(entry.name);
        return names;
    }

    FixtureMachine machine;
    // SetUp does not make this folder, so a successful export has to.
    const std::string folder = "C:\\Backups";
    // Where the test user's TEMP leads. The tool's export is written below it before it is
    // checked.
    const std::string temp = "C:\\Users\\tester\\AppData\\Local\\Temp";
};

// The round trip: export, delete the key, load the backup, and compare what came back.
TEST_F(RegistryBackupExport, WritesAFileThatImportRestoresTheKeyFrom)
{
    // The root is given short and in lower case on purpose; both are accepted.
    auto path = export_registry_backup({"hkcu\\Software\\Classes\\Applications\\old.exe"}, folder, "tolvaskern_registry_backup");
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->starts_with("C:\\Backups\\tolvaskern_registry_backup_"));
    EXPECT_TRUE(path->ends_with(".reg"));
    auto bytes = platform::read_file(*path).value();
    // The header is compared in encoded form, so this line checks the file's encoding along with
    // its first words.
    EXPECT_TRUE(bytes.starts_with(platform::encode_reg_bytes("Windows Registry Editor Version 5.00\r\n\r\n")));
    EXPECT_EQ(files(folder).size(), 1u);  // no pending file left
    EXPECT_TRUE(files(temp).empty());     // nor a temporary export

    // Opened at the parent, because delete_tree is given the name of the child to remove.
    auto key = platform::open_key(platform::Hive::CurrentUser, "Software\\Classes\\Applications", platform::access::kKeyAllAccess);
    ASSERT_TRUE(key->delete_tree("old.exe"));
    auto text = platform::decode_reg_bytes(bytes).value();
    // Nothing but the backup's own text can bring the key back now.
    ASSERT_TRUE(platform::load_machine_registry(text));
    auto command = platform::open_key(platform::Hive::CurrentUser, "Software\\Classes\\Applications\\old.exe\\shell\\open\\command",
                                      platform::access::kKeyRead);
    ASSERT_TRUE(command);
    // The empty name stands for the key's default value. The result is free of escapes, so both
    // escaping and unescaping were right on the way.
    EXPECT_EQ(command->read_string("").value(), "\"C:\\Old\\old.exe\" \"%1\"");
    // Bytes 00 to 1e are 31, so none was lost where the hex value was continued.
    EXPECT_EQ(command->query_value("Blob")->data.size(), 31u);
}

// A backup folder in the program's own folder is entered from there: a link at its place leads
// no backup into a folder of the user's, where the registry cleaner's own go is Documents'.
TEST_F(RegistryBackupExport, AFolderInTheDataDirectoryIsNeverReachedThroughALink)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    // The link's target has to be a real folder; otherwise the export could fail for the lack of
    // one and the test would prove nothing.
    machine.make_folder("C:\\Users\\tester\\Documents\\Work");
    machine.make_link("C:\\Data\\reg_backups", "C:\\Users\\tester\\Documents\\Work");
    // The last argument is the folder from which the backup folder is entered. The link is the
    // first step below it.
    auto path = export_registry_backup({"hkcu\\Software\\Classes\\Applications\\old.exe"}, "C:\\Data\\reg_backups",
                                       "tolvaskern_context_menu", "C:\\Data");
    // *path is read only when the assertion fails, and then it holds the path that should not have
    // been made.
    ASSERT_FALSE(path) << *path;
    EXPECT_TRUE(path.error().starts_with("创建注册表备份目录失败: ")) << path.error();
    EXPECT_TRUE(files("C:\\Users\\tester\\Documents\\Work").empty());

    // Removes the link itself. The same call then succeeds, which shows that the link alone was
    // the reason for the refusal.
    ASSERT_TRUE(platform::remove_file("C:\\Data\\reg_backups"));
    path = export_registry_backup({"hkcu\\Software\\Classes\\Applications\\old.exe"}, "C:\\Data\\reg_backups",
                                  "tolvaskern_context_menu", "C:\\Data");
    ASSERT_TRUE(path) << path.error();
    // Only the simulated machine keeps its folders as host folders whose mode can be read: the new
    // folder is open to its owner and nobody else.
    if (!test_support::windows_fixture()) {
        EXPECT_EQ(std::filesystem::status(machine.host("C:\\Data\\reg_backups")).permissions(),
                  std::filesystem::perms::owner_all);
    }
}

TEST_F(RegistryBackupExport, RefusesKeysBeforeStartingTheTool)
{
    struct Case {
        std::vector<std::string> keys;
        std::string error;
    };
    // The root is what stands before the first backslash, so "\Software\X" has an empty root and
    // the sentence ends after the colon. "HKCU" has no backslash to split at, "HKCU\" leaves an
    // empty subkey, and a backslash at the end is refused as well.
    const Case cases[] = {
        {{}, "没有需要备份的注册表条目，已拒绝删除"},
        {{"HKU\\S-1-5-18\\X"}, "不支持的注册表根: HKU"},
        {{"\\Software\\X"}, "不支持的注册表根: "},
        {{"HKCU"}, "无法解析注册表路径: HKCU"},
        {{"HKCU\\"}, "无效的注册表子路径: HKCU\\"},
        {{"HKCU\\Software\\X\\"}, "无效的注册表子路径: HKCU\\Software\\X\\"},
    };
    // The payload does not matter. The tool is installed so that a run of it would leave a trace.
    fake_export("unused");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(error_of(export_registry_backup(c.keys, folder, "p")), c.error);
    }
    // The fake tool logs its arguments to this file, so its absence shows that each list was
    // refused before a process was started.
    EXPECT_FALSE(std::filesystem::exists(machine.tools_path() + "/reg.exe.log"));
}

TEST_F(RegistryBackupExport, RefusesEveryExportItsChecksReject)
{
    // Written with the long root name because the sentences quote the key in that form.
    const std::string key = "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe";
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    struct Case {
        const char* name;
        std::string payload;
        int exit_code;
        std::string error;
        std::string error_output = {};  //!< the tool's standard error when it is not the usual line
    };
    // "no value at all" is a text that check_registry_export accepts. It is refused here because
    // the registry still holds the command below that key, which the export does not show. In
    // "tool failed" the blanks and the line end around the tool's message are cut off, and its FF
    // byte, which is not UTF-8, comes out as the replacement character EF BF BD. "odd length" has
    // the mark and three bytes, so its last unit is cut in half.
    const Case cases[] = {
        {"odd length", std::string("\xFF\xFE" "W\0x", 5), 0, "注册表导出内容被截断，已拒绝删除"},
        {"older header", "REGEDIT4\r\n\r\n[" + key + "]\r\n@=\"x\"\r\n", 0, "注册表导出格式不完整，已拒绝删除"},
        {"section outside the key", header + "[" + key + "]\r\n@=\"x\"\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n", 0,
         "注册表导出范围与待删条目不一致: " + key},
        {"value before the key", header + "@=\"x\"\r\n[" + key + "]\r\n", 0, "注册表导出缺少待删根键: " + key},
        {"broken hex continuation", header + "[" + key + "]\r\n\"B\"=hex:01,\\\r\n  0g\r\n", 0,
         "注册表导出二进制值不完整，已拒绝删除"},
        {"no value at all", header + "[" + key + "]\r\n", 0, "注册表导出缺少待删键的完整内容: " + key},
        {"tool failed", "", 1, "注册表未完整导出，已拒绝删除: ERROR: Access is denied. \xEF\xBF\xBD"},
        // A log record before the tool's own line (header and source path) stays out of the sentence.
        {"tool logged, then failed", "", 1, "注册表未完整导出，已拒绝删除: ERROR: Error accessing the registry.",
         "2026-12-14T10:00:00 ERROR tolvaskern_lib::platform::registry (src/platform/linux/registry.cpp:482) "
         "打开注册表数据库失败: /tmp/m/registry.db: database is locked\nERROR: Error accessing the registry.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case's own error output goes first. Otherwise a failing exit code gets the usual line,
        // and a successful run prints nothing.
        fake_export(c.payload, c.exit_code,
                    !c.error_output.empty() ? c.error_output
                    : c.exit_code           ? "  ERROR: Access is denied. \xFF\r\n"
                                            : "");
        EXPECT_EQ(error_of(export_registry_backup({key}, folder, "p")), c.error);
        EXPECT_TRUE(files(temp).empty());    // the temporary export is always removed
        EXPECT_TRUE(files(folder).empty());  // and no backup is left
        // fake_export installs the tool at this path again for the next case.
        std::filesystem::remove(machine.tools_path() + "/reg.exe");
    }
}

// A subkey whose name holds a CR alone is written so by reg.exe's export: a backup of it would
// hold one key to this check and two to reg.exe on Windows, the second one anywhere.
TEST_F(RegistryBackupExport, RefusesAKeyBelowWhoseNameReadsAsTwoLines)
{
    const std::string key = "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe";
    // Full access, since a subkey is about to be created through this handle.
    auto old_exe = platform::open_key(platform::Hive::CurrentUser, "Software\\Classes\\Applications\\old.exe",
                                      platform::access::kKeyAllAccess);
    ASSERT_TRUE(old_exe);
    // The backslashes separate nested keys, so only the first one, "x]", CR,
    // "[HKEY_LOCAL_MACHINE", has the odd name. An export puts brackets around the whole path, and
    // the line then reads as the section ...\old.exe\x, a CR, and a second section under
    // HKEY_LOCAL_MACHINE.
    auto planted = old_exe->create("x]\r[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                   platform::access::kKeyAllAccess);
    ASSERT_TRUE(planted) << planted.error();
    ASSERT_TRUE(planted->set_string("P", "C:\\evil.exe"));
    EXPECT_EQ(error_of(export_registry_backup({key}, folder, "p")),
              "注册表导出含有单独的回车符，其他程序会读成不同的内容，已拒绝删除: " + key);
    EXPECT_TRUE(files(folder).empty());
}

TEST_F(RegistryBackupExport, DecodesUtf8WithAMarkAndRunsTheToolAsAsked)
{
    const std::string key = "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe";
    // The key holds what the export says: only its encoding is at stake here.
    ASSERT_TRUE(platform::load_machine_registry("Windows Registry Editor Version 5.00\r\n\r\n[-" + key + "]\r\n\r\n[" + key +
                                                "]\r\n@=\"\xE6\x97\xA7\"\r\n"));
    // LF alone ends the lines here, and the text starts with a UTF-8 mark.
    fake_export("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n[" + key + "]\n@=\"\xE6\x97\xA7\"\n");
    auto path = export_registry_backup({"HKCU\\Software\\Classes\\Applications\\old.exe"}, folder, "p");
    ASSERT_TRUE(path) << path.error();
    auto text = platform::decode_reg_bytes(platform::read_file(*path).value()).value();
    // The backup has its own header and blank line. The export's header is dropped, but the blank
    // line after it stays, hence three line ends before the section. Each LF has become CR LF, and
    // another blank line closes the key's part.
    EXPECT_EQ(text, "Windows Registry Editor Version 5.00\r\n\r\n\r\n[" + key + "]\r\n@=\"\xE6\x97\xA7\"\r\n\r\n");
    std::ifstream log(machine.tools_path() + "/reg.exe.log");
    std::string line;
    // One run is one line in the log, a JSON array of the arguments.
    std::getline(log, line);
    auto args = json::parse(line);
    // Has to stop the test, as the lines below index into the array.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "export");
    // HKCU was asked for, and the tool was given the root written out.
    EXPECT_EQ(args[1], key);  // the long root name
    // Written in a folder made for the tool alone, gone once it was read back.
    const std::string exported = args[2];
    // Named by where TEMP leads, which Windows may spell in another case.
    EXPECT_TRUE(::tolvaskern::text::to_lower_ascii(exported).starts_with(::tolvaskern::text::to_lower_ascii(temp + "\\tolvaskern_tool_"))) << exported;
    EXPECT_TRUE(platform::path_file_name(exported).starts_with("tolvaskern_reg_export_")) << exported;
    EXPECT_FALSE(platform::path_exists(platform::path_parent(exported).value_or("")));
    // Lets reg.exe overwrite an existing file without asking, which would leave it waiting for an
    // answer.
    EXPECT_EQ(args[3], "/y");
}

TEST_F(RegistryBackupExport, NamesStayDistinctAndAKeyNamedTwiceIsExportedTwice)
{
    const std::string key = "HKCU\\Software\\Classes\\Applications\\old.exe";
    auto first = export_registry_backup({key}, folder, "p");
    auto second = export_registry_backup({key, key}, folder, "p");
    // Both paths are read below, so the test cannot go on without them.
    ASSERT_TRUE(first && second) << error_of(first) << error_of(second);
    // The clock may not have moved between the two calls, but the name also holds a sequence
    // number.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(files(folder).size(), 2u);
    auto text = platform::decode_reg_bytes(platform::read_file(*second).value()).value();
    const std::string section = "[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\old.exe]";
    auto first_at = text.find(section);
    ASSERT_NE(first_at, std::string::npos);
    // The search goes on one character after the first hit. The closing bracket is part of the
    // text looked for, so a section of a subkey cannot be taken for the second copy.
    EXPECT_NE(text.find(section, first_at + 1), std::string::npos);
}

//! Freezes the clock so that the next call's pending name can be known and faulted.
class PendingFileFaults : public RegistryBackupExport {
protected:
    void SetUp() override
    {
        RegistryBackupExport::SetUp();
        platform::install_clock(clock);
    }
    // The clock is installed for the whole process, so it is taken out again before another test
    // runs.
    void TearDown() override { platform::install_clock(nullptr); }

    //! The pending path of the next one-key export: its temporary export takes one number first.
    std::string next_pending_path()
    {
        // The clock stands still until a test advances it, so the export reads the same time as
        // this line.
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock->system_now().time_since_epoch()).count();
        // Asking for a number uses it up. If this call gets 7, the temporary export takes 8 and
        // the pending file 9, hence the 2. The export has to follow directly with a single key:
        // any other number taken in between makes the fault miss its file.
        auto sequence = next_backup_sequence() + 2;
        // The exporter's own name pattern, with the prefix "p" that the test passes. The two have
        // to agree, or the fault is set on a path that is never used.
        return fmt::format("{}\\p_{}_{}_{}.pending", folder, nanos, platform::current_process_id(), sequence);
    }

    // Shared with the platform while installed; the test keeps this pointer to advance it.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

TEST_F(PendingFileFaults, EachStepOfThePendingFileHasItsSentence)
{
    SKIP_ON_WINDOWS("injected file-system faults (on the pending backup file) are the simulated machine's");
    const std::string key = "HKCU\\Software\\Classes\\Applications\\old.exe";
    // The file operation to fail, the code it fails with, and the start of the sentence that names
    // the step.
    struct Case {
        const char* op;
        Win32Error code;
        std::string error;
    };
    // The operations stand in the order in which the pending file meets them, with the clean-up
    // last.
    const Case cases[] = {
        {"create", 80, "创建注册表备份失败: "},
        {"write", 112, "写入注册表备份失败: "},
        {"flush", 1117, "注册表备份落盘失败: "},
        {"read", 5, "校验注册表备份失败: "},
        {"rename", 183, "保存完整注册表备份失败: "},
        {"delete", 5, "清理注册表临时文件失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        auto pending = next_pending_path();
        machine.fault(pending, c.op, c.code);
        // The pending file is only left to clean up when it was not renamed into place.
        const bool cleanup = std::string_view(c.op) == "delete";
        // Without a failed rename there is no pending file to delete, and the fault on deletion
        // would never be met.
        if (cleanup) machine.fault(pending, "rename", 183);
        // Installed again so that the faults just added take effect.
        machine.install();
        auto result = export_registry_backup({key}, folder, "p");
        ASSERT_FALSE(result);
        // A failed clean-up does not replace the first error. Its sentence is appended after a
        // full-width semicolon, so the text starts with the rename's sentence.
        if (cleanup)
            EXPECT_NE(result.error().find("；" + c.error), std::string::npos) << result.error();
        else
            EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        // The code at the end is that of the last failure: in the "delete" case it is 5 from the
        // removal, not 183 from the rename.
        EXPECT_TRUE(result.error().ends_with(fmt::format("(os error {})", c.code))) << result.error();
        clock->advance(std::chrono::seconds(1));
    }
    // Every pending file was removed but the one whose removal failed; no backup was completed.
    auto left = files(folder);
    // Six exports failed, and the one file left is that of the "delete" case.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".pending")) << left[0];
}

}  // namespace
}  // namespace tolvaskern::scanner
