/*
 * Turns a request path into a served file: the query is stripped, the key is looked up in the
 * sorted table by binary search, and the matching Brotli stream is unpacked into a fresh string.
 * Nothing is cached, so each request for a file decompresses it again. The content types are
 * chosen here for the asset protocol's local files as well.
 */
#include "host/assets.h"

#include "support/log.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::assets";

std::string_view strip_query(std::string_view path)
{
    auto end = path.find_first_of("?#");
    return end == std::string_view::npos ? path : path.substr(0, end);
}

}  // namespace

std::span<const EmbeddedAsset> embedded_assets()
{
    return detail::embedded_asset_entries();
}

std::optional<std::string> decompress(const EmbeddedAsset& entry)
{
    // The stored length fixes the buffer in advance. size goes in as the capacity and comes back
    // as the bytes written, so a stream that ends short is caught below instead of being served
    // with trailing zeros.
    std::string bytes(entry.original_size, '\0');
    size_t size = bytes.size();
    auto result = BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &size,
                                          reinterpret_cast<uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.original_size) {
        LOG_ERROR(log_target, "嵌入资源解压失败: {}", entry.key);
        return std::nullopt;
    }
    return bytes;
}

std::string content_type_for(std::string_view key)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html; charset=utf-8"},
        // Module scripts are refused by browsers unless they come as JavaScript.
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    // A dot counts only after the last slash: in "/v1.2/readme" the dot is at 3 and the slash at
    // 5, so no extension is taken and the generic type is sent.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto extension = key.substr(dot);
        for (const auto& [known, type] : types)
            if (known == extension)
                return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view request_path)
{
    auto path = strip_query(request_path);
    if (path == "/")
        path = "/index.html";
    auto table = embedded_assets();
    // lower_bound gives the first key not less than the path, which may be a different, later key,
    // so equality is tested as well.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const EmbeddedAsset& entry, std::string_view key) { return entry.key < key; });
    if (it == table.end() || it->key != path)
        return std::nullopt;
    auto bytes = decompress(*it);
    if (!bytes)
        return std::nullopt;
    return Asset{std::string(it->key), content_type_for(it->key), std::move(*bytes)};
}

// base-uri, form-action and frame-ancestors do not fall back to default-src, so they have to be
// spelled out. The hash admits just the inline script whose text matches it; changing that script
// needs a new hash.
std::string content_security_policy()
{
    // Styles stay open to inline use: the start screen's look is inlined in the document and
    // the animation libraries write style attributes. Styles cannot run code.
    return fmt::format("default-src 'self'; script-src 'self' 'sha256-{}'; style-src 'self' 'unsafe-inline'; "
                       "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
                       "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
                       "frame-ancestors 'none'",
                       detail::embedded_inline_script_hash());
}

}  // namespace tolvaskern::host
