// The Linux side of the NTFS image helper: image files through POSIX calls, programs through
// fork and exec, and real images made with mkntfs and filled through an ntfs-3g mount.
#include "support/ntfs_image.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>  // for open, O_RDONLY
#include <stdexcept>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>  // for pread, fork, exec

namespace tolvaskern::test_support {

// Creates or empties the file, sets its length and writes each piece at its own offset; ranges
// without a piece read as zeros. Any failure, a short write included, stops further writing and is
// thrown after the descriptor is closed.
void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [at, bytes] : pieces)
        ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

// A failed open is not reported here. The handle is then negative, the destructor leaves it alone,
// and a non-empty read_at returns the error of the failed read.
ImageFileVolume::ImageFileVolume(const std::string& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

ImageFileVolume::~ImageFileVolume()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Reads until the buffer is full or the file ends. A short count is not an error: asking for 4096
// bytes when 1000 remain returns 1000. pread takes its own offset and moves no file position, so
// calls do not depend on each other's order.
std::expected<std::size_t, Win32Error> ImageFileVolume::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal interrupted the call before it read anything, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(win32_from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Runs argv[0], looked up on PATH, and returns what it wrote to standard output. Nothing is
// returned if it could not be started, was ended by a signal or left with a code other than 0.
std::optional<std::string> run_program(const std::vector<std::string>& argv)
{
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the program that is started. The copy made by dup2
    // does not inherit the flag, so standard output stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) ::dup2(null_fd, 2);
        // execvp wants a null-terminated array of non-const pointers but does not change the
        // strings, which argv keeps alive.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[65536];
    ssize_t n;
    // The output is drained before waiting for the child; the other way round, a child with more
    // output than the pipe holds would block forever. A read of 0 means that no write end is open
    // any more, which is why the parent closed its own.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

namespace {

// Looks for an executable file in each directory of PATH and then in four standard ones, so the
// sbin directories count even if PATH leaves them out. Empty entries, as in a::b, are passed over.
bool on_path(const std::string& program)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

void set_file_length(const std::filesystem::path& file, std::uint64_t length)
{
    std::filesystem::resize_file(file, length);
}

// Sets the short name through an extended attribute that ntfs-3g offers, so the file must lie on a
// volume mounted with it. An empty result means success, otherwise it holds the reason.
std::optional<std::string> set_dos_name(const std::filesystem::path& file, const std::string& dos_name)
{
    if (::setxattr(file.c_str(), "system.ntfs_dos_name", dos_name.data(), dos_name.size(), 0) != 0)
        return std::string("ntfs-3g refused the DOS name: ") + std::strerror(errno);
    return std::nullopt;
}

// Gives the first reason why images cannot be made here, or nothing when the device and both tools
// are present.
std::optional<std::string> ntfs_tools_missing()
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing: NTFS images cannot be mounted here";
    for (const char* tool : {"mkntfs", "ntfs-3g"})
        if (!on_path(tool)) return std::string(tool) + " is not installed (scripts/bootstrap installs ntfs-3g)";
    return std::nullopt;
}

// Creates a blank file of the wanted size, formats it, and leaves mounting and filling to
// change_ntfs_image. An existing file at that path is emptied first.
std::expected<void, std::string> make_ntfs_image(const std::string& image_path, std::uint64_t bytes,
                                                 const std::function<void(const std::filesystem::path&)>& fill,
                                                 const std::vector<std::string>& mkntfs_arguments)
{
    {
        const int fd = ::open(image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return std::unexpected("cannot create image");
        ::close(fd);
    }
    // -F is needed because the target is an ordinary file and not a block device; -f makes it a
    // quick format. The caller's arguments go before the image path.
    std::vector<std::string> mkntfs = {"mkntfs", "-F", "-q", "-f", "-L", "test"};
    mkntfs.insert(mkntfs.end(), mkntfs_arguments.begin(), mkntfs_arguments.end());
    mkntfs.push_back(image_path);
    if (!run_program(mkntfs)) return std::unexpected("mkntfs failed");
    return change_ntfs_image(image_path, fill);
}

// Mounts the image beside itself, lets fill work on the mounted tree, unmounts, and waits for the
// ntfs-3g process to end. Errors are held back until that cleanup is done.
std::expected<void, std::string> change_ntfs_image(const std::string& image_path,
                                                   const std::function<void(const std::filesystem::path&)>& fill)
{
    std::string mount_dir = image_path + ".mnt";
    std::filesystem::create_directories(mount_dir);
    // ntfs-3g in the foreground, so that its exit (after the unmount) says the image is written.
    const pid_t daemon = ::fork();
    if (daemon < 0) return std::unexpected("fork failed");
    if (daemon == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) { ::dup2(null_fd, 1); ::dup2(null_fd, 2); }
        ::execlp("ntfs-3g", "ntfs-3g", "-o", "no_detach", image_path.c_str(), mount_dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto mounted = [&] {
        auto table = run_program({"cat", "/proc/self/mounts"});
        // The mount table lists resolved paths, hence canonical. The spaces on both sides match a
        // whole field, so a directory x.mnt is not mistaken for x.mnt2.
        return table && table->find(" " + std::filesystem::canonical(mount_dir).string() + " ") != std::string::npos;
    };
    bool ready = false;
    // Up to 200 tries with 25 ms between them, about five seconds plus the time the checks take.
    for (int attempt = 0; attempt < 200 && !ready; ++attempt) {
        ready = mounted();
        if (!ready) ::usleep(25000);
    }
    std::string failure;
    if (!ready) {
        ::kill(daemon, SIGTERM);
        failure = "ntfs-3g mount failed";
    } else {
        // A standard exception from fill becomes a message, so that the unmount below still takes
        // place.
        try {
            fill(mount_dir);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    // If the mount never appeared there is nothing to unmount, and the loop is skipped. Otherwise
    // umount gets 50 tries, 100 ms apart, since it fails while something still uses the mount.
    bool unmounted = !ready;
    for (int attempt = 0; attempt < 50 && !unmounted; ++attempt) {
        unmounted = run_program({"umount", mount_dir}).has_value();
        if (!unmounted) ::usleep(100000);
    }
    if (!unmounted) {
        // Never left running: taken off its mount point whatever still uses it, then ended.
        (void)run_program({"umount", "-l", mount_dir});
        ::kill(daemon, SIGTERM);
    }
    int status = 0;
    ::waitpid(daemon, &status, 0);
    // Removes just an empty directory, so it has to come after the unmount.
    std::filesystem::remove(mount_dir);
    // A failed unmount is reported ahead of any error from fill, because the state of the image is
    // then in doubt.
    if (!unmounted) return std::unexpected("umount failed");
    if (!failure.empty()) return std::unexpected("filling the image failed: " + failure);
    return {};
}

}  // namespace tolvaskern::test_support
