// Child processes on Linux: posix_spawn with an argument vector, poll-driven capture, deadlines.
#include "platform/process.h"

#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/program_names.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::process";
using program_names::name_candidates;
using program_names::is_windows_absolute;
using program_names::file_name_of;

// Several errno values share one Win32 code, so the result cannot be mapped back: ENOENT and
// ENOTDIR both give kFileNotFound. Values not listed fall into the default, kInvalidParameter.
Win32Error code_from_errno(int err)
{
    switch (err) {
    case ENOENT: case ENOTDIR: return win32::kFileNotFound;
    case EACCES: case EPERM: return win32::kAccessDenied;
    case ENOEXEC: return win32::kBadExeFormat;
    case ENOMEM: case EAGAIN: return win32::kNotEnoughMemory;
    case E2BIG: return win32::kInvalidParameter;
    default: return win32::kInvalidParameter;
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // The size check comes first because the three-iterator std::equal reads as many characters of
    // b as a has. The casts matter because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_executable_file(const std::string& path)
{
    struct stat st{};
    // Directories usually carry the execute bit too, so the regular-file test is what keeps them
    // out. stat follows symbolic links, so a link to an executable file counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

//! A candidate name in a folder: exact spelling first, then any spelling that differs in case.
std::optional<std::string> find_in_folder(const std::string& folder, const std::vector<std::string>& names)
{
    // An empty folder would turn the candidate into "/name" and search the root directory.
    if (folder.empty()) return std::nullopt;
    for (const auto& name : names)
        if (auto path = folder + "/" + name; is_executable_file(path)) return path;
    // The slower scan runs after every exact spelling has failed. If several entries differ just
    // in case, the first executable one in readdir order wins, and that order is not sorted.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        for (const auto& name : names) {
            if (equals_ignoring_case(entry->d_name, name)) {
                auto path = folder + "/" + entry->d_name;
                if (is_executable_file(path)) found = path;
            }
        }
        if (found) break;
    }
    ::closedir(dir);
    return found;
}

std::string executable_folder()
{
    char buffer[PATH_MAX];
    // readlink does not NUL-terminate, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::expected<std::string, Win32Error> host_folder(const std::string& working_directory)
{
    // An empty string passes through and later means "do not change directory". A path starting
    // with "/" is already a host path; anything else goes through the drive mapping, whose error
    // reaches the caller.
    if (working_directory.empty() || working_directory.starts_with("/")) return working_directory;
    return to_host_path(working_directory);
}

//! Host variables the simulation itself runs on, standing for nothing in a Windows environment:
//! which machine it is (or the folders the default machine is made from), the host's PATH and
//! locale, the desktop session xdg-open and gdbus talk to, and the stand-ins' log filter.
bool is_simulation_variable(std::string_view name)
{
    static constexpr std::string_view kNames[] = {
        "TOLVASKERN_MACHINE", "TOLVASKERN_TOOL_LOG", "PATH", "HOME", "TMPDIR", "XDG_DATA_HOME",
        "XDG_CONFIG_HOME", "LANG", "LANGUAGE", "TZ", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
        "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    // The match is case-sensitive, so "Path" is not taken for "PATH". The prefix test covers the
    // locale categories, such as LC_ALL.
    return name.starts_with("LC_") || std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

//! The child's environment. Unelevated: ours with the requested entries replaced or added. An
//! elevated run's own environment is the user's, so its children get the machine's variables
//! instead, beside the host variables the simulation runs on (those win a name both use, such as
//! PATH), and then the requested entries.
std::expected<std::vector<std::string>, Win32Error> child_environment(const ProcessOptions& options)
{
    const bool elevated = is_process_elevated();
    // Names the caller requested are left out of both inherited sources, then appended once at the
    // end, so the child does not see an old and a new value side by side.
    auto requested = [&](std::string_view name) {
        return std::any_of(options.environment.begin(), options.environment.end(),
                           [&](const auto& kv) { return kv.first == name; });
    };
    std::vector<std::string> entries;
    std::vector<std::string_view> host_names;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (elevated && !is_simulation_variable(name)) continue;
        // The name is recorded even when the caller overrides it. The views point into environ, so
        // they hold as long as the environment is not modified during this call.
        host_names.push_back(name);
        if (!requested(name)) entries.emplace_back(entry);
    }
    if (elevated) {
        auto machine_variables = machine_environment();
        if (!machine_variables) {
            LOG_WARN(kTarget, "the machine's environment cannot be read (error {}): no tool is started elevated",
                     machine_variables.error());
            return std::unexpected(machine_variables.error());
        }
        for (const auto& [name, value] : *machine_variables) {
            // This comparison ignores case because Windows variable names do: with PATH kept from
            // the host, a machine variable called "Path" is dropped rather than passed as a second
            // entry.
            const bool taken = std::any_of(host_names.begin(), host_names.end(),
                                           [&](std::string_view host) { return equals_ignore_case(host, name); });
            if (!taken && !requested(name)) entries.push_back(name + "=" + value);
        }
    }
    for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
    return entries;
}

// Whoever receives this must close the read ends that are not -1 and must reap the pid, since
// nothing here does so on destruction.
struct Spawned {
    pid_t pid = -1;
    int out = -1;  //!< read ends; -1 when output goes to /dev/null
    int err = -1;
};

enum class Capture { Pipes, Discard };

// Common start path for captured and detached children. Everything that can fail without a process
// (program lookup, folder, environment) is settled before the pipes exist, so those early returns
// have no descriptors to close. The deadline in the options is not applied here; run_process
// enforces it.
std::expected<Spawned, Win32Error> spawn(std::string_view program, const std::vector<std::string>& arguments,
                                         const ProcessOptions& options, Capture capture)
{
    auto path = resolve_program(program);
    if (!path) {
        LOG_DEBUG(kTarget, "program not found: {}", program);
        return std::unexpected(path.error());
    }
    auto folder = host_folder(options.working_directory);
    if (!folder) return std::unexpected(folder.error());

    // The child's argv[0] is the resolved host path, not the name the caller gave.
    std::vector<std::string> argv_text{*path};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in argv_text, which must not grow or go away before
    // posix_spawn returns. The same holds for envp and env_text below.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_text = child_environment(options);
    if (!env_text) return std::unexpected(env_text.error());
    std::vector<char*> envp;
    for (auto& e : *env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Descriptors start at -1, so if the second pipe2 fails this closes the first pair and skips
    // the rest.
    auto close_all = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
    };
    // O_CLOEXEC keeps the pipe ends out of other children started at the same time; a stray copy
    // of a write end would hold back end of file. The dup2 actions below yield descriptors 1 and 2
    // without that flag.
    if (capture == Capture::Pipes && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        close_all();
        return std::unexpected(code_from_errno(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its standard input gets end of file at once instead of sharing ours.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture == Capture::Pipes) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    } else {
        // Never let a detached child write into our own stdout (the stdio transport uses it).
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // This runs in the child, so our own working directory, shared by all our threads, stays as it
    // is.
    if (!folder->empty()) posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, and so does a blocked mask. Both are reset so that
    // the child can be interrupted and ends on a broken pipe as a freshly started program would.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // Its own process group, so a kill at the deadline also ends what the tool started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, which is why rc is what gets
    // mapped and logged.
    const int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        close_all();
        LOG_DEBUG(kTarget, "start of {} failed: errno {}", *path, rc);
        return std::unexpected(code_from_errno(rc));
    }
    LOG_DEBUG(kTarget, "started pid {} (flags {:#x}): {}", pid, options.creation_flags,
              windows_command_line(program, arguments));
    Spawned child{pid, out_pipe[0], err_pipe[0]};
    // The parent must drop its write ends: while it held them, reading would never reach end of
    // file, even after the child had exited.
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    return child;
}

std::uint32_t exit_code_of(int status)
{
    // A normal exit gives its own code; death by signal gives 128 plus the signal number, as
    // shells do. SIGKILL is 9, so a killed child reports 137.
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 1;
}

}  // namespace

std::expected<std::string, Win32Error> current_executable_path()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::unexpected(code_from_errno(errno));
    std::string host(buffer, static_cast<std::size_t>(n));
    // A host path with no Windows counterpart is returned unchanged rather than as an error.
    return to_windows_path(host).value_or(host);
}

// Search order: the machine profile's tools folder, the tools folder beside our executable, the
// absolute path as given, then PATH. The first two look at the file name alone, so a tool there
// wins even over a full path to another file.
std::expected<std::string, Win32Error> resolve_program(std::string_view program)
{
    if (program.empty()) return std::unexpected(win32::kFileNotFound);
    const auto names = name_candidates(file_name_of(program));
    const auto profile = machine();
    if (auto found = find_in_folder(profile->tools, names)) return *found;
    if (auto found = find_in_folder(executable_folder() + "/tools", names)) return *found;
    if (program.starts_with("/")) {
        if (is_executable_file(std::string(program))) return std::string(program);
    } else if (is_windows_absolute(program)) {
        if (auto host = to_host_path(program); host && is_executable_file(*host)) return *host;
    }
    // A Windows absolute path that was not found is still tried on PATH by its file name. A
    // relative path with a separator, such as "bin/tool", is not, and neither is a host path
    // starting with "/".
    const bool bare_name = program.find_first_of("\\/") == std::string_view::npos;
    if (const char* path = std::getenv("PATH"); path && (bare_name || is_windows_absolute(program))) {
        std::string_view rest(path);
        while (!rest.empty()) {
            // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon,
            // takes the remainder and empties rest, which ends the loop.
            const auto cut = rest.find(':');
            auto folder = std::string(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
            // An empty entry traditionally means the current directory; here it is skipped.
            if (folder.empty()) continue;
            // PATH folders are tried with the candidate spellings alone, without the
            // case-insensitive scan used for the tools folders.
            for (const auto& name : names)
                if (auto candidate = folder + "/" + name; is_executable_file(candidate)) return candidate;
        }
    }
    return std::unexpected(win32::kFileNotFound);
}

// Runs in three stages: read both pipes until they close or time runs out, kill the process group
// on a timeout, then reap the child. A timeout is not an error result: the output gathered so far
// is returned with timed_out set.
std::expected<ProcessOutput, Win32Error> run_process(std::string_view program,
                                                     const std::vector<std::string>& arguments,
                                                     const ProcessOptions& options)
{
    auto child = spawn(program, arguments, options, Capture::Pipes);
    if (!child) return std::unexpected(child.error());

    ProcessOutput output;
    const bool has_deadline = options.deadline.has_value();
    // Without a deadline this is simply the current time, and has_deadline guards each use of it.
    // The steady clock keeps changes of the system time from moving the limit.
    const auto give_up_at = std::chrono::steady_clock::now() + options.deadline.value_or(std::chrono::milliseconds(0));
    int fds[2] = {child->out, child->err};
    std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
    char buffer[65536];
    // One poll loop drains both pipes, so a child that fills stderr while we wait on stdout never blocks.
    while (fds[0] >= 0 || fds[1] >= 0) {
        // -1 makes poll wait without limit.
        int timeout = -1;
        if (has_deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up_at - std::chrono::steady_clock::now());
            // A deadline already passed would give a negative number, which poll takes as "wait
            // forever", so it is raised to 0. With a limit of 250 ms and 100 ms gone, the timeout
            // is about 150.
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd polls[2];
        nfds_t count = 0;
        // Closed streams are left out of polls, so slot and stream can differ: once stdout is
        // closed, slot 0 holds stderr and which[0] is 1.
        int which[2];
        for (int k = 0; k < 2; ++k)
            if (fds[k] >= 0) {
                polls[count] = {fds[k], POLLIN, 0};
                which[count++] = k;
            }
        const int ready = ::poll(polls, count, timeout);
        if (ready < 0) {
            // The timeout is computed again from the clock on the next pass, so repeated signals
            // do not extend the deadline.
            if (errno == EINTR) continue;
            break;  // cannot wait on the pipes any more: stop reading, still reap the child
        }
        if (ready == 0) {
            output.timed_out = true;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // POLLHUP can arrive without POLLIN when the writer is gone. It must still lead to a
            // read, whose 0 closes the stream; otherwise poll would return at once again and
            // again.
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int k = which[i];
            const ssize_t n = ::read(fds[k], buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k]);
                // -1 takes the stream out of the next poll and keeps the cleanup below from
                // closing the descriptor twice.
                fds[k] = -1;
            }
        }
    }
    // The negative pid addresses the whole process group, which exists because spawn made the
    // child its leader. The child is then signalled directly as well.
    if (output.timed_out) {
        ::kill(-child->pid, SIGKILL);
        ::kill(child->pid, SIGKILL);
        LOG_DEBUG(kTarget, "pid {} killed at its deadline", child->pid);
    }
    // Streams are still open here after a timeout or a failed poll. Closing them before the wait
    // matters: a child blocked on a full pipe gets a write error instead of blocking forever.
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    int status = 0;
    // A child may close its streams and keep running: the deadline still applies to the wait.
    while (!output.timed_out && has_deadline) {
        // WNOHANG returns 0 while the child runs. Once it returns the pid, the child is reaped and
        // status is filled, so the blocking wait further down must be skipped.
        const pid_t r = ::waitpid(child->pid, &status, WNOHANG);
        if (r == child->pid || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= give_up_at) {
            output.timed_out = true;
            ::kill(-child->pid, SIGKILL);
            ::kill(child->pid, SIGKILL);
            break;
        }
        // waitpid has no timeout, so the deadline is kept by polling; an exit may be noticed some
        // 5 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Covers a run without a deadline and a child just killed, which must still be reaped or it
    // would remain a zombie.
    if (output.timed_out || !has_deadline)
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
    // A timed-out run reports 1, not the 137 that its SIGKILL status would give.
    output.exit_code = output.timed_out ? 1u : exit_code_of(status);
    program_names::finish_output(output, options.decoding, static_cast<std::uint64_t>(child->pid));
    return output;
}

void PipeReader::close()
{
    // Setting -1 afterwards makes a second call harmless, which matters because the number may by
    // then belong to another file.
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = -1;
}

// Blocks until some data arrives and may return fewer bytes than asked for. With a non-zero size,
// 0 means the end of the stream; interrupted reads are retried.
std::expected<std::size_t, Win32Error> PipeReader::read(char* buffer, std::size_t size)
{
    if (fd_ < 0) return std::unexpected(win32::kInvalidHandle);
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(fd_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(win32_from_errno(errno));
    }
}

// The source's pid becomes -1, so its destructor starts no waiter and the child keeps a single
// owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), exit_code_(other.exit_code_),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_))
{
}

ChildProcess::~ChildProcess()
{
    // After a reap the system may give the pid to another process, so it must not be waited for
    // again. Destruction does not kill a running child.
    if (pid_ <= 0 || reaped_) return;
    // Nobody waits for it any more: a background waiter reaps it when it ends.
    std::thread([pid = pid_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// An empty optional means the child is still running. waitpid can deliver a status once, so the
// code is stored and later calls answer from it.
std::expected<std::optional<std::uint32_t>, Win32Error> ChildProcess::try_wait()
{
    if (reaped_) return exit_code_;
    if (pid_ <= 0) return std::unexpected(win32::kInvalidHandle);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return std::nullopt;
        if (r == pid_) break;
        if (errno != EINTR) return std::unexpected(win32_from_errno(errno));
    }
    reaped_ = true;
    exit_code_ = exit_code_of(status);
    return exit_code_;
}

// Blocks without reading the pipes. A child that fills one while nobody reads it will not exit, so
// callers expecting much output must drain it first or from another thread.
std::expected<std::uint32_t, Win32Error> ChildProcess::wait()
{
    if (reaped_) return exit_code_;
    if (pid_ <= 0) return std::unexpected(win32::kInvalidHandle);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(win32_from_errno(errno));
    reaped_ = true;
    exit_code_ = exit_code_of(status);
    return exit_code_;
}

// Sends SIGKILL to the group and the child but does not reap it; wait or try_wait must still
// follow to collect the exit code. The reaped check comes first because the pid may have been
// reused.
std::expected<void, Win32Error> ChildProcess::kill()
{
    if (reaped_) return std::unexpected(win32::kAccessDenied);  // as TerminateProcess on an ended process
    if (pid_ <= 0) return std::unexpected(win32::kInvalidHandle);
    ::kill(-pid_, SIGKILL);
    // ESRCH means the process is already gone, which counts as success.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(win32_from_errno(errno));
    return {};
}

std::expected<ChildProcess, Win32Error> start_process(std::string_view program,
                                                      const std::vector<std::string>& arguments,
                                                      const ProcessOptions& options)
{
    auto spawned = spawn(program, arguments, options, Capture::Pipes);
    if (!spawned) return std::unexpected(spawned.error());
    ChildProcess child;
    // From here the ChildProcess is responsible for the pid, and its two readers take over the
    // pipe ends.
    child.pid_ = spawned->pid;
    child.stdout_.emplace(spawned->out);
    child.stderr_.emplace(spawned->err);
    return child;
}

// Success means the program was started; its exit code is discarded. The background wait keeps an
// ended child from staying a zombie while we run on.
std::expected<void, Win32Error> launch_detached(std::string_view program,
                                                const std::vector<std::string>& arguments,
                                                const ProcessOptions& options)
{
    auto child = spawn(program, arguments, options, Capture::Discard);
    if (!child) return std::unexpected(child.error());
    // The reaper owns nothing but the pid; it ends when the child does.
    std::thread([pid = child->pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, Win32Error> launch_detached_verbatim(std::string_view program, std::string_view command_line,
                                                         const ProcessOptions& options)
{
    // An empty command line gives no arguments at all, not one empty argument. Otherwise the text
    // is passed whole, without splitting: "a b" arrives as one argument.
    if (command_line.empty()) return launch_detached(program, {}, options);
    return launch_detached(program, {std::string(command_line)}, options);
}

// Returns on failure alone, because a successful execv replaces the running program. The pid stays
// the same.
Win32Error restart_current_process()
{
    // The command line as the process received it: NUL-terminated arguments, program first.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // "a\0\0b\0" gives "a", an empty argument and "b": start moves 0, 2, 3 and then 5, the size,
    // which ends the loop. Empty arguments are therefore kept.
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Also the result when the file could not be read, since text is then empty.
    if (arguments.empty()) return win32::kInvalidParameter;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    LOG_INFO(kTarget, "restarting {}", windows_command_line(arguments.front(), {arguments.begin() + 1, arguments.end()}));
    // execv drops unwritten stdio buffers along with the old program image, so all output streams
    // are flushed first.
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return code_from_errno(errno);
}

}  // namespace tolvaskern::platform
