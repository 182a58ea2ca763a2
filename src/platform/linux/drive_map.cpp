/*
 * Translates between Windows drive paths and host paths by the drives of the current machine
 * profile, and reports a drive's capacity and file system. to_host_path() goes from the letter to
 * the drive's root and then down the names, ignoring case where the exact spelling is missing.
 * to_windows_path() goes back by choosing the deepest root that holds the path. The roots it
 * compares come from root_forms(), a cache behind a mutex that is refilled when machine() hands
 * out another profile.
 */
#include "platform/drive_map.h"

#include "platform/win_path.h"
#include "support/log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include <dirent.h>    // for opendir: the case-insensitive lookup lists a folder
#include <fcntl.h>     // for open of a drive image's boot sector
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tolvaskern::platform {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::drive_map";

// Root folder text without a trailing slash ("/" stays "/").
std::string trim_root(std::string root)
{
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// The slash is added only when missing, so "/" and "etc" give "/etc", not "//etc".
std::string host_append(const std::string& base, std::string_view name)
{
    std::string out = base;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The entry of `folder` equal to `name` ignoring case; the first in name order when several are.
std::optional<std::string> find_ignoring_case(const std::string& folder, std::string_view name)
{
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(opendir(folder.c_str()));
    // A folder that cannot be opened looks like one without a match; to_host_path() then keeps the
    // name as written.
    if (!dir) return std::nullopt;
    auto wanted = name_key(name);
    std::optional<std::string> best;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (name_key(candidate) != wanted) continue;
        // readdir() promises no order, so the smallest name is kept to make the answer repeatable:
        // "README" wins over "Readme", as 'E' sorts before 'e'.
        if (!best || candidate < *best) best = std::string(candidate);
    }
    return best;
}

std::string file_system_name(long magic)
{
    // With a 32-bit long, a value such as 0xFF534D42 arrives negative; the unsigned cast lets it
    // match its case.
    switch (static_cast<unsigned long>(magic)) {
    case 0xEF53: return "ext4";  // ext2/3/4 share one magic number
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlay";
    case 0x7366746E: return "NTFS";
    case 0x5346544E: return "NTFS";
    case 0x65735546: return "fuseblk";
    case 0x4D44: return "FAT32";
    case 0x2011BAB0: return "exFAT";
    case 0x2FC12FC1: return "zfs";
    case 0x6969: return "NFS";
    case 0xFF534D42:
    case 0xFE534D42: return "SMB";
    case 0x9660: return "CDFS";
    default: return "unknown";
    }
}

// "NTFS" when a drive image's boot sector carries the NTFS OEM id.
std::optional<std::string> image_file_system(const std::string& image)
{
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char oem[8] = {};
    // The OEM id is eight bytes, padded with spaces, after the boot sector's three-byte jump. An
    // image shorter than 11 bytes gives a short read and fails the length test below.
    ssize_t n = ::pread(fd, oem, sizeof oem, 3);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof oem) && std::string_view(oem, sizeof oem) == "NTFS    ") return "NTFS";
    return std::nullopt;
}

// Host roots of the current machine in both spellings (as configured and resolved), cached per profile.
struct RootForms {
    char letter;
    std::string configured;
    std::string resolved;
};

std::vector<RootForms> root_forms()
{
    static std::mutex mutex;
    // Weak, so the cache does not keep an old profile alive. An expired one locks to null, so a
    // new profile at the same address is not mistaken for it.
    static std::weak_ptr<const MachineProfile> cached_for;
    static std::vector<RootForms> cached;
    auto profile = machine();
    std::lock_guard lock(mutex);
    if (cached_for.lock() != profile) {
        cached.clear();
        for (const auto& drive : profile->drives) {
            RootForms forms{drive.letter, trim_root(drive.root), {}};
            char resolved[PATH_MAX];
            // A root that does not resolve leaves this spelling empty, and to_windows_path() skips
            // it until the profile changes.
            if (::realpath(drive.root.c_str(), resolved)) forms.resolved = trim_root(resolved);
            cached.push_back(std::move(forms));
        }
        cached_for = profile;
    }
    // Handed out as a copy, so the caller can read it after the lock is gone while another thread
    // refills the cache.
    return cached;
}

}  // namespace

std::vector<char> drive_letters()
{
    std::vector<char> letters;
    for (const auto& drive : machine()->drives) letters.push_back(drive.letter);
    std::ranges::sort(letters);
    return letters;
}

std::optional<DriveConfig> find_drive(char letter)
{
    // The letter may come in either case, but the profile's letter is compared as stored and must
    // be upper case to be found. The unsigned char cast keeps toupper() defined for negative
    // chars.
    char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& drive : machine()->drives)
        if (drive.letter == wanted) return drive;
    return std::nullopt;
}

std::expected<DriveCapacity, Win32Error> drive_capacity(const DriveConfig& drive, const std::string& host_path)
{
    if (drive.space_error) return std::unexpected(drive.space_error);
    DriveCapacity capacity;
    // The host is asked only when the profile leaves out the total or the free figure. With 100
    // total and 40 free configured, statfs() is not called and the caller gets 100, 40 and 40.
    if (!drive.total_bytes || !drive.free_bytes) {
        struct statfs st {};
        if (::statfs(host_path.c_str(), &st) != 0) {
            LOG_DEBUG(kTarget, "drive {}: statfs {} failed (errno {})", drive.letter, host_path, errno);
            return std::unexpected(errno == ENOENT || errno == ENOTDIR ? win32::kNotReady : win32_from_errno(errno));
        }
        // f_blocks counts in f_frsize units; f_bsize stands in when that is zero. 1000 blocks of
        // 4096 make 4,096,000 bytes.
        auto block = static_cast<std::uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
        capacity.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * block;
        // f_bavail leaves out the blocks reserved for root, which f_bfree below includes.
        capacity.free_bytes = static_cast<std::uint64_t>(st.f_bavail) * block;
        capacity.total_free_bytes = static_cast<std::uint64_t>(st.f_bfree) * block;
    }
    if (drive.total_bytes) capacity.total_bytes = *drive.total_bytes;
    if (drive.free_bytes) capacity.total_free_bytes = *drive.free_bytes;
    // What the caller may use: its own figure, else all the volume's free space (no quota).
    if (drive.available_bytes) capacity.free_bytes = *drive.available_bytes;
    else if (drive.free_bytes) capacity.free_bytes = *drive.free_bytes;
    return capacity;
}

std::expected<DriveInfoRecord, Win32Error> drive_info(char letter)
{
    auto drive = find_drive(letter);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    DriveInfoRecord info;
    info.letter = drive->letter;
    info.root_path = std::string(1, drive->letter) + ":\\";
    info.host_root = drive->root;
    info.type = drive->type;
    info.label = drive->label;
    struct statfs st {};
    if (::statfs(drive->root.c_str(), &st) != 0) {
        LOG_DEBUG(kTarget, "drive {}: statfs {} failed (errno {})", drive->letter, drive->root, errno);
        return std::unexpected(win32::kNotReady);
    }
    // Tested after statfs(), so a missing root folder is reported as not ready even when the
    // profile also sets a volume error.
    if (drive->volume_error) return std::unexpected(drive->volume_error);
    take_capacity(info, *drive);
    info.cluster_size = drive->cluster_size ? drive->cluster_size : static_cast<std::uint32_t>(st.f_bsize);
    // The profile's name comes first, then the drive image's boot sector, then the type of the
    // mounted file system. An image without the NTFS id falls through to the last.
    if (!drive->fs.empty()) info.file_system = drive->fs;
    else if (auto from_image = drive->image.empty() ? std::nullopt : image_file_system(drive->image))
        info.file_system = *from_image;
    else info.file_system = file_system_name(st.f_type);
    return info;
}

std::expected<std::string, Win32Error> to_host_path(std::string_view windows_path)
{
    auto parsed = parse_path(windows_path);
    bool disk = parsed.prefix == PathPrefix::Disk || parsed.prefix == PathPrefix::VerbatimDisk;
    // Network paths and drive-relative ones such as "C:notes.txt" have no fixed place under a
    // drive root.
    if (!disk || !parsed.has_root) return std::unexpected(win32::kPathNotFound);
    auto drive = find_drive(*parsed.drive);
    if (!drive) return std::unexpected(win32::kPathNotFound);

    // "." and ".." are resolved as text and never climb above the drive root.
    const auto parts = resolve_dot_components(parsed.components, true);
    // The names are all checked before the disk is touched, so a bad name gives the same error
    // whether or not its parents exist.
    for (const auto& part : parts)
        if (!is_valid_windows_name(part)) return std::unexpected(win32::kInvalidName);

    std::string host = trim_root(drive->root);
    // Most paths exist exactly as written: then every component does, and one lstat of the whole
    // path stands for the component-by-component look-up below.
    {
        std::string exact = host;
        for (const auto& part : parts) {
            if (exact.empty() || exact.back() != '/') exact += '/';
            exact += part;
        }
        struct stat st {};
        // A bare drive root has no parts; it skips this test and is returned below without a check
        // that it exists.
        if (!parts.empty() && ::lstat(exact.c_str(), &st) == 0) return exact;
    }
    // Under a missing folder nothing can exist, so the remaining names are appended as written,
    // which gives callers a path to create. With root /srv/c and a folder Users/ann,
    // C:\Users\ANN\new.txt becomes /srv/c/Users/ann/new.txt.
    bool parent_exists = true;
    for (auto part : parts) {
        std::string exact = host_append(host, part);
        if (!parent_exists) {
            host = std::move(exact);
            continue;
        }
        struct stat st {};
        if (::lstat(exact.c_str(), &st) == 0) {
            host = std::move(exact);
            continue;
        }
        // Other errors, such as a file in the middle of the path or a folder without access, end
        // the look-up; the caller's own system call then reports them.
        if (errno == ENOENT) {
            if (auto found = find_ignoring_case(host, part)) {
                host = host_append(host, *found);
                continue;
            }
        }
        host = std::move(exact);
        parent_exists = false;
    }
    return host;
}

std::optional<std::string> to_windows_path(std::string_view host_path)
{
    if (!host_path.starts_with('/')) return std::nullopt;
    // Normalised as text alone: "." and ".." go, but links are not followed.
    std::string normal = trim_root(std::filesystem::path(host_path).lexically_normal().string());

    const auto roots = root_forms();
    const RootForms* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& forms : roots) {
        // Both spellings are tried because getcwd() and realpath() return resolved paths, while
        // the profile may name a root through a link.
        for (const std::string* root : {&forms.configured, &forms.resolved}) {
            if (root->empty()) continue;
            bool inside = *root == "/" || normal == *root ||
                          (normal.starts_with(*root) && normal[root->size()] == '/');
            // The deepest root wins: a drive mounted inside another drive's folder owns its tree.
            std::size_t depth = *root == "/" ? 0 : root->size();
            if (inside && (!best || depth > best_length)) {
                best = &forms;
                best_length = depth;
            }
        }
    }
    if (!best) return std::nullopt;
    // What is left is empty or starts with a slash: /mnt/c/a/b under /mnt/c leaves "/a/b". For the
    // root "/" the length is 0 and the whole path stays.
    std::string rest = normal.substr(std::min(best_length, normal.size()));
    if (rest.find('\\') != std::string::npos) return std::nullopt;  // a name Windows cannot show
    std::string out = std::string(1, best->letter) + ":\\";
    for (char ch : rest) {
        if (ch == '/') {
            // The drive prefix already ends in a backslash, so the first slash adds none: "/a/b"
            // becomes C:\a\b.
            if (!out.ends_with('\\')) out += '\\';
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace tolvaskern::platform
