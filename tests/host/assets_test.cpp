#include "host/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tolvaskern::host {
namespace {

std::string built_file(const std::string& key)
{
    std::ifstream in(std::string(TOLVASKERN_SOURCE_DIR) + "/frontend/dist" + key, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryEntryDecompressesToTheBuiltFile)
{
    ASSERT_FALSE(embedded_assets().empty());
    bool has_script = false;
    for (const auto& entry : embedded_assets()) {
        SCOPED_TRACE(std::string(entry.key));
        auto bytes = decompress(entry);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), entry.original_size);
        EXPECT_LT(entry.compressed_size, entry.original_size + 64);
        EXPECT_EQ(*bytes, built_file(std::string(entry.key)));
        has_script |= entry.key.starts_with("/assets/") && entry.key.ends_with(".js");
    }
    EXPECT_TRUE(has_script);
}

TEST(EmbeddedAssets, LooksUpByExactKey)
{
    struct Case { std::string_view request; std::string_view key; };  // empty key: nothing found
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
    const std::string open = "<script>";
    auto start = html.find(open);
    ASSERT_NE(start, std::string::npos);
    start += open.size();
    auto script = html.substr(start, html.find("</script>", start) - start);
    ASSERT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

    auto policy = content_security_policy();
    EXPECT_NE(policy.find(std::string("script-src 'self' 'sha256-") + encoded + "'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace tolvaskern::host
