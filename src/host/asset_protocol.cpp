/*
 * Serves local files by turning the encoded URL path into a canonical path and answering only if
 * that exact string was admitted earlier. File operations go through replaceable callbacks, so
 * admitting and serving both depend on set_file_access having run first. Both also use the same
 * canonical callback, which is what makes their strings comparable. The callbacks and the admitted
 * set sit behind separate mutexes, and file work runs with neither held.
 */
#include "host/asset_protocol.h"

#include "host/assets.h"
#include "support/log.h"

#include <optional>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::asset_protocol";

std::mutex access_mutex;
FileAccess file_access;

// Returns a copy so that slow file work runs without the lock, and a request keeps one consistent
// set of callbacks even if they are replaced meanwhile.
FileAccess current_access()
{
    std::lock_guard lock(access_mutex);
    return file_access;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

AssetResponse refusal(int status, std::string text)
{
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must exist: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41"
        // passes and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::expected<void, std::string> AssetScope::allow_file(const std::string& path)
{
    auto access = current_access();
    if (!access.canonical || !access.is_regular_file)
        return std::unexpected(std::string("asset protocol has no file access"));
    auto canonical = access.canonical(path);
    if (!canonical)
        return std::unexpected(canonical.error());
    if (!access.is_regular_file(*canonical))
        return std::unexpected("not a regular file: " + path);
    std::lock_guard lock(mutex_);
    files_.insert(*canonical);
    LOG_DEBUG(log_target, "asset scope allows {}", *canonical);
    return {};
}

bool AssetScope::is_allowed(const std::string& canonical_path) const
{
    std::lock_guard lock(mutex_);
    return files_.contains(canonical_path);
}

void AssetScope::clear()
{
    std::lock_guard lock(mutex_);
    files_.clear();
}

AssetScope& asset_scope()
{
    static AssetScope scope;
    return scope;
}

void set_file_access(FileAccess access)
{
    std::lock_guard lock(access_mutex);
    file_access = std::move(access);
}

AssetResponse serve_asset_request(std::string_view encoded_path)
{
    // The query is cut before decoding, so an escaped "%3F" stays part of the file name:
    // "a%3Fb?v=1" becomes "a?b".
    auto query = encoded_path.find_first_of("?#");
    if (query != std::string_view::npos)
        encoded_path = encoded_path.substr(0, query);
    auto path = percent_decode(encoded_path);
    // A NUL byte would end the path early in C-style file calls, so it is refused like a malformed
    // escape.
    if (!path || path->empty() || path->find('\0') != std::string::npos)
        return refusal(400, "bad asset path");
    auto access = current_access();
    if (!access.canonical || !access.read || !access.is_regular_file)
        return refusal(403, "asset protocol has no file access");
    // Canonical form first, so that links, "..", "." and letter case cannot reach a file
    // outside the scope under another spelling.
    auto canonical = access.canonical(*path);
    // The file type is tested again because the file may have changed since it was admitted.
    if (!canonical || !asset_scope().is_allowed(*canonical) || !access.is_regular_file(*canonical)) {
        LOG_WARN(log_target, "asset protocol refused {}", *path);
        return refusal(403, "forbidden path");
    }
    auto bytes = access.read(*canonical);
    if (!bytes)
        return refusal(404, bytes.error());
    return {200, content_type_for(*canonical), std::move(*bytes)};
}

}  // namespace tolvaskern::host
