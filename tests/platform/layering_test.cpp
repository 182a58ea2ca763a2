// Keeps the layering true: only src/platform (and the tools) touch host files and processes.
// Everything else in src/ reaches the machine through the platform facilities, so a subsystem
// written against Windows paths can never read a host path by accident.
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

bool is_comment(const std::string& line)
{
    auto first = line.find_first_not_of(" \t");
    return first != std::string::npos && (line.compare(first, 2, "//") == 0 || line.compare(first, 1, "*") == 0);
}

}  // namespace

TEST(Layering, OnlyThePlatformTouchesHostFilesAndProcesses)
{
    const fs::path src = fs::path(TOLVASKERN_SOURCE_DIR) / "src";
    std::vector<std::string> offences;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        auto relative = fs::relative(entry.path(), src).generic_string();
        if (relative.starts_with("platform/")) continue;
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp") continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (is_comment(line)) continue;
            if (std::regex_search(line, kForbidden))
                offences.push_back("src/" + relative + ":" + std::to_string(number) + ": " + line);
        }
    }
    for (const auto& offence : offences) ADD_FAILURE() << offence;
}
