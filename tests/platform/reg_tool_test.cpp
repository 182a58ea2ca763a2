// The reg.exe stand-in, run as a child process over a fixture machine's registry store,
// and the .reg text it reads and writes.
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

// POSIX leaves this declaration to the program; run_reg copies the parent's environment from it.
extern char** environ;

namespace tolvaskern::platform {
namespace {

using test_support::FixtureMachine;

// An exit_code of -1 means that the child did not start or did not exit by itself. The tests
// expect 0 or 1, so neither case can pass as a result of the tool.
struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps CR LF and byte order marks as they were written. A file that cannot be opened
// gives an empty string, not an error.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

//! Runs build/tools/reg.exe on the fixture's machine, stdin from /dev/null.
Run run_reg(const FixtureMachine& m, std::vector<std::string> args)
{
    std::string program = std::string(TOLVASKERN_BUILD_DIR) + "/tools/reg.exe";
    std::vector<std::string> env_strings;
    // An inherited TOLVASKERN_MACHINE is left out so that the fixture's assignment, added below,
    // is the only one the child sees. With two entries of one name, it would depend on the reader
    // which of them counts.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TOLVASKERN_MACHINE=")) env_strings.emplace_back(*e);
    env_strings.push_back(m.env_assignment());
    std::vector<char*> envp;
    // The pointers are taken only once env_strings is complete. A later push_back could move the
    // strings and leave envp pointing at freed memory. The same order holds for args and argv.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The program path becomes argv[0], so callers pass only the arguments after it, such as
    // "export" and the key.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both files are reused by each run on the same fixture and truncated when the child starts,
    // so a result holds the output of the latest run only.
    std::string out_path = m.root() + "/reg.out", err_path = m.root() + "/reg.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Run run;
    // posix_spawn returns an error number, not -1, so 0 is the one value that means a child exists
    // to wait for.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // The child has to end before its files are read, or out and err could be cut short.
        waitpid(pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

// Opens the same store file that the child works on, to prepare or inspect it from the test
// process. The token is fixed here and does not follow the fixture's elevated() setting, so a test
// can write to HKLM while testing an unelevated tool.
std::shared_ptr<RegistryStore> open_store(const FixtureMachine& m)
{
    return RegistryStore::open(m.registry_path(), Token{"S-1-5-21-1000-2000-3000-1001", true, false}).value();
}

//! Every key below `key` with its values, as text lines, for comparing two trees.
void describe(const RegKey& key, const std::string& name, std::vector<std::string>& out)
{
    // The name comes from the caller and not from the key, so two trees described under the same
    // name can be compared line by line. A key stands before its values, and those before its
    // subkeys, so a key without values still leaves a line.
    out.push_back("[" + name + "]");
    auto values = key.enum_values().value();
    // The formatted line carries the type as well as the data, so equal bytes stored under another
    // type count as a difference.
    for (const auto& v : values) out.push_back(format_reg_value(v));
    auto subkeys = key.enum_subkeys().value();
    for (const auto& sub : subkeys)
        describe(key.open(sub, access::kKeyRead).value(), name + "\\" + sub, out);
}

TEST(RegTool, ExportImportedIntoAFreshStoreGivesBackTheSameTree)
{
    FixtureMachine source;
    source.elevated(false);
    source.install();
    {
        // The store and the key are both released at the end of this block, before reg.exe opens
        // the same file.
        auto store = open_store(source);
        auto app = store->create_key(Hive::CurrentUser, "Software\\Vendor\\App", access::kKeyAllAccess).value();
        // The empty name is the key's default value, which .reg text writes as @. The non-ASCII
        // data also has to survive the UTF-16 file.
        ASSERT_TRUE(app.set_string("", "默认"));
        ASSERT_TRUE(app.set_string("Quote \"and\" \\slash", "C:\\Program Files\\\"x\""));
        ASSERT_TRUE(app.set_string("Empty", ""));
        ASSERT_TRUE(app.set_string("Lines", "one\r\ntwo"));  // cannot stand on one quoted line
        ASSERT_TRUE(app.set_string("Expand", "%SystemRoot%\\x", ValueType::ExpandSz));
        // The empty string in the middle puts two NULs in a row before "b", which a reader
        // stopping at the first double NUL would take for the end of the list.
        ASSERT_TRUE(app.set_multi_string("Multi", {"a", "", "b"}));
        ASSERT_TRUE(app.set_dword("Dword", 0xDEADBEEF));
        ASSERT_TRUE(app.set_qword("Qword", 0x1122334455667788));
        ASSERT_TRUE(app.set_value("BigEndian", ValueType::DwordBigEndian, {0, 0, 1, 2}));
        // One byte is too short for the dword: form, which stands for four. The export has to keep
        // the type and the single byte, not pad it.
        ASSERT_TRUE(app.set_value("ShortDword", ValueType::Dword, {7}));
        ASSERT_TRUE(app.set_value("None", ValueType::None, {}));
        std::vector<std::uint8_t> blob(100);
        // Multiplying by 7 and keeping the low byte gives 100 different values, so lost or swapped
        // bytes show up. At this length the hex data also has to wrap over several lines.
        for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(app.set_value("Blob", ValueType::Binary, blob));
        // One call creates two keys: Sub, which has no values of its own, and Deeper below it.
        ASSERT_TRUE(app.create("Sub\\Deeper", access::kKeyAllAccess)->set_dword("x", 1));
        ASSERT_TRUE(app.create("Ünïcode", access::kKeyRead));
    }
    const std::string file = "C:\\Users\\tester\\AppData\\Local\\Temp\\backup.reg";
    auto exported = run_reg(source, {"export", "HKCU\\Software\\Vendor", file, "/y"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.out, "The operation completed successfully.\r\n");

    auto bytes = source.read_file(file).value();
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // 80 bytes are the two-byte mark and 39 UTF-16 units: the 36 characters of the header, its CR
    // LF and the CR of the empty line.
    EXPECT_EQ(bytes.substr(0, 80), encode_reg_bytes("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Vendor]\r\n").substr(0, 80));

    FixtureMachine target;
    target.install();
    // The backup lies in the source machine's file tree, so the import gets its host path; the
    // same Windows path on the target would lead elsewhere.
    auto imported = run_reg(target, {"import", source.host(file)});
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    EXPECT_EQ(imported.err, "The operation completed successfully.\r\n");  // reg import reports on stderr

    std::vector<std::string> before, after;
    describe(open_store(source)->open_key(Hive::CurrentUser, "Software\\Vendor", access::kKeyRead).value(), "V", before);
    describe(open_store(target)->open_key(Hive::CurrentUser, "Software\\Vendor", access::kKeyRead).value(), "V", after);
    EXPECT_EQ(after, before);
    // Keeps two nearly empty trees from passing as equal. The tree built above gives 18 lines: 5
    // keys and 13 values.
    EXPECT_GT(before.size(), 15u);
}

TEST(RegTool, ThirtyTwoBitViewExportsUnderTheLogicalPath)
{
    FixtureMachine m;
    m.elevated(true);
    m.install();
    ASSERT_TRUE(open_store(m)
                    ->create_key(Hive::LocalMachine, "SOFTWARE\\Vendor", access::kKeyAllAccess | access::kKeyWow64_32Key)
                    ->set_dword("bits", 32));
    auto file = m.root() + "/x.reg";
    // The key was created in the 32-bit view only, so an export of the default view does not find
    // it. The next export has no /y and no one to answer a question, so it also relies on this
    // failure leaving no file behind.
    EXPECT_EQ(run_reg(m, {"export", "HKLM\\SOFTWARE\\Vendor", file}).exit_code, 1);
    ASSERT_EQ(run_reg(m, {"export", "HKLM\\SOFTWARE\\Vendor", file, "/reg:32"}).exit_code, 0);
    auto text = decode_reg_bytes(slurp(file)).value();
    // The path is the one the caller named, with no trace of the 32-bit view, so an import needs
    // the same switch to reach the same place. The value 32 is 20 in hex.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"bits\"=dword:00000020\r\n"), std::string::npos)
        << text;
}

TEST(RegTool, FailuresExitWithOneAndTheToolsMessage)
{
    FixtureMachine m;
    m.elevated(false);
    m.install();
    auto existing = m.root() + "/exists.reg";
    std::ofstream(existing) << "keep";
    auto hklm_file = m.root() + "/hklm.reg";
    std::ofstream(hklm_file, std::ios::binary)
        << encode_reg_bytes("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"v\"=dword:1\r\n");
    auto broken_file = m.root() + "/broken.reg";
    std::ofstream(broken_file) << "REGEDIT3\r\n";
    // The key has to exist, so that the cases naming it fail for their syntax and the overwrite
    // case gets as far as its question.
    ASSERT_TRUE(open_store(m)->create_key(Hive::CurrentUser, "Software\\Here", access::kKeyRead));

    struct Case { std::vector<std::string> args; std::string_view err; };
    const Case cases[] = {
        {{"export", "HKCU\\Software\\Missing", m.root() + "/a.reg", "/y"},
         "ERROR: The system was unable to find the specified registry key or value.\r\n"},
        {{"export", "HKXX\\Software", m.root() + "/a.reg"}, "ERROR: Invalid key name.\r\nType \"REG EXPORT /?\" for usage.\r\n"},
        {{"export", "HKCU\\Software\\Here"}, "ERROR: Invalid syntax.\r\nType \"REG EXPORT /?\" for usage.\r\n"},
        {{"export", "HKCU\\Software\\Here", m.root() + "/a.reg", "/q"}, "ERROR: Invalid syntax.\r\nType \"REG EXPORT /?\" for usage.\r\n"},
        {{"import", m.root() + "/none.reg"}, "ERROR: Error opening the file. There may be a disk or file system error.\r\n"},
        {{"import", hklm_file}, "ERROR: Error accessing the registry.\r\n"},  // not elevated
        {{"import", broken_file}, "ERROR: Error accessing the registry.\r\n"},
        {{"query", "HKCU"}, "ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n"},
    };
    for (const auto& c : cases) {
        // Reading args[1] relies on each case having at least two arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto run = run_reg(m, c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.err);
    }
    // An existing file is kept when the overwrite question gets no yes.
    EXPECT_EQ(run_reg(m, {"export", "HKCU\\Software\\Here", existing}).exit_code, 1);
    // Standard input is /dev/null, so the question meets the end of input, which must count as a
    // no.
    EXPECT_EQ(slurp(existing), "keep");
}

TEST(RegTool, AnUnreadableStoreGivesTheToolsLineOnly)
{
    // The caller puts the tool's standard error into a sentence the user reads: no log record
    // (time, target, source path) may come before the tool's own line.
    FixtureMachine m;
    m.install();
    // Written after install(), so the tool finds a file with content that is not a store. The
    // failure then comes from opening the store and not from a missing key.
    std::ofstream(m.registry_path(), std::ios::binary) << std::string(8192, 'x');
    auto run = run_reg(m, {"export", "HKCU\\Software", m.root() + "/a.reg", "/y"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ERROR: Error accessing the registry.\r\n");
}

TEST(RegFileText, FormatsValuesAsRegeditWritesThem)
{
    struct Case { RegValue value; std::string_view line; };
    // Thirty bytes are enough to force one wrap. The name and hex: take 8 columns and 23 bytes
    // with their commas take 69, which makes 77 before the backslash; the other 7 bytes go on the
    // next line.
    std::vector<std::uint8_t> long_blob(30, 0xAB);
    // Dword data is stored low byte first but written as a number, so 0A 00 00 00 becomes
    // 0000000a. The hex forms list the bytes as stored, including the two zero bytes that end a
    // string.
    const Case cases[] = {
        {{"", ValueType::Sz, encode_sz("a\"b\\c")}, "@=\"a\\\"b\\\\c\""},
        {{"n", ValueType::Dword, {0x0A, 0, 0, 0}}, "\"n\"=dword:0000000a"},
        {{"n", ValueType::ExpandSz, encode_sz("%A%")}, "\"n\"=hex(2):25,00,41,00,25,00,00,00"},
        {{"n", ValueType::MultiSz, encode_multi_sz({"x"})}, "\"n\"=hex(7):78,00,00,00,00,00"},
        {{"n", ValueType::Qword, {1, 0, 0, 0, 0, 0, 0, 0}}, "\"n\"=hex(b):01,00,00,00,00,00,00,00"},
        {{"n", ValueType::Sz, encode_sz("a\nb")}, "\"n\"=hex(1):61,00,0a,00,62,00,00,00"},
        {{"n", ValueType::Binary, {}}, "\"n\"=hex:"},
        // 77 columns at most per line, continued with a backslash and a two-space indent.
        {{"n", ValueType::Binary, long_blob},
         "\"n\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\r\n"
         "  ab,ab,ab,ab,ab,ab,ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(format_reg_value(c.value), c.line);
        // And what is written reads back the same.
        auto parsed = parse_reg_text(std::string(kRegFileHeader) + "\r\n[HKCU\\K]\r\n" + std::string(c.line) + "\r\n");
        ASSERT_TRUE(parsed) << parsed.error();
        // Exactly one value shows that a wrapped hex line was joined again and not read as a
        // second entry.
        ASSERT_EQ(parsed->at(0).values.size(), 1u);
        EXPECT_EQ(parsed->at(0).values[0].type, c.value.type);
        EXPECT_EQ(parsed->at(0).values[0].data, c.value.data);
    }
}

TEST(RegFileText, RefusesTextItCannotReadWholly)
{
    const std::string h = std::string(kRegFileHeader) + "\r\n";
    struct Case { std::string text; std::string_view error; };
    // Each text breaks one rule, and the message must name the line it is on. For example,
    // dword:123456789 has nine hex digits, one more than 32 bits can hold.
    const Case cases[] = {
        {"REGEDIT4\r\n", "line 1: not a registry file header"},
        {h + "\"v\"=dword:1\r\n", "line 2: value outside any key"},
        {h + "[HKCU\\K\r\n", "line 2: section header without ']'"},
        {h + "[HKCU\\K]\r\n\"v\"=hex:01,\\\r\n", "line 3: hex data ends inside a continued line"},
        {h + "[HKCU\\K]\r\n\"v\"=dword:123456789\r\n", "line 3: bad dword value"},
        {h + "[HKCU\\K]\r\n\"v\"=hex(zz):00\r\n", "line 3: bad hex value type"},
        {h + "[HKCU\\K]\r\nv=1\r\n", "line 3: value name without its closing quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_reg_text(c.text);
        // Stops the test here if the text was accepted, because error() may only be read from a
        // failed result.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
    // After the two-byte mark a single byte is left, which is half a UTF-16 unit.
    EXPECT_FALSE(decode_reg_bytes("\xFF\xFE\x41"));  // odd UTF-16 length
    // The three bytes EF BB BF mark UTF-8 and must not end up in the text, where they would stand
    // before the header.
    EXPECT_EQ(decode_reg_bytes("\xEF\xBB\xBFWindows").value(), "Windows");
}

// Windows' reg.exe ends a line at CR LF, at LF and at a CR alone; a reader that split at LF only
// took "[A]<CR>[B]" for one key named "A]<CR>[B".
TEST(RegFileText, EndsLinesWhereWindowsRegExeEndsThem)
{
    const std::string h = std::string(kRegFileHeader) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> keys;  //!< each section's key, "-" first for a deletion
    };
    const Case cases[] = {
        {"CR LF", h + "[HKCU\\A]\r\n[HKCU\\B]\r\n", {"HKCU\\A", "HKCU\\B"}},
        {"LF", h + "[HKCU\\A]\n[HKCU\\B]\n", {"HKCU\\A", "HKCU\\B"}},
        {"a CR alone", h + "[HKCU\\A\\x]\r[HKLM\\Run]\r\n", {"HKCU\\A\\x", "HKLM\\Run"}},
        {"a CR alone before a deletion", h + "[HKCU\\A\\x]\r[-HKLM\\Victim]\r\n", {"HKCU\\A\\x", "-HKLM\\Victim"}},
        {"CRs before LF are empty lines", "Windows Registry Editor Version 5.00\r\r\n[HKCU\\A]\r\r\r\n", {"HKCU\\A"}},
        {"a CR at the end", h + "[HKCU\\A]\r", {"HKCU\\A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_reg_text(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        std::vector<std::string> keys;
        // The minus is put back in front of the key, so a deletion that was read as a plain
        // section, or the other way round, fails the comparison.
        for (const auto& section : *parsed) keys.push_back((section.remove ? "-" : "") + section.key);
        EXPECT_EQ(keys, c.keys);
    }
    // A value joined to its section by a CR alone goes to the key after it.
    auto parsed = parse_reg_text(h + "[HKCU\\A\\x]\r[HKLM\\Run]\r\"P\"=\"C:\\\\evil.exe\"\r\n");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(parsed->at(1).values.at(0).name, "P");
    // Errors count lines as they are ended.
    EXPECT_EQ(parse_reg_text(h + "[HKCU\\A]\r\"v\"=dword:x\r\n").error(), "line 4: bad dword value");
}

TEST(RegFileText, FindsWhatTwoReadersMayReadDifferently)
{
    using Kind = RegTextHazard::Kind;
    const std::string h = std::string(kRegFileHeader) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::string text;
        RegComments comments;
        // The kind of the first hazard and its line, counted from 1, or nothing when the text has
        // a single reading.
        std::optional<std::pair<Kind, std::size_t>> hazard;
    };
    // A CR counts as lone when text follows it before the next LF; in front of an LF or at the end
    // of the text it only adds empty lines. The line reported is the one the CR ends: with the
    // header and the empty line as 1 and 2, the second section is on 4. Comments are reported only
    // when refused, while a CR or a NUL is reported in either mode.
    const Case cases[] = {
        {"as reg.exe writes it", h + "[HKCU\\A]\r\n@=\"x\"\r\n\r\n", RegComments::Refused, std::nullopt},
        {"LF ends only", h + "[HKCU\\A]\n@=\"x\"\n", RegComments::Refused, std::nullopt},
        {"CRs before LF", "Windows Registry Editor Version 5.00\r\r\n[HKCU\\A]\r\n", RegComments::Refused, std::nullopt},
        {"a CR at the end", h + "[HKCU\\A]\r", RegComments::Refused, std::nullopt},
        {"a CR joining two sections", h + "[HKCU\\A]\r\n[HKCU\\A\\x]\r[HKLM\\Run]\r\n", RegComments::Refused,
         std::pair{Kind::LoneCarriageReturn, std::size_t{4}}},
        {"a CR before CRs and text", h + "[HKCU\\A]\r\r[HKLM\\Run]\r\n", RegComments::Allowed,
         std::pair{Kind::LoneCarriageReturn, std::size_t{3}}},
        {"a CR inside a string", h + "[HKCU\\A]\r\n@=\"a\rb\"\r\n", RegComments::Allowed,
         std::pair{Kind::LoneCarriageReturn, std::size_t{4}}},
        {"a NUL", h + "[HKCU\\A]\r\n@=\"x" + std::string(1, '\0') + "\"\r\n", RegComments::Allowed,
         std::pair{Kind::Nul, std::size_t{4}}},
        {"a comment, refused", h + "[HKCU\\A]\r\n  ;[HKLM\\Run]\r\n", RegComments::Refused,
         std::pair{Kind::Comment, std::size_t{4}}},
        {"a comment, allowed", h + "[HKCU\\A]\r\n;[HKLM\\Run]\r\n", RegComments::Allowed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = find_reg_text_hazard(c.text, c.comments);
        // Has to stop the test on a mismatch, because the lines below read c.hazard whenever
        // something was found.
        ASSERT_EQ(found.has_value(), c.hazard.has_value());
        if (!found) continue;
        EXPECT_EQ(found->kind, c.hazard->first);
        EXPECT_EQ(found->line, c.hazard->second);
    }
}

TEST(RegFileText, WritesSectionsInOneFormThatReadsBackTheSame)
{
    // Another writer's spelling: LF ends, blanks around "=", hex wrapped elsewhere, no empty lines.
    const std::string text = std::string(kRegFileHeader) +
                             "\n[HKCU\\A]\n@ = \"d\"\n\"q\\\"n\" = \"a\\\\b\"\n\"gone\"=-\n"
                             "\"bin\"=hex:01,\\\n 02\n\"num\"=dword:0000002A\n[-HKCU\\A\\Old]\n[HKCU\\A\\New]\n";
    auto sections = parse_reg_text(text);
    ASSERT_TRUE(sections) << sections.error();
    const std::string written = format_reg_text(*sections);
    // Spacing, line ends, wrapping and the case of hex digits are made uniform, and an empty line
    // follows each section. The root stays HKCU as it was read, whereas the tool's own export
    // spells it out.
    EXPECT_EQ(written, std::string(kRegFileHeader) +
                           "\r\n\r\n[HKCU\\A]\r\n@=\"d\"\r\n\"q\\\"n\"=\"a\\\\b\"\r\n\"gone\"=-\r\n\"bin\"=hex:01,02\r\n"
                           "\"num\"=dword:0000002a\r\n\r\n[-HKCU\\A\\Old]\r\n\r\n[HKCU\\A\\New]\r\n\r\n");
    // Compares the parsed sections as a whole, so values and deletion marks must survive the
    // rewriting too.
    EXPECT_EQ(parse_reg_text(written), sections);
}

TEST(RegFileText, ImportDeletesKeysAndValuesMarkedWithAMinus)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tolvaskern-regfile-XXXXXX";
    std::string folder = mkdtemp(pattern);
    auto store = RegistryStore::open(folder + "/r.db", Token{"S-1-5-21-1-1-1-1000", false, false}).value();
    ASSERT_TRUE(load_reg_text(*store, std::string(kRegFileHeader) +
                                          "\r\n[HKCU\\Software\\A\\B]\r\n\"keep\"=\"1\"\r\n\"drop\"=\"2\"\r\n"
                                          "[HKCU\\Software\\C\\D]\r\n"));
    // The second text removes one value, then a key together with its subkey D, then a key that
    // was never there. The load must still succeed, so deleting something absent is not an error.
    ASSERT_TRUE(load_reg_text(*store, std::string(kRegFileHeader) +
                                          "\r\n[HKCU\\Software\\A\\B]\r\n\"drop\"=-\r\n[-HKCU\\Software\\C]\r\n"
                                          "[-HKCU\\Software\\Never\\There]\r\n"));
    auto b = store->open_key(Hive::CurrentUser, "Software\\A\\B", access::kKeyRead).value();
    // Only "keep" is left: a section that names an existing key changes the values it lists and
    // leaves the others alone.
    EXPECT_EQ(b.enum_values()->size(), 1u);
    EXPECT_EQ(store->open_key(Hive::CurrentUser, "Software\\C", access::kKeyRead).error(), win32::kFileNotFound);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tolvaskern::platform
