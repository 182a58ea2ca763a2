// reg.exe stand-in over the simulated machine's registry store (the profile's `registry`).
// The command line is reg_command's; this file reaches the file argument on the host.
#include "platform/drive_map.h"
#include "reg_command.h"
#include "support/log.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>  // for stat: does the export file exist
#include <vector>

namespace {

using namespace tolvaskern;
using reg_command::fail;

int file_error(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return fail("The system cannot find the path specified.");
    case EACCES:
    case EPERM:
    case EROFS: return fail("Access is denied.");
    default: return fail("The system cannot write to the specified device.");
    }
}

// The file argument as a host path: drive-letter and rooted paths through the drive map,
// relative paths against the current folder as Windows resolves them.
std::optional<std::string> host_file(const std::string& path)
{
    if (path.starts_with("/")) return path;  // already a host path (a test's own folder)
    bool absolute = path.size() >= 2 && path[1] == ':';
    if (absolute || path.starts_with("\\")) {
        auto host = platform::to_host_path(path);
        if (!host) return std::nullopt;
        return *host;
    }
    std::string host = path;
    for (auto& c : host)
        if (c == '\\') c = '/';
    return host;
}

const reg_command::Files kHostFiles{
    .exists =
        [](const std::string& path) {
            auto host = host_file(path);
            struct stat info {};
            return host && ::stat(host->c_str(), &info) == 0;
        },
    .read = [](const std::string& path) -> std::optional<std::string> {
        auto host = host_file(path);
        if (!host) return std::nullopt;
        std::ifstream file(*host, std::ios::binary);
        if (!file) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    },
    .write = [](const std::string& path, const std::string& bytes) {
        auto host = host_file(path);
        if (!host) return fail("The system cannot find the path specified.");
        std::ofstream file(*host, std::ios::binary | std::ios::trunc);
        if (!file) return file_error(errno);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        if (!file) return file_error(errno);
        return 0;
    },
};

}  // namespace

int main(int argc, char** argv)
{
    log::init_tool_from_env();
    return reg_command::run(std::vector<std::string>(argv + 1, argv + argc), kHostFiles);
}
