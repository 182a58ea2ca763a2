// The shell on Linux: a Windows-layout recycle bin on each mapped drive, pkexec for "runas",
// xdg-open and the FileManager1 D-Bus interface for showing things to the user.
#include "platform/shell.h"

#include "platform/drive_map.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/json.h"
#include "support/log.h"
#include "support/try.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

extern char** environ;

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::shell";
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 as a FILETIME

std::atomic<std::uint64_t> change_notifications{0};

// Callers must pass errno before another call can overwrite it. A value without a case of its own
// comes back as kInvalidParameter.
Win32Error code_from_errno(int err)
{
    switch (err) {
    case ENOENT: return win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES: case EPERM: case EROFS: return win32::kAccessDenied;
    case ENOTEMPTY: case EEXIST: return win32::kDirNotEmpty;
    case EBUSY: case EWOULDBLOCK: return win32::kSharingViolation;
    case ENOSPC: return win32::kDiskFull;
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    case ENAMETOOLONG: return win32::kFilenameExcedRange;
    default: return win32::kInvalidParameter;
    }
}

std::string user_sid()
{
    return current_user_sid();
}

// Adds no terminator; info_file_bytes does that itself. A character above U+FFFF becomes two
// units, so units and characters can differ in number.
void append_utf16le(std::string& out, std::string_view utf8)
{
    auto unit = [&](char16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // These defaults stand when no branch below matches: a stray byte, or a sequence cut off
        // by the end of the text, gives U+FFFD and moves on by one byte. The trailing bytes E2 82
        // thus give two replacement characters.
        char32_t c = 0xFFFD;
        std::size_t length = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 0x6 && i + 1 < utf8.size()) {
            c = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            length = 2;
        } else if ((b >> 4) == 0xE && i + 2 < utf8.size()) {
            c = ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            length = 3;
        } else if ((b >> 3) == 0x1E && i + 3 < utf8.size()) {
            c = ((b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
            length = 4;
        }
        i += length;
        if (c >= 0x10000) {
            // U+1F600 becomes 0xF600 after the subtraction; its upper ten bits, 0x3D, give 0xD83D
            // and its lower ten, 0x200, give 0xDE00.
            c -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (c >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(c));
        }
    }
}

void put_le(std::string& out, std::uint64_t value, int width)
{
    for (int k = 0; k < width; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

std::uint64_t filetime_now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    // A clock set before 1970 is clamped to the epoch, since a negative count would wrap when cast
    // to unsigned.
    return kUnixEpochTicks + static_cast<std::uint64_t>(std::max<std::int64_t>(0, ticks));
}

//! The "$I" file as Windows 10 writes it (version 2).
std::string info_file_bytes(std::uint64_t size, std::uint64_t deleted, std::string_view original_path)
{
    // The path is encoded first because its length in units is written ahead of it. For "C:\a"
    // that is 4 units plus the terminator, so the length field holds 5 and the record takes 28 +
    // 10 = 38 bytes.
    std::string path_units;
    append_utf16le(path_units, original_path);
    path_units.append(2, '\0');
    std::string bytes;
    put_le(bytes, 2, 8);
    put_le(bytes, size, 8);
    put_le(bytes, deleted, 8);
    put_le(bytes, path_units.size() / 2, 4);
    bytes += path_units;
    return bytes;
}

// nftw gives its callback no user argument, so the callbacks report through these two. They are
// per thread so that walks on different threads do not mix, and item_size and remove_tree each
// reset theirs before walking.
thread_local std::uint64_t walk_total = 0;
thread_local int walk_errno = 0;

int add_file_size(const char*, const struct stat* st, int type, FTW*)
{
    // FTW_F also covers devices, sockets and pipes, so the mode is checked as well.
    if (type == FTW_F && S_ISREG(st->st_mode)) walk_total += static_cast<std::uint64_t>(st->st_size);
    return 0;
}

//! What Windows records for a folder: the bytes of the files inside it, links not followed.
std::uint64_t item_size(const std::string& host_path, const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    walk_total = 0;
    ::nftw(host_path.c_str(), add_file_size, 32, FTW_PHYS | FTW_MOUNT);
    return walk_total;
}

int remove_entry(const char* path, const struct stat*, int type, FTW*)
{
    // remove_tree walks with FTW_DEPTH, so a directory arrives as FTW_DP after its contents and
    // rmdir can succeed; a link arrives as itself and is unlinked.
    const int rc = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    // The first failure is kept, as a file that stays behind makes the rmdir of its parents fail
    // too and would hide the cause.
    if (rc != 0 && walk_errno == 0) walk_errno = errno;
    return 0;  // keep going: remove what can be removed
}

//! Removes a file, link or folder tree; a link is removed, never followed.
int remove_tree(const std::string& host_path)
{
    walk_errno = 0;
    if (::nftw(host_path.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0 && walk_errno == 0)
        walk_errno = errno;
    return walk_errno;
}

std::expected<void, Win32Error> make_folder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(code_from_errno(errno));
    return {};
}

std::string random_suffix()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // The array has 37 elements with its terminating zero and the distribution includes its upper
    // bound, so the last index must be 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix;
    for (int k = 0; k < 6; ++k) suffix += alphabet[pick(generator)];
    return suffix;
}

bool host_exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

//! A file another process holds an flock on is in use, as an open handle without delete sharing is.
bool locked_by_another(const std::string& host_path)
{
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // LOCK_NB makes the probe return at once instead of waiting for the holder. If the lock is
    // granted, closing the descriptor below drops it again.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

std::expected<void, Win32Error> write_file_atomically(const std::string& path, const std::string& bytes)
{
    // The temporary file lies beside the target because rename is atomic only within one file
    // system.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(code_from_errno(errno));
    // The data is flushed before the rename, so the final name does not appear ahead of its
    // contents.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                         ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // After a good write the failure is rename's, whose errno is still current; otherwise the
        // value saved before close applies, as close may change errno.
        const int e = written ? errno : err;
        ::unlink(temporary.c_str());
        return std::unexpected(code_from_errno(e));
    }
    return {};
}

// ---- showing things ----

std::optional<std::string> open_log_path() { return profile_text("open_log"); }

std::expected<void, Win32Error> record_open(const std::string& log_path, std::string_view action,
                                            std::string_view target)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream log(log_path, std::ios::app);
    if (!log) return std::unexpected(win32::kAccessDenied);
    log << json{{"action", action}, {"target", target}}.dump() << '\n';
    return log ? std::expected<void, Win32Error>{} : std::unexpected(win32::kDiskFull);
}

std::string file_uri(std::string_view host_path)
{
    std::string uri = "file://";
    for (unsigned char c : host_path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

bool looks_like_url(std::string_view target)
{
    const auto colon = target.find(':');
    // "C:\x" has a one-letter scheme: that is a drive, not a URL.
    if (colon == std::string_view::npos || colon < 2) return false;
    return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::expected<void, Win32Error> xdg_open(const std::string& target)
{
    return launch_detached("xdg-open", {target});
}

}  // namespace

// ---- Recycle bin ----

std::string recycle_bin_folder(char letter)
{
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF. The letter 'c' gives "C:\$Recycle.Bin\" followed by the user's SID, so each user
    // has a separate bin.
    return fmt::format("{}:\\$Recycle.Bin\\{}", static_cast<char>(std::toupper(static_cast<unsigned char>(letter))),
                       user_sid());
}

namespace {

//! The host folder of the user's bin, found as NTFS finds names (an existing "$RECYCLE.BIN" is used).
std::expected<std::string, Win32Error> bin_host_folder(char letter)
{
    return to_host_path(recycle_bin_folder(letter));
}

}  // namespace

// The checks on the path come before the bin is created, so a path refused by them changes nothing
// on disk. After that the item is moved by one rename and never copied.
std::expected<RecycledItem, Win32Error> move_to_recycle_bin(std::string_view windows_path)
{
    if (auto fault = injected_fault("recycle", windows_path)) return std::unexpected(*fault);
    const auto letter = path_drive_letter(windows_path);
    if (!letter || !is_absolute_path(windows_path)) return std::unexpected(win32::kPathNotFound);
    // A bare drive root such as "C:\" has no components and cannot be recycled.
    if (path_components(windows_path).empty()) return std::unexpected(win32::kInvalidParameter);
    const auto drive = find_drive(*letter);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    const std::string host = TRY(to_host_path(windows_path));
    struct stat st{};
    // lstat, not stat: a link is recycled itself and its target stays where it is.
    if (::lstat(host.c_str(), &st) != 0) return std::unexpected(code_from_errno(errno));
    if (S_ISREG(st.st_mode) && locked_by_another(host)) return std::unexpected(win32::kSharingViolation);

    // The stored path is derived back from the host path; the caller's own text, with backslashes,
    // is used only if that mapping fails.
    const std::string original = to_windows_path(host).value_or(to_backslashes(windows_path));
    if (path_starts_with(original, fmt::format("{}:\\$Recycle.Bin", *letter)))
        return std::unexpected(win32::kAccessDenied);  // the bin cannot be put in itself
    const std::string bin = TRY(bin_host_folder(*letter));
    TRY(make_folder(bin.substr(0, bin.rfind('/')), 0755));
    TRY(make_folder(bin, 0700));

    const std::string extension = path_extension(original);
    std::string suffix;
    // Both names must be free, since rename would silently replace an existing "$R" file. With 36
    // characters in six places there are 2,176,782,336 random parts, so a second round is rare.
    do {
        // Both names share this suffix, as in "$IAB12CD.txt" and "$RAB12CD.txt", which ties a
        // payload to its record.
        suffix = random_suffix() + (extension.empty() ? "" : "." + extension);
    } while (host_exists(bin + "/$I" + suffix) || host_exists(bin + "/$R" + suffix));

    // Metadata first: a reader that sees "$R" then always finds its "$I"; on failure only "$I" goes.
    const std::uint64_t size = item_size(host, st);
    TRY(write_file_atomically(bin + "/$I" + suffix, info_file_bytes(size, filetime_now(), original)));
    // rename works only within one file system. If the item lies on another mount this fails with
    // EXDEV, the record is removed again and the caller gets code 17.
    if (::rename(host.c_str(), (bin + "/$R" + suffix).c_str()) != 0) {
        const int err = errno;
        ::unlink((bin + "/$I" + suffix).c_str());
        return std::unexpected(code_from_errno(err));
    }
    const std::string folder = recycle_bin_folder(*letter);
    LOG_DEBUG(kTarget, "recycled {} as {}\\$R{}", original, folder, suffix);
    return RecycledItem{folder + "\\$I" + suffix, folder + "\\$R" + suffix, size};
}

std::expected<void, Win32Error> empty_recycle_bin(char letter)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (auto fault = injected_fault("empty", fmt::format("{}:\\", upper))) return std::unexpected(*fault);
    const auto drive = find_drive(upper);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    const std::string bin = TRY(bin_host_folder(upper));
    DIR* dir = ::opendir(bin.c_str());
    if (!dir) {
        // A bin that was never created is already empty.
        if (errno == ENOENT) return {};
        return std::unexpected(code_from_errno(errno));
    }
    // The names are collected before anything is deleted, because readdir need not give a reliable
    // listing while entries are being removed.
    std::vector<std::string> entries;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name);
    }
    ::closedir(dir);
    int first_error = 0;
    // Payloads before their metadata, so an interrupted run never leaves "$R" without "$I".
    std::stable_partition(entries.begin(), entries.end(), [](const std::string& n) { return !n.starts_with("$I"); });
    // One entry that cannot be removed does not stop the rest; the first error is reported at the
    // end.
    for (const auto& name : entries)
        if (const int err = remove_tree(bin + "/" + name); err != 0 && first_error == 0) first_error = err;
    LOG_DEBUG(kTarget, "emptied the recycle bin of {}: ({} entries)", upper, entries.size());
    if (first_error != 0) return std::unexpected(code_from_errno(first_error));
    return {};
}

std::expected<void, Win32Error> empty_all_recycle_bins()
{
    std::expected<void, Win32Error> result;
    // Only the first failure is kept, and the remaining drives are still emptied after it.
    for (char letter : drive_letters())
        if (auto emptied = empty_recycle_bin(letter); !emptied && result) result = emptied;
    return result;
}

// An empty root means all mapped drives, otherwise only the drive named by the root's letter. The
// bins are looked through first, because finding nothing to delete is reported as kEInvalidArg and
// not as success.
std::uint32_t shell_empty_recycle_bin(std::string_view root, std::uint32_t flags)
{
    std::vector<char> letters;
    if (root.empty()) {
        letters = drive_letters();
    } else if (auto letter = path_drive_letter(root); letter && find_drive(*letter)) {
        letters.push_back(*letter);
    } else {
        return hresult_from_win32(win32::kPathNotFound);
    }
    bool anything = false;
    for (char letter : letters) {
        auto bin = bin_host_folder(letter);
        DIR* dir = bin ? ::opendir(bin->c_str()) : nullptr;
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir))
            if (std::string_view name = entry->d_name; name != "." && name != "..") anything = true;
        ::closedir(dir);
    }
    LOG_DEBUG(kTarget, "SHEmptyRecycleBin({:?}, {:#x})", root, flags);
    if (!anything) return kEInvalidArg;
    if (root.empty()) {
        if (auto emptied = empty_all_recycle_bins(); !emptied) return hresult_from_win32(emptied.error());
    } else if (auto emptied = empty_recycle_bin(letters.front()); !emptied) {
        return hresult_from_win32(emptied.error());
    }
    return kSOk;
}

// ---- Change notification ----

void notify_shell_change(std::uint32_t event_id, std::uint32_t flags)
{
    change_notifications.fetch_add(1);
    LOG_DEBUG(kTarget, "shell change notification {:#x} (flags {:#x}): nothing listens on this machine", event_id,
              flags);
}

std::uint64_t shell_change_notification_count()
{
    return change_notifications.load();
}

// ---- Indirect strings ----

std::expected<std::string, Win32Error> load_indirect_string(std::string_view source)
{
    const auto profile = machine();
    // The exact spelling is tried over the whole table first, so it wins over a key that differs
    // only in case.
    for (const auto& [key, value] : profile->indirect_strings)
        if (key == source) return value;
    for (const auto& [key, value] : profile->indirect_strings)
        if (equals_ignore_case(key, source)) return value;
    return std::unexpected(win32::kFileNotFound);
}

// ---- Elevated relaunch ----

bool desktop_present()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

// Returns 42 once the program has started and an error code when the launch fails or is refused.
// The call blocks while the authorisation prompt is open, for about two minutes at most before it
// gives up, so expect a long wait on the calling thread.
int relaunch_elevated(const std::string& executable, const std::string& working_folder)
{
    const auto& document = machine()->document;
    // An integer in the profile answers in place of a real launch, so no prompt appears and no
    // process starts.
    if (auto it = document.find("relaunch_result"); it != document.end() && it->is_number_integer()) {
        LOG_DEBUG(kTarget, "relaunch of {} answered by the profile: {}", executable, it->get<int>());
        return it->get<int>();
    }
    auto host_of = [](const std::string& path) -> std::string {
        if (path.empty() || path.starts_with("/")) return path;
        return to_host_path(path).value_or(path);
    };
    const std::string program = host_of(executable);
    const std::string folder = host_of(working_folder == "." ? std::string() : working_folder);
    auto pkexec = resolve_program("pkexec");
    auto env_tool = resolve_program("env");
    if (!desktop_present() || !pkexec || !env_tool) {
        LOG_WARN(kTarget, "no desktop or no pkexec: cannot ask for administrator rights");
        return static_cast<int>(win32::kFileNotFound);
    }
    // pkexec clears the environment; the elevated instance still needs the session's display.
    std::vector<std::string> args{*pkexec, *env_tool};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "TOLVASKERN_MACHINE"})
        if (const char* value = std::getenv(name); value && *value) args.push_back(fmt::format("{}={}", name, value));
    args.push_back(program);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not be changed or destroyed before
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, pkexec->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not have to set errno.
    if (rc != 0) return static_cast<int>(code_from_errno(rc));

    // pkexec execs the program only after the user agreed; until then its name stays "pkexec".
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Every 100 ms this looks for one of two signs: the child has exited, or its name has changed.
    // If neither shows by the deadline the child is told to stop.
    while (std::chrono::steady_clock::now() < give_up_at) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // 126: the user dismissed the prompt, 127: authentication failed.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return code == 126 || code == 127 ? static_cast<int>(win32::kAccessDenied) : 42;
        }
        std::ifstream comm(fmt::format("/proc/{}/comm", pid));
        std::string name;
        // pkexec runs env first, so the name may read "env" before the program's own; either one
        // shows that the user agreed.
        if (std::getline(comm, name) && name != "pkexec") {
            // The child must be waited for or it stays a zombie after it ends. A detached thread
            // does this so the caller need not; pid is captured by value because this function
            // returns first.
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return 42;  // any value above 32 means started
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return static_cast<int>(win32::kAccessDenied);
}

// ---- Showing things to the user ----

namespace {

//! Asks the desktop's file manager (freedesktop FileManager1 on the session bus) to show
//! `host_path`; false when no file manager answered.
bool ask_file_manager(std::string_view method, const std::string& host_path)
{
    ProcessOptions options;
    // The limit keeps a file manager that never replies from holding up the caller's fallback to
    // xdg-open.
    options.deadline = std::chrono::seconds(5);
    // file_uri escapes quotes, so the URI sits safely inside the GVariant text.
    auto shown = run_process("gdbus", {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                                       fmt::format("org.freedesktop.FileManager1.{}", method),
                                       fmt::format("['{}']", file_uri(host_path)), ""},
                             options);
    return shown && shown->exit_code == 0 && !shown->timed_out;
}

}  // namespace

std::expected<void, Win32Error> open_folder(std::string_view windows_path)
{
    // With a log configured the request is only recorded, before the path is resolved, so nothing
    // opens and even an unmapped path is accepted.
    if (auto log = open_log_path()) return record_open(*log, "open_folder", windows_path);
    const std::string host = TRY(to_host_path(windows_path));
    if (ask_file_manager("ShowFolders", host)) return {};
    return xdg_open(host);
}

std::expected<void, Win32Error> select_in_folder(std::string_view windows_path)
{
    if (auto log = open_log_path()) return record_open(*log, "select", windows_path);
    const std::string host = TRY(to_host_path(windows_path));
    if (ask_file_manager("ShowItems", host)) return {};
    // No file manager on the bus: show the parent folder without a selection.
    const auto cut = host.rfind('/');
    // For "/notes.txt" the last slash is at 0 and substr would give an empty string, so the root
    // is named outright; "/a/b.txt" gives "/a".
    return xdg_open(cut == 0 ? std::string("/") : host.substr(0, cut));
}

std::expected<void, Win32Error> open_with_default(std::string_view url_or_windows_path)
{
    if (auto log = open_log_path()) return record_open(*log, "open", url_or_windows_path);
    // The URL test comes first, as a URL has no host path to look up; it goes to xdg-open
    // unchanged.
    if (looks_like_url(url_or_windows_path)) return xdg_open(std::string(url_or_windows_path));
    const std::string host = TRY(to_host_path(url_or_windows_path));
    return xdg_open(host);
}

}  // namespace tolvaskern::platform
