// Keeps the layering true: only src/platform (and the tools) touch host files and processes.
// Everything else in src/ reaches the machine through the platform facilities, so a subsystem
// written against Windows paths can never read a host path by accident.
// It also keeps each subsystem in its own room (below).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Host file-system and process interfaces. A call counts when it is unqualified or qualified by
// "std::" or the global "::"; "platform::rename(" or "x.open(" do not count.
const std::regex kForbidden(
    R"((#include\s*<(filesystem|fstream|dirent\.h|fcntl\.h|unistd\.h|sys/stat\.h|sys/statfs\.h|sys/xattr\.h|spawn\.h|sys/wait\.h)>))"
    R"(|std::filesystem|std::[io]?fstream\b)"
    R"(|(^|[^\w.>:]|std::|[^\w]::)(fopen|freopen|opendir|fdopendir|readdir|stat|lstat|fstatat|statx|statfs|open|openat|creat|unlink|unlinkat|rmdir|mkdir|mkdirat|rename|renameat2?|remove|symlink|readlink|realpath|chmod|chown|truncate|fork|vfork|execl|execlp|execle|execv|execvp|execvpe|posix_spawnp?|popen|system)\s*\()");

// Calls whose form differs between Linux and Windows: ICU (no icu.dll to rely on), oneTBB
// (a DLL only, and broken under UNICODE), libcurl (WinHTTP on Windows), the C library's
// time-zone calls and its errno numbers, and Windows' own headers. Outside the platform layer they live behind the seams
// in support/ (local_time.h, unicode_data.h, parallel.h, the errno table), whose
// implementations sit in the platform layer (platform/linux/, platform/win32/, platform/crt/).
const std::regex kSystemDependent(
    R"(#include\s*<(unicode/|tbb/|oneapi/|curl/|cerrno>|errno\.h>|windows\.h>|winbase\.h>))"
    R"(|\b(icu|tbb|oneapi)::)"
    R"(|\berrno\b)"
    R"(|\b(localtime|localtime_r|localtime_s|gmtime|gmtime_r|gmtime_s|tzset|_tzset|timegm|mktime)\s*\()");

// The two platform implementations, what both take from the C runtime (platform/crt/: the errno
// table), and the host's own per-system forms (signals, the console, the browser); the files
// directly in platform/ are shared logic and held to the same rules as the subsystems.
bool is_seam_implementation(const std::string& relative)
{
    return relative.starts_with("platform/linux/") || relative.starts_with("platform/win32/") ||
           relative.starts_with("platform/crt/") || relative.starts_with("host/linux/") ||
           relative.starts_with("host/win32/");
}

bool is_comment(const std::string& line)
{
    auto first = line.find_first_not_of(" \t");
    return first != std::string::npos && (line.compare(first, 2, "//") == 0 || line.compare(first, 1, "*") == 0);
}

std::vector<std::string> offending_lines(const std::regex& forbidden, bool (*exempt)(const std::string&))
{
    const fs::path src = fs::path(TOLVASKERN_SOURCE_DIR) / "src";
    std::vector<std::string> offences;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        auto relative = fs::relative(entry.path(), src).generic_string();
        if (exempt(relative)) continue;
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp") continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (is_comment(line)) continue;
            if (std::regex_search(line, forbidden))
                offences.push_back("src/" + relative + ":" + std::to_string(number) + ": " + line);
        }
    }
    return offences;
}

}  // namespace

TEST(Layering, OnlyThePlatformTouchesHostFilesAndProcesses)
{
    // The platform's own headers declare the facilities (an "open" member is theirs to have).
    auto offences = offending_lines(kForbidden, [](const std::string& relative) {
        return is_seam_implementation(relative) || (relative.starts_with("platform/") && relative.ends_with(".h"));
    });
    for (const auto& offence : offences) ADD_FAILURE() << offence;
}

TEST(Layering, SystemDependentCallsStayBehindTheirSeams)
{
    for (const auto& offence : offending_lines(kSystemDependent, is_seam_implementation)) ADD_FAILURE() << offence;
}

// Removing files and folders: the platform's removal calls, used only by the deletion engine's
// guarded module (src/cleaner/), which checks the protected places and works through handles.
const std::regex kRemoval(R"(\bplatform::remove_(file|folder|tree)\s*\(|(\.|->)remove_(entry|child_folder|child_tree)\s*\()");

TEST(Layering, OnlyTheDeletionEngineRemovesFilesAndFolders)
{
    auto offences = offending_lines(kRemoval, [](const std::string& relative) {
        return relative.starts_with("platform/") || relative.starts_with("cleaner/");
    });
    for (const auto& offence : offences) ADD_FAILURE() << offence;
    for (const char* line : {"    auto removed = platform::remove_file(path);", "    folder.remove_child_tree(name);",
                             "    (void)folder->remove_entry(staged, *state);"})
        EXPECT_TRUE(std::regex_search(line, kRemoval)) << line;
    EXPECT_FALSE(std::regex_search("    cleaner::remove_own_entry(path, cleaner::OwnEntry::File);", kRemoval));
}

TEST(Layering, TheSeamCheckCatchesWhatItIsFor)
{
    const char* caught[] = {
        "#include <unicode/uchar.h>", "#include <tbb/parallel_for.h>", "#include <cerrno>",
        "    localtime_r(&now, &tm);", "    std::tm t = *std::gmtime(&now);", "    if (errno == EACCES) {",
        "    icu::UnicodeString s;", "    tbb::parallel_for(0, n, f);", "#include <windows.h>",
        "#include <curl/curl.h>",
    };
    for (const char* line : caught) EXPECT_TRUE(std::regex_search(line, kSystemDependent)) << line;
    const char* passed[] = {
        "    auto t = local_time::local(now);", "    parallel::for_each_index(n, f);",
        "    return describe_os_error(code);", "    std::string errno_text;",
    };
    for (const char* line : passed) EXPECT_FALSE(std::regex_search(line, kSystemDependent)) << line;
}

// The subsystems' rooms: each may use support/, platform/, ntfs/, the deletion engine and the
// shared pieces (data directory, logger, run mode, the application's event emitter), never
// another room, the commands above it, or the rest of the host.
namespace {

const char* const kSubsystemFolders[] = {"disk_growth", "system_slim", "disk_health", "health_score",
                                         "driver_cleanup", "ai", "ai_models"};

//! "scanner/junk", "disk_growth", ... for a path below src/; empty outside every room.
std::string room_of(const std::string& relative)
{
    if (relative.starts_with("scanner/")) {
        auto end = relative.find('/', 8);
        return end == std::string::npos ? std::string() : relative.substr(0, end);
    }
    for (const char* folder : kSubsystemFolders)
        if (relative.starts_with(std::string(folder) + "/")) return folder;
    return {};
}

struct IntendedUse {
    const char* room;
    const char* header;
    const char* why;
};
const IntendedUse kIntendedUses[] = {
    {"scanner/social", "scanner/junk/deep_junk_records.h",
     "the chat-app scan reports its phases with the deep junk scan's stage timings"},
    {"scanner/shell_icons", "scanner/registry/registry_backup.h",
     "a shell icon's node is deleted only on an export checked as every registry deletion checks its own"},
};

bool is_intended(const std::string& room, const std::string& header)
{
    for (const auto& use : kIntendedUses)
        if (room == use.room && header == use.header) return true;
    return false;
}

//! Why including `header` from a file of `room` breaks the layout, or empty when it does not.
std::string room_offence(const std::string& room, const std::string& header)
{
    auto target = room_of(header);
    if (!target.empty() && target != room && !is_intended(room, header)) return "another room: " + target;
    if (header.starts_with("commands/")) return "the commands";
    if (header.starts_with("host/") && header != "host/app.h") return "the host";
    return {};
}

}  // namespace

TEST(Layering, EachRoomUsesOnlyTheSharedPiecesAndItsOwnFiles)
{
    const fs::path src = fs::path(TOLVASKERN_SOURCE_DIR) / "src";
    const std::regex include(R"(^\s*#include\s*"([^"]+)\")");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        auto relative = fs::relative(entry.path(), src).generic_string();
        auto room = room_of(relative);
        if (room.empty()) continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!std::regex_search(line, match, include)) continue;
            auto offence = room_offence(room, match[1].str());
            if (!offence.empty()) ADD_FAILURE() << "src/" << relative << ":" << number << ": " << line << " (" << offence << ")";
        }
    }
    // Every scanner file lives in a room.
    for (const auto& entry : fs::directory_iterator(src / "scanner"))
        EXPECT_TRUE(entry.is_directory()) << entry.path().filename() << " sits in src/scanner/ outside every room";
}

TEST(Layering, TheRoomCheckCatchesWhatItIsFor)
{
    EXPECT_EQ(room_of("scanner/hotspot/hotspot_engine/mft_scanner.cpp"), "scanner/hotspot");
    EXPECT_EQ(room_of("ai_models/model_scan.cpp"), "ai_models");
    EXPECT_EQ(room_of("cleaner/guarded_delete.cpp"), "");
    EXPECT_NE(room_offence("scanner/hotspot", "scanner/junk/categories.h"), "");
    EXPECT_NE(room_offence("disk_growth", "scanner/large_files/big_files.h"), "");
    EXPECT_NE(room_offence("scanner/junk", "commands/scan.h"), "");
    EXPECT_NE(room_offence("ai", "host/router.h"), "");
    EXPECT_NE(room_offence("scanner/leftovers", "scanner/junk/deep_junk_records.h"), "");
    EXPECT_EQ(room_offence("scanner/social", "scanner/junk/deep_junk_records.h"), "");
    EXPECT_EQ(room_offence("scanner/junk", "scanner/junk/categories.h"), "");
    EXPECT_EQ(room_offence("scanner/shell_icons", "cleaner/guarded_delete.h"), "");
    EXPECT_EQ(room_offence("scanner/hotspot", "host/app.h"), "");
}
