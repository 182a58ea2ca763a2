/*
 * Backs a simulated Windows machine with a temporary host folder: each drive is a directory below
 * it, and host() maps Windows paths into those directories. Option calls collect state, and
 * document() turns that state into a JSON profile. install() adds C: and the default folders,
 * writes the profile to disk and passes the same document on to become this process's machine.
 * Options changed later reach that machine only at the next install(), while the file helpers act
 * on the folders at once. The destructor puts back the earlier machine and environment variable
 * before it deletes the tree.
 */
#include "support/fixture_machine.h"
#include "support/fixture_layout.h"

#include "platform/profile_list.h"
#include "platform/registry.h"
#include "platform/win_path.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/fs.h>   // for FS_IOC_GETFLAGS / FS_IMMUTABLE_FL (chattr +i)
#include <sys/file.h>   // for flock: a file held by "another process"
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>   // for mkfifo
#include <sys/un.h>
#include <unistd.h>

#include <tbb/task_arena.h>

namespace fs = std::filesystem;

namespace tolvaskern::test_support {
namespace {

std::string make_temp_root()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() replaces the six X's in place, so the pattern
    // itself becomes the result.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvaskern-fixture-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("fixture machine: mkdtemp failed");
    return pattern;
}

bool change_immutable(const std::string& host_path, bool value)
{
    // O_NOFOLLOW makes a symbolic link fail here instead of changing its target, and O_NONBLOCK
    // keeps a fifo from blocking the open.
    int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; the file's other flags are written back as they were
        // read.
        flags = value ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool windows_fixture()
{
    return false;
}

bool under_wine()
{
    return false;
}

std::string stored_spelling(std::string_view windows_path)
{
    return std::string(windows_path);
}

void with_pool_threads(unsigned threads, const std::function<void()>& body)
{
    // The arena's limit counts the calling thread, which joins it in execute(), so with threads =
    // 1 the parallel loops in body run on the caller alone.
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute(body);
}

FixtureMachine::FixtureMachine() : root_(make_temp_root())
{
    fs::create_directories(root_ + "/drives");
}

FixtureMachine::~FixtureMachine()
{
    if (installed_ && previous_) platform::install_machine(*previous_);
    if (shared_) {
        if (shared_previous_) ::setenv("TOLVASKERN_MACHINE", shared_previous_->c_str(), 1);
        else ::unsetenv("TOLVASKERN_MACHINE");
    }
    // Comes before the permission pass and the removal: an immutable entry refuses both chmod and
    // unlink.
    for (const auto& path : immutable_) change_immutable(path, false);
    // Read-only folders would stop a non-root clean-up: give the owner write access back first.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory() follows links, so without the symlink test a link made by make_link()
        // would have its target's permissions changed. The folder is opened up before the iterator
        // advances into it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

FixtureMachine& FixtureMachine::share_with_children()
{
    // The old value is saved on the first call only; a second call would otherwise record this
    // fixture's own path as the value to restore. The file named by the variable exists once
    // install() has written it.
    if (!shared_) {
        if (const char* previous = std::getenv("TOLVASKERN_MACHINE")) shared_previous_ = previous;
        shared_ = true;
    }
    ::setenv("TOLVASKERN_MACHINE", profile_path().c_str(), 1);
    return *this;
}

FixtureMachine& FixtureMachine::drive(char letter, FixtureDrive options)
{
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (auto& d : drives_)
        if (d.letter == letter) {
            // A repeated letter replaces the earlier options as a whole, without merging, and
            // keeps the folder. drive('d') after drive('D') changes the same entry, backed by
            // drives/d.
            d.options = std::move(options);
            return *this;
        }
    drives_.push_back({letter, std::move(options)});
    fs::create_directories(root_ + "/drives/" + std::string(1, static_cast<char>(std::tolower(letter))));
    return *this;
}

FixtureMachine& FixtureMachine::tools()
{
    tools_ = true;
    fs::create_directories(tools_path());
    return *this;
}

json FixtureMachine::document() const
{
    json doc = json::object();
    json drives = json::array();
    for (const auto& d : drives_) {
        json item = {{"letter", std::string(1, d.letter)},
                     {"root", root_ + "/drives/" + std::string(1, static_cast<char>(std::tolower(d.letter)))},
                     {"type", d.options.type_name}};
        // Empty strings and zero codes or sizes are left out of the profile. The three capacity
        // figures are optionals, so an explicit 0 is still written: capacity(4096, 0) gives
        // free_bytes 0, a full volume.
        if (!d.options.fs_name.empty()) item["fs"] = d.options.fs_name;
        if (!d.options.label_text.empty()) item["label"] = d.options.label_text;
        if (!d.options.image_path.empty()) item["image"] = d.options.image_path;
        if (d.options.cluster_bytes) item["cluster_size"] = d.options.cluster_bytes;
        if (d.options.total) item["total_bytes"] = *d.options.total;
        if (d.options.free) item["free_bytes"] = *d.options.free;
        if (d.options.available) item["available_bytes"] = *d.options.available;
        if (d.options.space_code) item["space_error"] = d.options.space_code;
        if (d.options.volume_code) item["volume_error"] = d.options.volume_code;
        drives.push_back(std::move(item));
    }
    doc["drives"] = std::move(drives);
    doc["registry"] = registry_path();
    // Runs last so that a field given through set() can also replace "drives" or "registry".
    add_common_fields(doc);
    return doc;
}

std::string FixtureMachine::install()
{
    // Must precede document(), which lists only the drives known by then.
    if (std::none_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.letter == 'C'; }))
        drive('C');
    if (windows_layout_)
        for (const char* folder : kLayoutFolders) make_folder(std::string("C:\\") + folder);

    json doc = document();
    {
        // The inner scope closes the file, and so flushes it, before the machine is installed.
        std::ofstream out(profile_path(), std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << '\n';
        if (!out) throw std::runtime_error("fixture machine: cannot write " + profile_path());
    }
    // An elevated run places the user's folders by the machine's profile list, as Windows
    // records the default user's profile there; only elevated fixtures pay for the registry.
    if (windows_layout_ && elevated_.value_or(false)) record_default_profile();
    return install_document(doc);
}

// Writes a key named after user_sid_ below the profile list, so user_sid() has to be called before
// install(). The path keeps %SystemDrive% unexpanded, and the ExpandSz type tells readers to
// expand it.
void FixtureMachine::record_default_profile() const
{
    auto store = platform::RegistryStore::open(registry_path(), platform::Token{user_sid_, true, false});
    if (!store) return;  // a test that damages the store on purpose
    auto key = (*store)->create_key(platform::Hive::LocalMachine,
                                    std::string(platform::kProfileListKey) + "\\" + user_sid_,
                                    platform::access::kKeyAllAccess);
    if (!key) throw std::runtime_error("fixture machine: cannot record the profile list");
    (void)key->set_string("ProfileImagePath", "%SystemDrive%\\Users\\tester", platform::ValueType::ExpandSz);
}

// Lower-cases the drive letter only: D:\Some\Path\a.txt becomes drives/d/Some/Path/a.txt under the
// root. It doesn't check that the drive was added, and it throws for a path without a drive
// letter.
std::string FixtureMachine::host(std::string_view windows_path) const
{
    auto parsed = platform::parse_path(windows_path);
    if (!parsed.drive) throw std::invalid_argument("fixture machine: not a drive path: " + std::string(windows_path));
    std::string out = root_ + "/drives/" + std::string(1, static_cast<char>(std::tolower(*parsed.drive)));
    for (const auto& component : parsed.components) out += "/" + component;
    return out;
}

void FixtureMachine::make_folder(std::string_view windows_path) const
{
    fs::create_directories(host(windows_path));
}

std::string FixtureMachine::write_file(std::string_view windows_path, std::string_view content) const
{
    auto path = host(windows_path);
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode and the explicit length store the content byte for byte, embedded NULs included;
    // an existing file is overwritten.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("fixture machine: cannot write " + path);
    return path;
}

std::optional<std::string> FixtureMachine::read_file(std::string_view windows_path) const
{
    std::ifstream in(host(windows_path), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    // For an empty file this insertion sets failbit on text, but str() still returns "", so an
    // empty file stays distinct from one that can't be opened.
    text << in.rdbuf();
    return text.str();
}

bool FixtureMachine::exists(std::string_view windows_path) const
{
    std::error_code ec;
    // Looks at the entry itself, not at what it points to, so a dangling link counts as existing.
    // A failed lookup reports false.
    return fs::symlink_status(host(windows_path), ec).type() != fs::file_type::not_found && !ec;
}

void FixtureMachine::make_read_only(std::string_view windows_path) const
{
    // Takes the write bit from owner, group and others and keeps the rest, so 0644 becomes 0444.
    // On a link it is the target that changes.
    fs::permissions(host(windows_path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void FixtureMachine::make_link(std::string_view windows_link, std::string_view windows_target) const
{
    auto link = host(windows_link);
    fs::create_directories(fs::path(link).parent_path());
    // The target needn't exist, which allows dangling links, but an entry already at the link's
    // path makes this throw.
    fs::create_symlink(host(windows_target), link);
}

void FixtureMachine::make_hard_link(std::string_view windows_link, std::string_view windows_target) const
{
    auto link = host(windows_link);
    fs::create_directories(fs::path(link).parent_path());
    fs::create_hard_link(host(windows_target), link);
}

void FixtureMachine::make_fifo(std::string_view windows_path) const
{
    auto path = host(windows_path);
    fs::create_directories(fs::path(path).parent_path());
    if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("fixture machine: cannot make fifo " + path);
}

void FixtureMachine::make_socket(std::string_view windows_path) const
{
    auto path = host(windows_path);
    fs::create_directories(fs::path(path).parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating NUL needs a byte: with Linux's 108-byte
    // sun_path, 107 characters fit and 108 throw. A long TMPDIR can be enough to reach the limit.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("fixture machine: socket path too long " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);  // the socket file stays behind
    if (!bound) throw std::runtime_error("fixture machine: cannot make socket " + path);
}

FixtureMachine::FileLock::FileLock(const std::string& host_path)
    : fd_(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC))
{
    // flock() belongs to the open file description, so this lock also conflicts with another
    // open() of the file in the same process. LOCK_EX waits for as long as someone else holds the
    // lock.
    if (fd_ < 0 || ::flock(static_cast<int>(fd_), LOCK_EX) != 0) throw std::runtime_error("fixture machine: cannot lock " + host_path);
}

FixtureMachine::FileLock::~FileLock()
{
    // Closing the descriptor releases the lock. A moved-from FileLock holds -1 and closes nothing.
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

void install_tool(const std::string& program, const std::string& as)
{
    // The folder of `as` must already exist, as after tools(), and the name must be free. A
    // relative `program` would resolve against the link's folder, not the working directory.
    fs::create_symlink(program, as);
}

bool FixtureMachine::set_immutable(const std::string& host_path, bool value)
{
    bool ok = change_immutable(host_path, value);
    // Recorded only after success. A path cleared later stays in the list, as the destructor's
    // second clearing changes nothing.
    if (ok && value) immutable_.push_back(host_path);
    return ok;
}

}  // namespace tolvaskern::test_support
