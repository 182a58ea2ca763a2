// Delete-on-reboot through MoveFileEx, which records the request where Windows looks for it.
#include "platform/reboot_delete.h"

#include "platform/security.h"
#include "platform/win32/file_api.h"
#include "platform/win_path.h"

#include <aclapi.h>
#include <sddl.h>

namespace tolvaskern::platform {
namespace {

using namespace win32_detail;

// Rights that let an account rename, remove or re-point a folder or what is in it, or give
// itself such rights.
constexpr ACCESS_MASK kRedirecting =
    DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL | GENERIC_WRITE;
// Rights that let an account put a new entry in a folder (or turn it into a junction).
constexpr ACCESS_MASK kAdding = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_ATTRIBUTES;

std::string sid_text(PSID sid)
{
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    std::string out = narrow(text);
    LocalFree(text);
    return out;
}

bool trusted(PSID sid)
{
    return sid && (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                   sid_text(sid) == sid::kTrustedInstaller);
}

// Why an account but SYSTEM, Administrators and TrustedInstaller owns the folder open as
// `handle` or is allowed one of `rights` on it; nothing when none is. Denying entries are not
// weighed: a right allowed anywhere counts.
std::optional<std::string> open_to_others(HANDLE handle, ACCESS_MASK rights, const std::string& shown)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return shown + ": its access list cannot be read";
    LocalDescriptor held(descriptor, &LocalFree);
    if (!trusted(owner)) return shown + " belongs to " + sid_text(owner);
    if (!dacl) return shown + " has no access list";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return shown + ": its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & rights) == 0) continue;
        PSID sid = &allowed->SidStart;
        if (!trusted(sid)) return shown + " lets " + sid_text(sid) + " change it";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> reboot_path_open_to_others(std::string_view windows_path)
{
    const auto parsed = parse_path(windows_path);
    if ((parsed.prefix != PathPrefix::Disk && parsed.prefix != PathPrefix::VerbatimDisk) || !parsed.drive ||
        !parsed.has_root || parsed.components.empty())
        return "the path is on no local drive";
    // Each folder from the drive's root down to the one holding the entry, itself and never what
    // a link leads to. The root is never renamed: only what it lets others do to what is in it counts.
    std::string folder = std::string(1, *parsed.drive) + ":\\";
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        if (parsed.components[i] == "..") return "the path is not in its plain form";
        Handle opened = open_existing(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        if (!opened) return folder + " cannot be looked at";
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(opened.get(), &info)) return folder + " cannot be looked at";
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return folder + " is a link";
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder + " is not a folder";
        const bool root = i == 0;
        const bool holds_entry = i + 1 == parsed.components.size();
        ACCESS_MASK rights = root ? (WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL) : kRedirecting;
        if (holds_entry) rights |= kAdding;
        if (auto why = open_to_others(opened.get(), rights, folder)) return why;
        folder = join_path(folder, parsed.components[i]);
    }
    return std::nullopt;
}

std::expected<void, Win32Error> schedule_delete_on_reboot(std::string_view windows_path)
{
    const std::wstring path = long_path(windows_path);
    // The path itself must exist; a link counts, whatever it points at.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const Win32Error error = last_error();
        return std::unexpected(error == win32::kAccessDenied ? win32::kAccessDenied : win32::kFileNotFound);
    }
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return std::unexpected(last_error());
    return {};
}

}  // namespace tolvaskern::platform
