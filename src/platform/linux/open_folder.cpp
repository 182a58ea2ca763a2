#include "platform/open_folder.h"

#include "platform/drive_map.h"
#include "platform/linux/fs_host.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvaskern::platform {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::fs";

// The inodes the system lists as holding a flock(), read once per opened folder instead of
// opening every file to probe it. A lock taken after this is missed only for the moments a
// probe would have missed it too; the device is not compared, so a match only costs a probe.
std::shared_ptr<const std::unordered_set<std::uint64_t>> flock_inodes()
{
    std::FILE* file = std::fopen("/proc/locks", "re");
    if (!file) return nullptr;
    auto inodes = std::make_shared<std::unordered_set<std::uint64_t>>();
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        std::string_view text(line);
        if (text.find(" FLOCK ") == std::string_view::npos) continue;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1b:800826 0 EOF": the inode follows the second ':'
        // of the device field.
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && text[at] == ' ') ++at;
            auto end = text.find(' ', at);
            if (end == std::string_view::npos) end = text.size();
            auto token = text.substr(at, end - at);
            auto last = token.rfind(':');
            if (last != std::string_view::npos && token.find(':') != last) {
                std::uint64_t inode = 0;
                for (char c : token.substr(last + 1)) {
                    if (c < '0' || c > '9') break;
                    inode = inode * 10 + static_cast<std::uint64_t>(c - '0');
                }
                inodes->insert(inode);
                break;
            }
            at = end;
        }
    }
    std::fclose(file);
    return inodes;
}

// A fault the machine profile injects on one entry; the entry's path is only spelled out when
// the profile has faults at all.
std::optional<Win32Error> entry_fault(bool faults, std::string_view op, const std::string& folder, std::string_view name)
{
    if (!faults) return std::nullopt;
    return injected_fault(op, join_path(folder, name));
}

}  // namespace

OpenFolder::OpenFolder(std::intptr_t handle, std::string path, std::string host, std::string final_path)
    : handle_(handle), path_(std::move(path)), host_(std::move(host)), final_path_(std::move(final_path)), locked_(flock_inodes()),
      faults_(!machine()->faults.empty())
{
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), host_(std::move(other.host_)),
      final_path_(std::move(other.final_path_)), locked_(std::move(other.locked_)),
      faults_(other.faults_)
{
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        host_ = std::move(other.host_);
        final_path_ = std::move(other.final_path_);
        locked_ = std::move(other.locked_);
        faults_ = other.faults_;
    }
    return *this;
}

OpenFolder::~OpenFolder()
{
    if (handle_ >= 0) ::close(handle_);
}

std::expected<OpenFolder, Win32Error> OpenFolder::open(std::string_view windows_folder)
{
    auto host = detail::resolve("list", windows_folder);
    if (!host) return std::unexpected(host.error());
    int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return std::unexpected(err == ENOTDIR ? win32::kDirectory : detail::win32_from_host_errno(err, *host));
    }
    // The handle's own path, not a second lookup of the text: what is judged is what is open.
    char resolved[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    std::optional<std::string> final_path;
    if (n > 0) final_path = to_windows_path(std::string_view(resolved, static_cast<std::size_t>(n)));
    if (!final_path) {
        ::close(fd);
        return std::unexpected(win32::kPathNotFound);
    }
    return OpenFolder(fd, std::string(windows_folder), std::move(*host), std::move(*final_path));
}

std::expected<EntryState, Win32Error> OpenFolder::entry(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        !is_valid_windows_name(name))
        return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "metadata", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    struct stat st {};
    if (::fstatat(handle_, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        return std::unexpected(err == ENOENT ? win32::kFileNotFound : detail::win32_from_host_errno(err, host_));
    }
    EntryState state;
    state.kind = detail::kind_from_mode(st.st_mode);
    // Sockets, pipes and device nodes have no Windows form.
    if (state.kind == EntryKind::Other) return std::unexpected(win32::kFileNotFound);
    state.size = state.kind == EntryKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
    state.read_only = state.kind == EntryKind::File && !(st.st_mode & S_IWUSR);
    state.file_id = st.st_ino;
    return state;
}

std::expected<void, Win32Error> OpenFolder::remove_entry(std::string_view name, const EntryState& state) const
{
    if (auto code = entry_fault(faults_, "delete", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    switch (state.kind) {
    case EntryKind::Folder: return std::unexpected(win32::kAccessDenied);  // DeleteFile on a folder
    case EntryKind::File:
        if (state.read_only) return std::unexpected(win32::kAccessDenied);
        if (!locked_ || locked_->contains(state.file_id))
            if (auto conflict = detail::lock_conflict(handle_, host_name.c_str())) return std::unexpected(*conflict);
        break;
    case EntryKind::Link: break;
    case EntryKind::Other: return std::unexpected(win32::kFileNotFound);
    }
    if (::unlinkat(handle_, host_name.c_str(), 0) != 0) {
        int err = errno;
        return std::unexpected(detail::win32_from_host_errno(err, host_ == "/" ? "/" + host_name : host_ + "/" + host_name));
    }
    LOG_DEBUG(kTarget, "deleted {}", join_path(path_, name));
    return {};
}

}  // namespace tolvaskern::platform
