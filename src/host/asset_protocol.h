// The asset protocol: lets the interface load single local files that the back end has
// allowed (the wallpaper). The scope lives in memory only; start-up allows the installed
// wallpaper again. Folders are never allowed, and a request names one file exactly.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvaskern::host {

//! How the protocol reaches files; start-up installs the platform's file system here.
struct FileAccess {
    //! The file's final path with links resolved and names as stored; an error text otherwise.
    std::function<std::expected<std::string, std::string>(const std::string& path)> canonical;
    //! True for a regular file (not a folder, not a device).
    std::function<bool(const std::string& canonical_path)> is_regular_file;
    //! The whole file.
    std::function<std::expected<std::string, std::string>(const std::string& canonical_path)> read;
};

class AssetScope {
public:
    //! Admits one regular file; the error names why it could not be admitted.
    std::expected<void, std::string> allow_file(const std::string& path);
    //! True when the canonical path was admitted (compared byte for byte).
    bool is_allowed(const std::string& canonical_path) const;
    //! Empties the scope (tests).
    void clear();

private:
    mutable std::mutex mutex_;
    std::set<std::string> files_;
};

//! The process-wide scope.
AssetScope& asset_scope();

//! Installs the file access the protocol and the scope use; without one every file is refused.
void set_file_access(FileAccess access);

//! The URL path prefix of the protocol on the interface's own origin.
inline constexpr std::string_view asset_path_prefix = "/_asset/";

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

//! Answers one request; `encoded_path` is the part after the prefix, percent-decoded once here.
AssetResponse serve_asset_request(std::string_view encoded_path);

//! Percent-decoding, once: "%2541" gives "%41". Malformed escapes give nullopt.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tolvaskern::host
