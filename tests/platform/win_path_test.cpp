/*
 * Pins how Windows path text is split, joined, compared and resolved, and which server and share
 * names lead back to this machine. The paths are handled as plain strings, so none of the files,
 * servers or shares named here has to exist. Most tests walk a local table of inputs and expected
 * results, and SCOPED_TRACE puts the current input into a failure message so that the row can be
 * found. The tests share no state and can run in any order; the machine's own name is passed in as
 * an argument where it matters.
 */
#include "platform/win_path.h"

#include "platform/drive_map.h"

#include <gtest/gtest.h>

using namespace tolvaskern::platform;

// The prefix decides how the rest is read. Ordinary paths take both separators, fold repeated ones
// and drop "." components, while a verbatim path splits at backslashes only.
TEST(WinPath, ParsesEachPrefixForm)
{
    struct Case {
        std::string_view text;
        PathPrefix prefix;
        std::optional<char> drive;
        bool rooted;
        std::vector<std::string> components;
    };
    // "C:rel\x" has a drive but no root, so it is relative to that drive's current folder. ".."
    // stays a component, since parsing does not resolve it. Server, share and volume names belong
    // to the prefix and do not appear among the components, and a bare device such as "\\.\E:"
    // counts as rooted.
    const Case cases[] = {
        {"C:\\Users\\u", PathPrefix::Disk, 'C', true, {"Users", "u"}},
        {"c:/Users//u/", PathPrefix::Disk, 'C', true, {"Users", "u"}},
        {"C:rel\\x", PathPrefix::Disk, 'C', false, {"rel", "x"}},
        {"\\Windows\\.\\x", PathPrefix::None, std::nullopt, true, {"Windows", "x"}},
        {"a\\..\\b", PathPrefix::None, std::nullopt, false, {"a", "..", "b"}},
        {"\\\\?\\D:\\a/b", PathPrefix::VerbatimDisk, 'D', true, {"a/b"}},  // "/" is a name character here
        {"\\\\?\\UNC\\srv\\share\\x", PathPrefix::VerbatimUnc, std::nullopt, true, {"x"}},
        {"\\\\?\\Volume{1}\\x", PathPrefix::Verbatim, std::nullopt, true, {"x"}},
        {"\\\\.\\E:", PathPrefix::Device, 'E', true, {}},
        {"//server/share/dir", PathPrefix::Unc, std::nullopt, true, {"dir"}},
        {"", PathPrefix::None, std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_path(c.text);
        EXPECT_EQ(parsed.prefix, c.prefix);
        EXPECT_EQ(parsed.drive, c.drive);
        EXPECT_EQ(parsed.has_root, c.rooted);
        EXPECT_EQ(parsed.components, c.components);
    }
    // The table has no column for server and share, so they are checked here, for the plain and
    // the verbatim UNC form.
    auto unc = parse_path("\\\\server\\share\\dir");
    EXPECT_EQ(unc.server, "server");
    EXPECT_EQ(unc.share, "share");
    EXPECT_EQ(parse_path("\\\\?\\UNC\\srv\\share\\x").server, "srv");
}

// "C:x" depends on the current folder of drive C and "\x" on the current drive, so neither is
// absolute although each has one half of what is needed.
TEST(WinPath, AbsoluteOnlyWithDriveAndRootOrServer)
{
    EXPECT_TRUE(is_absolute_path("C:\\"));
    EXPECT_TRUE(is_absolute_path("\\\\server\\share"));
    EXPECT_TRUE(is_absolute_path("\\\\?\\C:\\x"));
    EXPECT_FALSE(is_absolute_path("C:x"));
    EXPECT_FALSE(is_absolute_path("\\x"));
    EXPECT_FALSE(is_absolute_path("x"));
}

// A missing parent and an empty one differ: "C:\" has nothing above it and gives nullopt, while
// "rel" has an empty parent because it is a single relative component.
TEST(WinPath, ParentFileNameStemAndExtension)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> parent;
        std::string name, stem, extension;
    };
    // A trailing separator is ignored, so "C:\a\" has the name "a" and the parent "C:\". The
    // extension starts at the last dot, which splits "f.tar.gz" into "f.tar" and "gz", but a
    // leading dot as in ".bashrc" belongs to the stem. A final ".." is not a file name.
    const Case cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt", "b", "txt"},
        {"C:\\a\\", "C:\\", "a", "a", ""},
        {"C:\\a", "C:\\", "a", "a", ""},
        {"C:\\", std::nullopt, "", "", ""},
        {"C:", std::nullopt, "", "", ""},
        {"\\\\srv\\share\\f.tar.gz", "\\\\srv\\share\\", "f.tar.gz", "f.tar", "gz"},
        {"\\\\srv\\share", std::nullopt, "", "", ""},
        {"C:\\x\\.bashrc", "C:\\x", ".bashrc", ".bashrc", ""},
        {"C:\\x\\name.", "C:\\x", "name.", "name", ""},
        {"C:/a//b", "C:/a", "b", "b", ""},
        {"rel", "", "rel", "rel", ""},
        {"C:\\a\\..", "C:\\a", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(path_parent(c.text), c.parent);
        EXPECT_EQ(path_file_name(c.text), c.name);
        EXPECT_EQ(path_file_stem(c.text), c.stem);
        EXPECT_EQ(path_extension(c.text), c.extension);
    }
}

TEST(WinPath, JoinFollowsWindowsReplacementRules)
{
    struct Case {
        std::string_view base, child, joined;
    };
    // A child with its own drive or server replaces the base entirely; one with only a root keeps
    // the base's drive or share, so "C:\a" and "\x" give "C:\x". "C:" and "b" join without a
    // separator, because "C:\b" would turn a drive-relative path into an absolute one. An empty
    // child adds nothing, not even a separator.
    const Case cases[] = {
        {"C:\\a", "b", "C:\\a\\b"},
        {"C:\\a\\", "b\\c", "C:\\a\\b\\c"},
        {"C:", "b", "C:b"},
        {"C:\\a", "\\x", "C:\\x"},
        {"\\\\srv\\share\\a", "\\x", "\\\\srv\\share\\x"},
        {"C:\\a", "D:\\x", "D:\\x"},
        {"C:\\a", "\\\\srv\\s", "\\\\srv\\s"},
        {"", "b", "b"},
        {"C:\\a", "", "C:\\a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.child));
        EXPECT_EQ(join_path(c.base, c.child), c.joined);
    }
}

// Umlauts and Cyrillic letters take several bytes in UTF-8, so folding only the ASCII letters
// would fail the first two checks.
TEST(WinPath, CaseInsensitiveComparisonCoversNonAscii)
{
    EXPECT_TRUE(equals_ignore_case("ÄÖÜ", "äöü"));
    EXPECT_TRUE(equals_ignore_case("Привет", "пРИВЕТ"));
    EXPECT_FALSE(equals_ignore_case("a", "b"));
}

TEST(WinPath, CompareKeysIgnoreCaseSeparatorsAndVerbatimForm)
{
    // Keys are for comparison: paths that differ only in case, separator style, a trailing
    // separator or the verbatim prefix share one key.
    EXPECT_EQ(path_compare_key("c:/Temp/X.tmp/"), path_compare_key("C:\\TEMP\\x.TMP"));
    EXPECT_EQ(path_compare_key("\\\\?\\C:\\Temp"), path_compare_key("C:\\temp"));
    EXPECT_NE(path_compare_key("C:\\Temp"), path_compare_key("D:\\Temp"));
    EXPECT_TRUE(path_starts_with("C:\\Windows\\System32", "c:\\windows"));
    // The prefix here already ends in a separator, which must not make the match ask for a second
    // one.
    EXPECT_TRUE(path_starts_with("C:\\Windows", "C:\\"));
    // A prefix has to end at a component boundary; a plain text comparison would take WindowsApps
    // for a folder inside Windows.
    EXPECT_FALSE(path_starts_with("C:\\WindowsApps", "C:\\Windows"));
}

TEST(WinPath, BackslashesLeaveVerbatimPathsAlone)
{
    EXPECT_EQ(to_backslashes("C:/a/b"), "C:\\a\\b");
    // A slash in a verbatim path is part of a name, so converting it would point to a different
    // file.
    EXPECT_EQ(to_backslashes("\\\\?\\C:\\a/b"), "\\\\?\\C:\\a/b");
}

// The segments are resolved on the text alone, without asking the file system. Separators come out
// as backslashes and a trailing one is dropped unless it belongs to the root.
TEST(WinPath, ResolvesDotSegmentsAsText)
{
    struct Case {
        std::string_view text;
        std::string_view resolved;
    };
    // In "a\..\..\b" the first ".." cancels "a" and the second has nothing left to cancel, so it
    // stays and gives "..\b". Under a root such a segment is dropped instead, and a verbatim
    // prefix is kept while its segments are resolved.
    const Case cases[] = {
        {"C:\\Users\\..\\Windows\\System32\\drivers", "C:\\Windows\\System32\\drivers"},
        {"C:\\a\\.\\b\\..\\c\\", "C:\\a\\c"},
        {"C:\\..\\..\\Windows", "C:\\Windows"},  // never above the root
        {"D:/data/../", "D:\\"},
        {"\\\\?\\C:\\Temp\\..\\Windows", "\\\\?\\C:\\Windows"},
        {"a\\..\\..\\b", "..\\b"},  // a relative path keeps what it cannot resolve
        {"C:\\plain", "C:\\plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(resolve_dot_segments(c.text), c.resolved);
    }
}

// A drive of this machine reached through its administrative share is that drive; every other
// share is left as it is.
TEST(WinPath, AdministrativeSharesOfThisMachineHaveTheirDriveForm)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> drive_form;
    };
    // The share must be exactly one letter and "$", and a bare share becomes the root of its
    // drive. The machine name matches in any case and with a domain suffix, but not as the mere
    // start of a longer name such as "testpc2". Paths that are not UNC give nullopt even when they
    // already name a drive.
    const Case cases[] = {
        {"\\\\localhost\\C$\\Users\\u\\Documents", "C:\\Users\\u\\Documents"},
        {"//LOCALHOST/c$/Users", "C:\\Users"},
        {"\\\\localhost.\\C$", "C:\\"},
        {"\\\\?\\UNC\\localhost\\C$\\Users\\u", "C:\\Users\\u"},
        {"\\\\.\\UNC\\127.0.0.1\\D$\\x", "D:\\x"},
        {"\\\\127.8.9.10\\C$\\x", "C:\\x"},
        {"\\\\0--1.ipv6-literal.net\\C$\\x", "C:\\x"},
        {"\\\\0-0-0-0-0-0-0-1.ipv6-literal.net\\C$\\x", "C:\\x"},
        {"\\\\TestPC\\C$\\x", "C:\\x"},
        {"\\\\testpc.corp.example\\E$", "E:\\"},
        {"\\\\fileserver\\C$\\x", std::nullopt},
        {"\\\\testpc2\\C$\\x", std::nullopt},
        {"\\\\128.0.0.1\\C$\\x", std::nullopt},
        {"\\\\127.0.0.256\\C$\\x", std::nullopt},
        {"\\\\0--2.ipv6-literal.net\\C$\\x", std::nullopt},
        {"\\\\localhost\\Users\\u", std::nullopt},
        {"\\\\localhost\\CD$\\x", std::nullopt},
        {"\\\\localhost\\ADMIN$", std::nullopt},
        {"C:\\Users", std::nullopt},
        {"\\\\.\\C:\\Users", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The name is passed in, so the result does not depend on the machine that runs the test.
        EXPECT_EQ(admin_share_drive_path(c.text, "TESTPC"), c.drive_form);
    }
    // Without a known name only the loopback names are this machine.
    EXPECT_EQ(admin_share_drive_path("\\\\localhost\\C$\\x", ""), "C:\\x");
    EXPECT_FALSE(is_this_machine("testpc", ""));
    // Two empty names must not count as equal, or a path without a server would be taken for this
    // machine.
    EXPECT_FALSE(is_this_machine("", ""));
}

// The system's name reading takes an IPv4 address in loose forms (fewer parts, octal, hex, one
// number) and the IPv4 loopback mapped into IPv6: each spelling of the loopback is this machine.
TEST(WinPath, EverySpellingOfTheLoopbackIsThisMachine)
{
    struct Case {
        std::string_view server;
        bool this_machine;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.1", true},           // the last part fills three bytes
        {"127.0.1", true},         // ... or two
        {"127.65535", true},
        {"2130706433", true},      // 127.0.0.1 as one number
        {"2147483647", true},      // 127.255.255.255
        {"0x7f000001", true},
        {"0X7F000001", true},
        {"0x7f.1", true},
        {"0177.0.0.1", true},      // octal
        {"0177.1", true},
        {"017700000001", true},    // octal, one number
        {"127.0.0.1.", true},      // one trailing dot
        {"0--1.ipv6-literal.net", true},
        {"0--ffff-7f00-1.ipv6-literal.net", true},  // ::ffff:127.0.0.1
        {"0--ffff-7f12-3456.ipv6-literal.net", true},
        {"0-0-0-0-0-ffff-7f00-1.ipv6-literal.net", true},
        {"2130706432", true},      // 127.0.0.0
        {"2147483648", false},     // 128.0.0.0
        {"2130706431", false},     // 126.255.255.255
        {"0x80000001", false},
        {"0200.0.0.1", false},     // 128 in octal
        {"0178.0.0.1", false},     // 8 is no octal digit
        {"127.0.0.256", false},
        {"127.16777216", false},   // past three bytes
        {"127.256.1", false},
        {"127.0.0.0.1", false},    // five parts
        {"127..1", false},
        {"0x", false},
        {"4294967296", false},     // past 32 bits
        {"99999999999999999999", false},
        {"0--ffff-8000-1.ipv6-literal.net", false},
        {"0--fffe-7f00-1.ipv6-literal.net", false},
        {"1--ffff-7f00-1.ipv6-literal.net", false},
        {"0--2.ipv6-literal.net", false},
        {"127.example", false},
        {"localhost.localdomain", false},  // a name only the resolver knows: see the share rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(is_this_machine(c.server, "TESTPC"), c.this_machine);
    }
    // The drive form has to use the same name check; otherwise a share reached through a rare
    // spelling would be missed.
    EXPECT_EQ(admin_share_drive_path("\\\\127.1\\C$\\Users\\u\\Documents", "TESTPC"), "C:\\Users\\u\\Documents");
    EXPECT_EQ(admin_share_drive_path("\\\\?\\UNC\\0x7f000001\\c$\\x", "TESTPC"), "C:\\x");
}

TEST(WinPath, AdministrativeSharesAreTheDrivesAndTheSystemFolder)
{
    // Any single letter counts, whether or not such a drive exists, and so does ADMIN$, although
    // that share has no drive form.
    for (std::string_view share : {"C$", "c$", "Z$", "ADMIN$", "admin$", "Admin$"}) {
        SCOPED_TRACE(share);
        EXPECT_TRUE(is_administrative_share(share));
    }
    // The final "$" alone is not enough: IPC$ and print$ are hidden shares too, but they are
    // neither a drive nor the system folder.
    for (std::string_view share : {"C", "CD$", "$", "IPC$", "print$", "share", "ADMIN", "1$", "ADMINS$"}) {
        SCOPED_TRACE(share);
        EXPECT_FALSE(is_administrative_share(share));
    }
}

// The text a tool is handed must lead where it says once Win32 has parsed it.
TEST(WinPath, Win32ReadsAsWrittenOnlyAPlainDrivePath)
{
    // A path passes only if Win32 parsing would leave each character in place. Device names are
    // compared without their extension and the spaces before it, so "aux .log" is refused, while
    // "COM10" and "nul_" are ordinary names. The superscript digit in "LPT\xC2\xB9" counts as a
    // port number. The separator in "C:\" is the root itself and stays, but one after a folder is
    // refused. Verbatim and UNC paths fail because only the plain drive form is accepted.
    const struct {
        std::string_view path;
        bool as_written;
    } cases[] = {
        {"C:\\Users\\tester\\AppData\\Local\\Temp\\tolvaskern_tool_1_ab", true},
        {"C:\\", true},
        {"d:\\.hidden\\a.b\\ x", true},                   // a leading dot or space stays
        {"C:\\Temp\\console\\COM10\\LPT\\nul_", true},    // only whole device names
        {"C:\\Temp\\\xC3\xA9t\xC3\xA9", true},
        {"C:\\TTT.\\tool", false},                         // a final dot is trimmed
        {"C:\\TTS \\tool", false},                         // and a final space
        {"C:\\Temp\\tool.", false},
        {"C:\\Temp\\a. ", false},
        {"C:\\Temp\\...", false},
        {"C:\\Temp\\.\\tool", false},
        {"C:\\Temp\\..\\tool", false},
        {"C:\\CON\\tool", false},                          // a device, in any folder
        {"C:\\Temp\\nul.txt", false},
        {"C:\\Temp\\aux .log", false},
        {"C:\\Temp\\Com1", false},
        {"C:\\Temp\\lpt9.reg", false},
        {"C:\\Temp\\COM0", false},
        {"C:\\Temp\\LPT\xC2\xB9", false},
        {"C:\\Temp\\conout$", false},
        {"C:\\Temp\\prn", false},
        {"C:\\Temp\\", false},                             // separators folded
        {"C:\\Temp\\\\tool", false},
        {"C:/Temp/tool", false},
        {"C:\\Temp/tool", false},
        {"C:\\Temp\\a:stream", false},
        {"C:\\Temp\\a?b", false},
        {"C:\\Temp\\tab\tname", false},
        {"\\\\?\\C:\\TTT.\\tool", false},                  // not the plain form
        {"\\\\?\\C:\\Temp\\tool", false},
        {"\\\\server\\share\\tool", false},
        {"C:Temp\\tool", false},
        {"\\Temp\\tool", false},
        {"Temp\\tool", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(win32_reads_as_written(c.path), c.as_written);
    }
}
