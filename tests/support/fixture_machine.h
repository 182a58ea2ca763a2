// A temporary simulated Windows machine for tests: drives backed by folders, a profile,
// environment, known folders, faults and a tools folder, installed in-process and removed
// again when the fixture goes out of scope.
//
//     FixtureMachine m;
//     m.drive('D').elevated(false).fault("C:\\Temp\\locked.tmp", "delete", 32);
//     m.install();
//     m.write_file("D:\\Some\\Path\\a.txt", "hello");   // mixed-case names on disk
//     child_env.push_back(m.env_assignment());         // TOLVASKERN_MACHINE=... for a child
//
// Drive C always exists. Unless with_windows_layout(false) is called, C carries the usual
// folders (Users\tester\AppData\Local\Temp, Windows, ProgramData, Program Files, ...) and the
// environment points at them.
#pragma once
#include "platform/machine.h"
#include "support/json.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::test_support {

//! Options of a fixture drive, set by chaining: FixtureDrive{}.type("removable").label("Data").
struct FixtureDrive {
    std::string type_name = "fixed";  //!< fixed, removable, remote, cdrom, ram
    std::string fs_name;              //!< empty = statfs of the folder
    std::string label_text;
    std::string image_path;           //!< host path of a raw volume image
    std::uint32_t cluster_bytes = 0;
    std::optional<std::uint64_t> total;      //!< capacity figures; unset = statfs of the folder
    std::optional<std::uint64_t> free;       //!< the volume's free bytes
    std::optional<std::uint64_t> available;  //!< the caller's free bytes
    Win32Error space_code = 0;               //!< fails the capacity query
    Win32Error volume_code = 0;              //!< fails the volume query

    FixtureDrive& type(std::string value) { type_name = std::move(value); return *this; }
    FixtureDrive& fs(std::string value) { fs_name = std::move(value); return *this; }
    FixtureDrive& label(std::string value) { label_text = std::move(value); return *this; }
    FixtureDrive& image(std::string value) { image_path = std::move(value); return *this; }
    FixtureDrive& cluster_size(std::uint32_t value) { cluster_bytes = value; return *this; }
    //! Total and free bytes as Windows would report them (the caller may use all free bytes).
    FixtureDrive& capacity(std::uint64_t total_bytes, std::uint64_t free_bytes)
    {
        total = total_bytes;
        free = free_bytes;
        return *this;
    }
    FixtureDrive& available_bytes(std::uint64_t value) { available = value; return *this; }
    FixtureDrive& space_error(Win32Error code) { space_code = code; return *this; }
    FixtureDrive& volume_error(Win32Error code) { volume_code = code; return *this; }
};

//! True where the fixture is the Windows one (the real machine, not the simulated one).
bool windows_fixture();
//! True when running under Wine.
bool under_wine();

//! The path as its file system spells it (an existing path): as written on the simulated
//! machine, which stores the fixture's own spelling; on Windows the stored one (Wine's own
//! folders are C:\users and C:\windows).
std::string stored_spelling(std::string_view windows_path);

//! Runs body with the parallel pool limited to `threads` workers: a oneTBB arena here; on
//! Windows, where the pool sizes itself by the process's processors, an affinity narrowed to
//! that many of them (fewer when the machine has fewer).
void with_pool_threads(unsigned threads, const std::function<void()>& body);

//! Puts a test program (a fake tool) into a tools folder under a tool's name: a symbolic link
//! here, a copy on Windows (where `program` may lack its ".exe").
void install_tool(const std::string& program, const std::string& as);

//! Skips a test that needs what only the simulated machine gives, naming it, on Windows.
#define SKIP_ON_WINDOWS(what) \
    if (::tolvaskern::test_support::windows_fixture()) GTEST_SKIP() << "Windows: " << what
//! Skips a test that needs what Wine lacks, naming it.
#define SKIP_UNDER_WINE(what) \
    if (::tolvaskern::test_support::under_wine()) GTEST_SKIP() << "Wine: " << what

class FixtureMachine {
public:
    FixtureMachine();
    ~FixtureMachine();
    FixtureMachine(const FixtureMachine&) = delete;
    FixtureMachine& operator=(const FixtureMachine&) = delete;

    //! Adds a drive backed by the folder <root>/drives/<letter>.
    FixtureMachine& drive(char letter, FixtureDrive options = {});
    //! Sets a Windows environment variable (a value starting with "/" is a host path).
    FixtureMachine& env(std::string name, std::string value);
    //! Removes a variable the default layout would set.
    FixtureMachine& unset_env(std::string_view name);
    FixtureMachine& known_folder(std::string name, std::string windows_path);
    FixtureMachine& indirect_string(std::string source, std::string text);
    FixtureMachine& elevated(bool value);
    FixtureMachine& user_sid(std::string sid);
    FixtureMachine& fault(std::string windows_path, std::string op, Win32Error code);
    //! Creates the tools folder (<root>/tools) and names it in the profile.
    FixtureMachine& tools();
    //! The Windows path the program reports as its own executable.
    FixtureMachine& exe_path(std::string windows_path) { return set("exe_path", std::move(windows_path)); }
    //! Names this machine in TOLVASKERN_MACHINE while the fixture lives, so that child processes
    //! (the reg.exe stand-in, fake tools that write files) see the same machine as the test.
    FixtureMachine& share_with_children();
    //! Any other profile field (code pages, scripted answers, ...).
    FixtureMachine& set(std::string field, json value);
    //! The default C: layout and its environment; on unless turned off before install().
    FixtureMachine& with_windows_layout(bool value);

    //! Writes the profile file and installs the machine in this process. May be called again
    //! after further changes. Returns the profile's host path.
    std::string install();

    //! The temporary folder holding everything.
    const std::string& root() const { return root_; }
    std::string profile_path() const { return root_ + "/machine.json"; }
    std::string tools_path() const { return root_ + "/tools"; }
    std::string registry_path() const { return root_ + "/registry.db"; }
    //! "TOLVASKERN_MACHINE=<profile path>", for a child process's environment.
    std::string env_assignment() const { return "TOLVASKERN_MACHINE=" + profile_path(); }
    //! The profile document as install() writes it.
    json document() const;

    //! The host path for a Windows path on one of this fixture's drives, spelled as given
    //! (no case-insensitive lookup: tests use it to create names exactly).
    std::string host(std::string_view windows_path) const;
    //! Creates a folder and its parents, spelled as given.
    void make_folder(std::string_view windows_path) const;
    //! Writes a file (creating its parents), spelled as given; returns its host path.
    std::string write_file(std::string_view windows_path, std::string_view content) const;
    //! Reads a file back through the host path (for checking what the code under test did).
    std::optional<std::string> read_file(std::string_view windows_path) const;
    bool exists(std::string_view windows_path) const;
    //! Clears the owner write bit: the READONLY attribute as the program sees it.
    void make_read_only(std::string_view windows_path) const;
    //! Creates a symbolic link (a name-surrogate reparse point) at `windows_link` pointing to the
    //! host path of `windows_target`.
    void make_link(std::string_view windows_link, std::string_view windows_target) const;
    //! Makes `windows_link` a second name (a hard link) of the existing file `windows_target`.
    void make_hard_link(std::string_view windows_link, std::string_view windows_target) const;
    //! Creates a named pipe and a bound Unix socket: entries a Windows machine never has.
    void make_fifo(std::string_view windows_path) const;
    void make_socket(std::string_view windows_path) const;

    //! Holds a flock() on a file, as another process holding it open would; released when dropped.
    class FileLock {
    public:
        explicit FileLock(const std::string& host_path);
        FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        FileLock(const FileLock&) = delete;
        FileLock& operator=(const FileLock&) = delete;
        FileLock& operator=(FileLock&&) = delete;
        ~FileLock();

    private:
        std::intptr_t fd_ = -1;  //!< a file descriptor; on Windows a HANDLE
    };
    [[nodiscard]] FileLock lock_file(std::string_view windows_path) const { return FileLock(host(windows_path)); }

    //! Sets or clears the immutable flag (chattr +i) of a host path; the fixture clears it again
    //! before cleaning up. False where the file system does not support it.
    bool set_immutable(const std::string& host_path, bool value);

private:
    //! The profile fields both platforms write (environment, token, known folders, faults,
    //! extra fields last so that they win).
    void add_common_fields(json& doc) const;
    //! Records the default user's profile in the machine's profile list, as Windows keeps it.
    void record_default_profile() const;
    //! Installs the profile `doc` (already written to profile_path()); returns that path.
    std::string install_document(const json& doc);
    struct Drive {
        char letter;
        FixtureDrive options;
    };
    std::string root_;
    std::vector<Drive> drives_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> unset_env_;
    std::vector<std::pair<std::string, std::string>> known_folders_;
    std::vector<std::pair<std::string, std::string>> indirect_strings_;
    std::optional<bool> elevated_;
    std::string user_sid_ = "S-1-5-21-1000-2000-3000-1001";
    json faults_ = json::array();
    bool tools_ = false;
    bool windows_layout_ = true;
    json extra_ = json::object();
    std::vector<std::string> immutable_;
    std::shared_ptr<const platform::MachineProfile> previous_;
    bool installed_ = false;
    std::optional<std::string> shared_previous_;  //!< TOLVASKERN_MACHINE before share_with_children
    bool shared_ = false;
};

}  // namespace tolvaskern::test_support
