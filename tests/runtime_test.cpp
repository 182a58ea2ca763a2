#include "runtime.h"

#include <gtest/gtest.h>

using namespace tolvaskern::runtime;

TEST(NormalizePathText, TurnsSlashesDropsTrailingSeparatorsAndLowersAscii)
{
    struct Case { std::string_view path, text; };
    const Case cases[] = {
        {"C:\\", "c:"},
        {"D:/Apps/X/", "d:\\apps\\x"},
        {"E:\\Daten\\ÄÖ\\\\", "e:\\daten\\ÄÖ"},  // only ASCII letters change case
        {"", ""},
        {"c:\\a\xff", "c:\\a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalize_path_text(c.path), c.text);
    }
}

TEST(SystemDriveLetter, TakesFirstAsciiLetterAnywhereInTheValue)
{
    EXPECT_EQ(drive_letter_from(std::nullopt), 'C');
    EXPECT_EQ(drive_letter_from("d:"), 'D');
    EXPECT_EQ(drive_letter_from("  :e"), 'E');
    EXPECT_EQ(drive_letter_from("12:"), 'C');
    EXPECT_EQ(drive_letter_from(""), 'C');
}

TEST(PortableManifest, ReadsObjectArrayAndByteOrderMarks)
{
    struct Case { std::string text; ManifestReading reading; };
    const Case cases[] = {
        {canonical_manifest_text(), ManifestReading::Portable},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\"}",
         ManifestReading::Portable},
        {"[1, \"portable\", \"relative\"]", ManifestReading::Portable},
        {"{\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\",\"extra\":[]}",
         ManifestReading::Portable},
        {"{\"schema_version\":2,\"mode\":\"portable\",\"data_layout\":\"relative\"}", ManifestReading::Unsupported},
        {"{\"schema_version\":1,\"mode\":\"Portable\",\"data_layout\":\"relative\"}", ManifestReading::Unsupported},
        {"{\"schema_version\":1,\"mode\":\"portable\"}", ManifestReading::Unreadable},
        {"{\"schema_version\":1,\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\"}",
         ManifestReading::Unreadable},
        {"{\"schema_version\":\"1\",\"mode\":\"portable\",\"data_layout\":\"relative\"}", ManifestReading::Unreadable},
        {"{\"schema_version\":1.0,\"mode\":\"portable\",\"data_layout\":\"relative\"}", ManifestReading::Unreadable},
        {"[1, \"portable\"]", ManifestReading::Unreadable},
        {"{\"schema_version\":1,\"mode\":\"portable\",\"data_layout\":\"relative\"} x", ManifestReading::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_portable_manifest(c.text), c.reading);
    }
}

TEST(PortableManifest, CanonicalTextIsPrettyWithFinalLineFeed)
{
    EXPECT_EQ(canonical_manifest_text(),
              "{\n  \"schema_version\": 1,\n  \"mode\": \"portable\",\n  \"data_layout\": \"relative\"\n}\n");
}

TEST(RegistrationValue, TrimsSpaceThenQuotesThenTrailingBackslashes)
{
    EXPECT_EQ(trim_registration_value("  \"D:/Apps/Tolvaskern\\\\\"  "), "D:/Apps/Tolvaskern");
    EXPECT_EQ(trim_registration_value("\"\""), "");
    EXPECT_EQ(trim_registration_value("C:\\"), "C:");
}

TEST(WebviewMigrationState, DoneOnlyForSchemaOneAndCompleted)
{
    EXPECT_TRUE(webview_migration_done(webview_migration_state_text("C:\\Users\\u\\AppData\\Local\\x")));
    EXPECT_FALSE(webview_migration_done(R"({"schema_version":1,"completed":false,"source_directory":"x"})"));
    EXPECT_FALSE(webview_migration_done(R"({"schema_version":2,"completed":true,"source_directory":"x"})"));
    EXPECT_FALSE(webview_migration_done(R"({"schema_version":1,"completed":true})"));
    EXPECT_TRUE(webview_migration_done("\xEF\xBB\xBF{\"schema_version\":1,\"completed\":true,\"source_directory\":\"x\"}"));
    EXPECT_EQ(webview_migration_state_text("C:\\L"),
              "{\n  \"schema_version\": 1,\n  \"completed\": true,\n  \"source_directory\": \"C:\\\\L\"\n}");
}
