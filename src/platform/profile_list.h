// The current user's profile folder as the machine records it: the profile list
// (HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\<SID>), which
// only administrators write and GetUserProfileDirectory reads for a token. USERPROFILE is the
// starting process's to set, so an elevated run places the user's folders by this instead.
#pragma once
#include <optional>
#include <string>

namespace tolvaskern::platform {

//! The key below HKEY_LOCAL_MACHINE holding one subkey per account's SID.
inline constexpr const char* kProfileListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

//! The profile folder of the current user's SID: its ProfileImagePath (%SystemDrive% and
//! %SystemRoot% taken from the machine's Windows folder), else the profile's configured "Profile"
//! known folder. Unelevated, USERPROFILE as a last resort; elevated, nothing when the machine
//! does not say (a list key that others than administrators may change says nothing).
std::optional<std::string> recorded_user_profile();

}  // namespace tolvaskern::platform
