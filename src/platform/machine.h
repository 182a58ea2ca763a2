// The machine profile: which simulated Windows machine the back end runs on.
// Read once from TOLVASKERN_MACHINE (a JSON file); without it, defaults describe this Linux machine.
// On Windows the machine is the real one: the defaults are empty and a profile only pins what
// tests need (environment, known folders, token answers, settings, injected faults).
// Tests install a profile of their own with install_machine().
#pragma once
#include "support/json.h"
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvaskern::platform {

enum class DriveType { Fixed, Removable, Remote, Cdrom, Ram };

struct DriveConfig {
    char letter = 'C';         //!< upper case
    std::string root;          //!< host folder the drive's root maps to
    DriveType type = DriveType::Fixed;
    std::string fs;            //!< file-system name; empty = ask the image, then statfs
    std::string label;
    std::string image;         //!< raw volume image or block device read for \\.\X:
    std::uint32_t cluster_size = 0;  //!< 0 = from statfs
    // Capacity as GetDiskFreeSpaceEx reports it; each figure left out comes from statfs. The
    // braces let a drive be written as a short aggregate without naming them.
    std::optional<std::uint64_t> total_bytes{};
    std::optional<std::uint64_t> free_bytes{};       //!< free on the volume
    std::optional<std::uint64_t> available_bytes{};  //!< free for the caller; defaults to free_bytes
    Win32Error space_error = 0;   //!< non-zero: the capacity query fails with this code
    Win32Error volume_error = 0;  //!< non-zero: the volume query (label, file system) fails with it
};

//! An injected failure: operation `op` ("delete", "open", "read", "metadata", "list", "rename",
//! "protect", ...) on Windows path `path` (compared case-insensitively) fails with `code`.
struct FaultConfig {
    std::string path;
    std::string op;
    Win32Error code = 0;
};

struct MachineProfile {
    std::vector<DriveConfig> drives;
    //! Raw environment entries in profile order; values starting with "/" are host paths.
    std::vector<std::pair<std::string, std::string>> env;
    std::string registry;   //!< SQLite file of the registry store (host path)
    std::string tools;      //!< host folder searched first for Windows tools
    std::optional<bool> elevated;
    std::optional<std::string> user_sid;
    std::vector<std::pair<std::string, std::string>> known_folders;
    std::vector<std::pair<std::string, std::string>> indirect_strings;
    std::vector<FaultConfig> faults;
    //! The whole profile document, for facilities with settings of their own
    //! (code pages, scripted dialog answers, relaunch answer, ...).
    json document = json::object();
};

//! Parses a profile document (all fields optional). Unknown fields are kept in `document`.
std::expected<MachineProfile, std::string> parse_machine_profile(const json& document);
//! Reads and parses a profile file.
std::expected<MachineProfile, std::string> load_machine_profile(const std::string& host_path);
//! The profile for a plain Linux run: C: is "/", environment derived from HOME and XDG folders.
MachineProfile default_machine_profile();

//! Where the current machine's profile file lies (TOLVASKERN_MACHINE); empty when none is named.
std::string machine_profile_path();
//! The current machine. First call loads TOLVASKERN_MACHINE (or the defaults; a broken
//! profile file is logged and replaced by the defaults).
std::shared_ptr<const MachineProfile> machine();
//! Replaces the current machine (tests, or start-up after loading).
void install_machine(MachineProfile profile);

//! The injected fault for an operation on a Windows path, if the profile names one.
std::optional<Win32Error> injected_fault(std::string_view op, std::string_view windows_path);

//! A text setting of the current profile ("exe_path", "current_dir", "open_log", ...); nothing
//! when it is absent or not text.
std::optional<std::string> profile_text(const char* field);
//! A figure the current profile pins in one of its sections ("system_info": {"processors": 8});
//! nothing when it is absent, not a whole number or negative.
std::optional<std::uint64_t> profile_figure(const char* section, const char* field);

}  // namespace tolvaskern::platform
