// The embedded asset table: the built interface, compiled into the program as Brotli streams
// and decompressed when a file is requested. Nothing of the interface is read from disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvaskern::host {

//! One file of the built interface as the generator stores it.
struct EmbeddedAsset {
    std::string_view key;              //!< "/" and the path below the interface's root
    const unsigned char* compressed;   //!< one Brotli stream
    std::size_t compressed_size;
    std::size_t original_size;         //!< the built file's length
};

//! An asset ready to serve.
struct Asset {
    std::string key;
    std::string content_type;
    std::string bytes;
};

//! The table, sorted by key.
std::span<const EmbeddedAsset> embedded_assets();

//! The asset for a request path: the query and fragment are ignored, "/" means "/index.html",
//! and otherwise the key must match exactly (letter case included).
std::optional<Asset> find_asset(std::string_view request_path);

//! Decompresses one entry; nullopt when the stream is damaged (a build defect, logged).
std::optional<std::string> decompress(const EmbeddedAsset& entry);

//! The content type sent for a key, chosen by its extension.
std::string content_type_for(std::string_view key);

//! The content-security policy sent with the interface's pages: scripts from the program's
//! own origin and the start-screen script by hash; images from the own origin (which serves
//! allowed local files too); connections only back to the origin that served the page.
std::string content_security_policy();

namespace detail {
// Defined by the generated file.
std::span<const EmbeddedAsset> embedded_asset_entries();
std::string_view embedded_inline_script_hash();
}  // namespace detail

}  // namespace tolvaskern::host
