/*
 * Checks that a path's text alone decides its cleanup category, or no category when the file is
 * not to be cleaned. Tables of paths and expected answers go through expect_cases, which passes
 * each path to classify_junk_path together with one shared scratch string. The tables pin down
 * precedence: an old installation or a shader cache wins over a protected folder, while a
 * protected folder wins over the general cache and temp folder names. Later tests look at the
 * scratch string itself, which stays untouched for a path without an anchor and otherwise grows to
 * the length of the path.
 */
#include "scanner/junk/deep_junk_classifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tolvaskern::scanner;
using enum CleanupCategory;

namespace {

// One table row. The path is borrowed, which is enough because the rows are built from string
// literals, and std::nullopt means the classifier must leave the file alone.
struct Case {
    const char* path;
    std::optional<CleanupCategory> expected;
};

void expect_cases(std::initializer_list<Case> cases)
{
    // Shared by all rows on purpose: a long path followed by a shorter one would give a wrong
    // answer if old bytes in the buffer were still read.
    std::string scratch;
    for (const auto& c : cases) {
        // Every row fails at the same source line, so the trace is what tells which path was
        // wrong.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classify_junk_path(c.path, scratch), c.expected);
    }
}

}  // namespace

TEST(ClassifyJunkPath, FoldsSeparatorsAndAsciiCase)
{
    expect_cases({
        {"C:\\Users\\Bob\\AppData\\Local\\Temp\\setup.log", WindowsTemp},
        {"C:/Users/Bob/AppData/Local/Temp/setup.log", WindowsTemp},
        {"C:\\USERS\\BOB\\APPDATA\\LOCAL\\TEMP\\SETUP.LOG", WindowsTemp},
        {"c:\\windows\\SystemTemp\\x", WindowsTemp},
    });
}

TEST(ClassifyJunkPath, ClaimsCachesInsideProtectedPlacesBeforeTheExclusion)
{
    // Pairs of neighbouring rows show the order of the rules. Temp under System32 is refused
    // although Temp elsewhere is claimed, yet D3D_Cache under System32 is accepted because its
    // rule runs first. Likewise Defender's detection history is claimed while its definition
    // updates are not.
    expect_cases({
        // Excluded by "\windows\system32\", but its shader cache is claimed first.
        {"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\Temp\\x.tmp", std::nullopt},
        {"C:\\Windows\\System32\\D3D_Cache\\x.bin", ShaderCache},
        {"C:\\ProgramData\\Microsoft\\Windows Defender\\Scans\\History\\Service\\DetectionHistory\\x",
         WindowsDefenderCache},
        {"C:\\ProgramData\\Microsoft\\Windows Defender\\Definition Updates\\x", std::nullopt},
        // An old installation is claimed whole, system folders included, on any drive.
        {"D:\\Windows.old\\Windows\\System32\\drivers\\x.sys", OldWindowsInstallation},
        {"C:\\$WINDOWS.~BT\\Sources\\x", OldWindowsInstallation},
        {"C:\\$Recycle.Bin\\S-1-5-21-1\\$R1.txt", std::nullopt},
        {"C:\\Program Files\\App\\Cache\\x", std::nullopt},
        {"C:\\Users\\Default\\AppData\\Local\\Temp\\x", std::nullopt},
    });
}

TEST(ClassifyJunkPath, BrowserAndApplicationCaches)
{
    expect_cases({
        {"C:\\Users\\Bob\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\f_000001",
         BrowserCache},
        {"C:\\Users\\Bob\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Local Storage\\leveldb\\1.log",
         std::nullopt},
        {"C:\\Users\\Bob\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\x.htm", BrowserCache},
        {"C:\\Users\\Bob\\AppData\\Roaming\\Code\\Cache\\data_1", AppCache},
        // The last component is never compared: a file named cache is not a cache folder.
        {"C:\\Users\\Bob\\AppData\\Roaming\\Code\\cache", std::nullopt},
        {"C:\\Users\\Bob\\AppData\\Local\\Packages\\App\\AC\\Temp\\x", std::nullopt},
        {"C:\\Users\\Bob\\AppData\\Local\\app\\Cache\\", AppCache},
        {"D:\\Steam\\steamapps\\shadercache\\123\\x.bin", ThirdPartyAppCache},
        {"C:\\Program Files (x86)\\Steam\\appcache\\x", std::nullopt},
        // The generic AppData rule comes before the third-party one.
        {"C:\\Users\\Bob\\AppData\\Roaming\\discord\\Cache\\Cache_Data\\x", AppCache},
        {"C:\\Users\\Bob\\AppData\\Local\\CrashDumps\\app.exe.1.dmp", AppCache},
        {"C:\\Users\\Bob\\AppData\\Local\\Microsoft\\Windows\\WebCache\\WebCacheV01.dat", AppCache},
    });
}

TEST(ClassifyJunkPath, WindowsFoldersAndFileRules)
{
    const std::string explorer = "C:\\Users\\Bob\\AppData\\Local\\Microsoft\\Windows\\Explorer\\";
    std::string scratch;
    // The folder alone does not qualify: three cache file names are accepted, and the .etl file
    // beside them is refused.
    EXPECT_EQ(classify_junk_path(explorer + "thumbcache_256.db", scratch), ThumbnailCache);
    EXPECT_EQ(classify_junk_path(explorer + "iconcache_idx.db", scratch), ThumbnailCache);
    EXPECT_EQ(classify_junk_path(explorer + "IconCache.db", scratch), ThumbnailCache);
    EXPECT_EQ(classify_junk_path(explorer + "ExplorerStartupLog.etl", scratch), std::nullopt);
    // The log rows depend on the extension, compared without regard to case: .log and .EVTX pass
    // and .txt does not. A file named just ".log" counts as having no extension, and the CBS
    // folder is excluded even for .log files. Panther is different, since a .txt file there is
    // still a log.
    expect_cases({
        {"C:\\Windows\\Logs\\DISM\\dism.log", LogFiles},
        {"C:\\Windows\\Logs\\x.EVTX", LogFiles},
        {"C:\\Windows\\Logs\\CBS\\CBS.log", std::nullopt},
        {"C:\\Windows\\Logs\\x.txt", std::nullopt},
        {"C:\\Windows\\Logs\\.log", std::nullopt},
        {"C:\\Windows\\Panther\\setupact.txt", LogFiles},
        {"C:\\Windows\\MEMORY.DMP", MemoryDump},
        {"C:\\Windows\\LiveKernelReports\\WATCHDOG\\x.dmp", MemoryDump},
        {"C:\\Windows\\Minidump\\Mini-01.dmp", WindowsErrorReports},
        {"C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue\\x.wer", WindowsErrorReports},
        {"C:\\Windows\\Prefetch\\APP.EXE-1234.pf", SystemCache},
        {"C:\\ProgramData\\NVIDIA Corporation\\NV_Cache\\x.bin", SystemCache},
        {"C:\\Windows\\SoftwareDistribution\\Download\\abc\\x.cab", WindowsUpdate},
        {"C:\\Windows\\SoftwareDistribution\\DeliveryOptimization\\x", DeliveryOptimization},
        {"C:\\Windows\\Installer\\$PatchCache$\\Managed\\x.msp", InstallerTemp},
        {"C:\\Users\\Bob\\AppData\\Local\\Downloaded Installations\\x.msi", InstallerTemp},
        {"C:\\Windows\\ServiceProfiles\\LocalService\\AppData\\Local\\FontCache\\FontCache-System.dat", FontCache},
        {"C:\\Users\\Bob\\AppData\\Local\\Microsoft\\Windows\\Clipboard\\x.dat", ClipboardCache},
        {"C:\\Windows\\notepad.exe", std::nullopt},
    });
}

TEST(ClassifyJunkPath, LeavesTheScratchBufferAloneWithoutAnAnchor)
{
    // A marker value, so that any write to the buffer shows up in the comparisons below.
    std::string scratch = "untouched";
    EXPECT_EQ(classify_junk_path("C:\\Data\\report.docx", scratch), std::nullopt);
    EXPECT_EQ(scratch, "untouched");
    // An anchor at the very end (no byte after its closing backslash is needed by the test).
    EXPECT_EQ(classify_junk_path("C:\\appdata", scratch), std::nullopt);
    EXPECT_EQ(scratch, "untouched");
    // An empty path is valid input and simply has no category.
    EXPECT_EQ(classify_junk_path("", scratch), std::nullopt);
}

TEST(ClassifyJunkPath, GrowsTheScratchBufferForLongPaths)
{
    // Starts at 15 bytes and gains 7 per step, so the loop stops after 284 steps at 2003 bytes;
    // the file name brings it to 2009, well past the 512 bytes reserved below.
    std::string path = "C:\\Windows\\Temp";
    while (path.size() < 2000) path += "\\deeper";
    path += "\\x.tmp";
    std::string scratch;
    scratch.reserve(512);
    EXPECT_EQ(classify_junk_path(path, scratch), WindowsTemp);
    // Equal lengths show that folding replaces bytes one for one, so positions in the folded text
    // are also positions in the path.
    EXPECT_EQ(scratch.size(), path.size());
}

TEST(ClassifyJunkPath, NeverYieldsTheRecycleBin)
{
    std::string scratch;
    // The second path also contains a temp folder below the bin. The check rules out one answer,
    // RecycleBin, and does not fix what the answer is instead.
    for (const char* path : {"C:\\$Recycle.Bin\\S-1\\$IABC.txt", "D:\\$RECYCLE.BIN\\x\\AppData\\Local\\Temp\\a"})
        EXPECT_NE(classify_junk_path(path, scratch), RecycleBin) << path;
}
