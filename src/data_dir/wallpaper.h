// The custom wallpaper: one picture file "wallpaper.<ext>" directly in the data directory,
// admitted to the asset protocol's in-memory scope so the web view may load it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolvaskern::data_dir {

inline constexpr std::uint64_t kWallpaperMaxBytes = 20ull * 1024 * 1024;

//! Copies the picture in as wallpaper.<lower-case ext>; answers the installed file's path.
std::expected<std::string, std::string> install_wallpaper(const std::string& source);
//! The first installed wallpaper that is a regular file, or "".
std::string get_wallpaper_path();
std::expected<void, std::string> clear_wallpaper();
//! Installed wallpaper files of the current data directory; a listing failure is logged.
std::vector<std::string> list_installed_wallpapers();
//! Admits the installed wallpaper again at start (the scope is not remembered).
void restore_wallpaper_scope();

}  // namespace tolvaskern::data_dir
