/*
 * Checks the embedded front end against the built files in frontend/dist, and the lookup, content
 * types and security policy that go with it. Each embedded entry is decompressed and compared byte
 * for byte with its source file. The policy test hashes the inline script of the built page itself
 * and looks for that hash in the policy text, so page and policy have to come from the same build.
 */
#include "host/assets.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#else
#include <sodium.h>
#endif

#include <fstream>
#include <iterator>
#include <string>

namespace tolvaskern::host {
namespace {

// The key brings its own leading slash, so it is appended as is. Binary mode keeps Windows from
// translating line ends, which would break the byte comparison. A file that cannot be opened
// yields an empty string instead of an error.
std::string built_file(const std::string& key)
{
    std::ifstream in(std::string(TOLVASKERN_SOURCE_DIR) + "/frontend/dist" + key, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The policy's hash of a script: SHA-256 in standard Base64. The Windows build has no
// libsodium; the system's own provider computes the same digest there.
std::string sha256_base64(const std::string& text)
{
#ifdef _WIN32
    unsigned char digest[32];
    BCRYPT_ALG_HANDLE sha256 = nullptr;
    // The parenthesised texts returned on failure are not Base64, so they cannot match a hash in
    // the policy and the calling test fails visibly.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return "(no SHA-256)";
    const bool hashed = BCRYPT_SUCCESS(BCryptHash(sha256, nullptr, 0,
                                                  reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                                  static_cast<ULONG>(text.size()), digest, sizeof digest));
    BCryptCloseAlgorithmProvider(sha256, 0);
    if (!hashed) return "(no digest)";
    // 32 digest bytes encode to 44 characters plus a terminator, which fits.
    char encoded[64];
    // Passed in as the buffer size; on success it comes back as the character count without the
    // terminator, which is what the returned string needs.
    DWORD length = sizeof encoded;
    if (!CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded, &length))
        return "(no encoding)";
    return std::string(encoded, length);
#else
    // sodium_init returns 1 when the library is already initialised, so anything from 0 up is
    // success.
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The macro's length includes the terminating NUL, so the array can be returned as a C string.
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return encoded;
#endif
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheBuiltFile)
{
    // With an empty table the loop below would check nothing.
    ASSERT_FALSE(embedded_assets().empty());
    bool has_script = false;
    for (const auto& entry : embedded_assets()) {
        SCOPED_TRACE(std::string(entry.key));
        auto bytes = decompress(entry);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), entry.original_size);
        // Tiny or already compressed files can grow a little when compressed: a 10-byte file may
        // take up to 73 bytes.
        EXPECT_LT(entry.compressed_size, entry.original_size + 64);
        EXPECT_EQ(*bytes, built_file(std::string(entry.key)));
        has_script |= entry.key.starts_with("/assets/") && entry.key.ends_with(".js");
    }
    EXPECT_TRUE(has_script);
}

TEST(EmbeddedAssets, LooksUpByExactKey)
{
    struct Case { std::string_view request; std::string_view key; };  // empty key: nothing found
    // A query or fragment is cut off before the lookup, while letter case, a trailing slash and
    // the leading slash all count.
    const Case cases[] = {
        {"/", "/index.html"},
        {"/?token=abc", "/index.html"},
        {"/index.html", "/index.html"},
        {"/logo.svg?v=2.20.2", "/logo.svg"},
        {"/logo.svg#top", "/logo.svg"},
        {"/LOGO.SVG", ""},
        {"/Index.html", ""},
        {"/logo.svg/", ""},
        {"logo.svg", ""},
        {"/missing.js", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto asset = find_asset(c.request);
        if (c.key.empty()) {
            EXPECT_FALSE(asset.has_value());
        } else {
            ASSERT_TRUE(asset.has_value());
            EXPECT_EQ(asset->key, c.key);
        }
    }
}

TEST(EmbeddedAssets, SendsContentTypesBrowsersAccept)
{
    struct Case { std::string_view key; std::string_view type; };
    // The type follows from the key's text alone, so these names need not be embedded. In the last
    // row the dot belongs to a folder, not to an extension.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-abc.js", "text/javascript; charset=utf-8"},  // module scripts need it
        {"/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/logo.svg", "image/svg+xml"},
        {"/logo.png", "image/png"},
        {"/assets/font.woff2", "font/woff2"},
        {"/a.b/noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(content_type_for(c.key), c.type);
    }
}

TEST(ContentSecurityPolicy, AdmitsOnlyTheStartScreenScriptInline)
{
    auto html = built_file("/index.html");
    // Matches a tag without attributes, so script tags that carry a src or type are passed over.
    const std::string open = "<script>";
    auto start = html.find(open);
    ASSERT_NE(start, std::string::npos);
    start += open.size();
    // Browsers hash the exact text between the tags, so whitespace and line breaks must stay in.
    auto script = html.substr(start, html.find("</script>", start) - start);
    const std::string encoded = sha256_base64(script);

    auto policy = content_security_policy();
    // Including the directive name and the closing quote pins the hash to script-src, directly
    // after 'self'.
    EXPECT_NE(policy.find("script-src 'self' 'sha256-" + encoded + "'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace tolvaskern::host
