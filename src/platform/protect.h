// Data protection for the current user, standing in for CryptProtectData / CryptUnprotectData.
//
// Bytes are sealed with libsodium's secretbox (XSalsa20-Poly1305) under a per-user key kept in a
// 0600 file: the profile's "protect_key" (a host path) when set, else "tolvaskern/protect.key"
// under the user's local data folder (LOCALAPPDATA of the profile, else the XDG data home).
// The key is made on first use. Data sealed under another key (another user or machine) or
// altered in any byte fails to unprotect with 13 (ERROR_INVALID_DATA).
#pragma once
#include "support/os_error.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

//! Seals bytes for the current user. Fault op "protect" (path "") injects a failure.
std::expected<std::string, Win32Error> protect_data(std::string_view plain);
//! Opens bytes sealed by protect_data for the current user. Fault op "unprotect" (path "").
std::expected<std::string, Win32Error> unprotect_data(std::string_view sealed);
//! The host path of the current user's key file (empty on Windows, where the system keeps the key).
std::string protect_key_path();

//! `count` cryptographically strong random bytes (BCryptGenRandom on Windows).
std::string random_bytes(std::size_t count);

}  // namespace tolvaskern::platform
