/*
 * Reruns the current test in a forked child that has its own mount namespace, and turns the
 * child's exit code and output into a verdict. The child re-executes this same program with a
 * filter for the one test and an environment marker, and the marker tells the second run to go on
 * instead of forking again. The BindMount factories test the same marker before mounting, so a
 * mount cannot be made by accident in the parent. Each successful factory hands its target to an
 * object whose destructor unmounts it.
 */
#include "support/mount_namespace.h"

#include "support/ntfs_image.h"  // for run_program

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvaskern::test_support {
namespace {

constexpr const char* kMarker = "TOLVASKERN_TEST_MOUNT_NAMESPACE";

// Exit codes of a child that could not get as far as running the test.
enum Stage : int { kUnshare = 90, kIdMaps = 91, kPrivate = 92, kExec = 93 };

// Null means the code is not one of the stages, so the test program did start and the code is its
// own.
const char* stage_text(int code)
{
    switch (code) {
    case kUnshare: return "no new mount namespace may be made here (unshare refused)";
    case kIdMaps: return "the new user namespace refused its id maps";
    case kPrivate: return "the new mount namespace could not be made private";
    case kExec: return "the test program could not be started again";
    }
    return nullptr;
}

// Only calls safe after fork() in a threaded program: the strings are made before it.
bool write_file(const char* path, const std::string& text)
{
    // There is no O_CREAT: the /proc files written here already exist, and a missing one counts as
    // a failure.
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write is a failure and is not
    // continued.
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

// Presence alone counts; the value is not looked at.
bool in_private_mount_namespace() { return std::getenv(kMarker) != nullptr; }

NamespaceRun run_in_private_mount_namespace()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string program = "/proc/self/exe";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kMarker) + "=1");
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, because growing the vector can move the
    // strings and leave earlier pointers dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = filter, arg2 = "--gtest_color=no";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    const bool root = ::geteuid() == 0;
    // The ids must be read before unshare, since inside a new user namespace without maps they no
    // longer show the outside ids. User 1000 gives "0 1000 1": id 0 inside is 1000 outside, for
    // one id.
    const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1";

    int pipe_fds[2];
    // Close-on-exec drops the original descriptors at execve, while the dup2 copies on 1 and 2
    // lack the flag and carry the output through.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {false, false, std::string("pipe: ") + std::strerror(errno)};
    pid_t child = ::fork();
    if (child < 0) return {false, false, std::string("fork: ") + std::strerror(errno)};
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        // Root needs no user namespace of its own, and in one could not mount what it owns outside.
        if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kUnshare);
        // An unprivileged process must deny setgroups before the kernel accepts its gid_map, so
        // this order matters.
        if (!root && (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", uid_map) ||
                      !write_file("/proc/self/gid_map", gid_map)))
            ::_exit(kIdMaps);
        // Mounts made below must not travel back to the namespace this one was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kPrivate);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(kExec);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // Reading to the end comes before waitpid: a child with more output than the pipe holds would
    // block on writing and never exit. The end arrives because the parent has closed its own write
    // end.
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A crash counts as a run that failed, so the macro reports a failure and not a skip.
    if (!WIFEXITED(status)) return {true, false, "the child ended by a signal:\n" + output};
    if (const char* stage = stage_text(WEXITSTATUS(status))) return {false, false, stage};
    // GoogleTest exits with 0 for a skipped test too, so only the output tells a skip from a pass.
    if (WEXITSTATUS(status) == 0 && output.find("[  SKIPPED ]") != std::string::npos)
        return {false, false, "skipped in the private mount namespace:\n" + output};
    return {true, WEXITSTATUS(status) == 0, output};
}

std::expected<BindMount, std::string> BindMount::make(const std::string& source, const std::string& target)
{
    if (!in_private_mount_namespace()) return std::unexpected("bind mounts are made only in a private mount namespace");
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::unexpected(std::string("bind mount refused: ") + std::strerror(errno));
    return BindMount(target);
}

std::expected<BindMount, std::string> BindMount::make_tmpfs(const std::string& target)
{
    if (!in_private_mount_namespace()) return std::unexpected("mounts are made only in a private mount namespace");
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=4m") != 0)
        return std::unexpected(std::string("tmpfs mount refused: ") + std::strerror(errno));
    return BindMount(target);
}

std::expected<BindMount, std::string> BindMount::make_overlay(const std::string& lower, const std::string& upper,
                                                              const std::string& work, const std::string& target)
{
    if (!in_private_mount_namespace()) return std::unexpected("mounts are made only in a private mount namespace");
    // Commas separate overlay options and colons separate lower layers, so plain paths must
    // contain neither.
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0)
        return std::unexpected(std::string("overlay mount refused: ") + std::strerror(errno));
    return BindMount(target);
}

std::expected<BindMount, std::string> BindMount::make_fuse(const std::vector<std::string>& command, const std::string& target)
{
    if (!in_private_mount_namespace()) return std::unexpected("mounts are made only in a private mount namespace");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected("/dev/fuse is missing: no FUSE mount can be made here");
    // The shell receives the program name as $0, so it is looked up as one word and not parsed as
    // script text. An empty command throws at at(0).
    if (!run_program({"sh", "-c", "command -v \"$0\"", command.at(0)}))
        return std::unexpected(command[0] + " is not installed (scripts/bootstrap installs it)");
    auto argv = command;
    argv.push_back(target);
    if (!run_program(argv)) return std::unexpected(command[0] + " could not mount " + target);
    return BindMount(target);
}

BindMount::~BindMount()
{
    // A moved-from object has an empty target, so the mount is undone once. MNT_DETACH takes it
    // out of the tree even while files on it are open.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace tolvaskern::test_support
