/*
 * Checks the text side of the data directory setting: writing the config, parsing it back, and
 * comparing two folders by their paths. No fixture machine is set up, so the cases rest on strings
 * alone.
 */
#include "data_dir/data_dir.h"

#include <gtest/gtest.h>

using namespace tolvaskern::data_dir;

TEST(DataDirConfig, WritesExactlyOneOfTwoForms)
{
    // The relative form writes the fixed word "data" and drops the path given. The absolute form
    // keeps the path and writes the mode as null rather than leaving it out.
    EXPECT_EQ(data_dir_config_text("D:\\Portable\\data", true),
              "{\n  \"data_dir\": \"data\",\n  \"data_dir_mode\": \"relative\"\n}");
    EXPECT_EQ(data_dir_config_text("C:\\Users\\u\\AppData\\Local\\tolvaskern\\data", false),
              "{\n  \"data_dir\": \"C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\tolvaskern\\\\data\",\n"
              "  \"data_dir_mode\": null\n}");
}

TEST(DataDirConfig, ReadsWithByteOrderMarksAndRejectsOtherShapes)
{
    // A leading UTF-8 byte order mark is skipped and the unknown key x is ignored.
    auto config = parse_data_dir_config("\xEF\xBB\xBF{\"data_dir\":\"data\",\"data_dir_mode\":\"relative\",\"x\":1}");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->data_dir, "data");
    EXPECT_EQ(config->data_dir_mode, "relative");

    auto without_mode = parse_data_dir_config(R"({"data_dir":"E:\\d"})");
    ASSERT_TRUE(without_mode);
    EXPECT_FALSE(without_mode->data_dir_mode);

    auto not_object = parse_data_dir_config("1");
    ASSERT_FALSE(not_object);
    EXPECT_NE(not_object.error().find("struct DataDirConfig"), std::string::npos);
    // Refused in turn: text after the object, a missing data_dir, a repeated key, and a mode that
    // is not a string.
    EXPECT_FALSE(parse_data_dir_config(R"({"data_dir":"a"} trailing)"));
    EXPECT_FALSE(parse_data_dir_config(R"({"data_dir_mode":null})"));
    EXPECT_FALSE(parse_data_dir_config(R"({"data_dir":"a","data_dir":"b"})"));
    EXPECT_FALSE(parse_data_dir_config(R"({"data_dir":"a","data_dir_mode":5})"));
}

TEST(ChangeDataDir, RefusesSelfParentAndChildButNotSiblingPrefix)
{
    struct Case { std::string_view current, candidate; bool refused; };
    // Paths come in lower case without a trailing backslash. Containment must end at a separator,
    // so d:\data2 is not below d:\data, in either direction.
    const Case cases[] = {
        {"d:\\data", "d:\\data", true},
        {"d:\\data", "d:\\data\\sub", true},
        {"d:\\data\\sub", "d:\\data", true},
        {"d:\\data", "d:", true},  // the drive root contains everything
        {"d:\\data", "d:\\data2", false},
        {"d:\\data2", "d:\\data", false},
        {"d:\\data", "e:\\data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + std::string(c.candidate));
        EXPECT_EQ(is_same_parent_or_child(c.current, c.candidate), c.refused);
    }
}
