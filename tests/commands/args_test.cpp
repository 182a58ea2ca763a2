/*
 * Checks how typed values are read out of a command's JSON arguments: by exact key, within the
 * range of the integer type, and through a decoder for records. The readers answer an expected,
 * holding either the value or a message that names the key and the command. No command is
 * dispatched here; the command name is just passed in and turns up in the error text.
 */
#include "commands/args.h"

#include "support/json_reader.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
namespace args = tolvaskern::commands::args;

namespace {
// The text must be valid JSON, since the parse result is dereferenced without a check.
json parse(std::string_view text)
{
    return *json_reader::parse(text);
}
}  // namespace

TEST(CommandArgs, ErrorsNameTheKeyAndTheCommand)
{
    EXPECT_EQ(args::read_string(parse("{}"), "set_data_directory", "path").error(),
              "invalid args `path` for command `set_data_directory`: command set_data_directory missing required key path");
    EXPECT_EQ(args::read_string(parse(R"({"path":42})"), "set_data_directory", "path").error(),
              "invalid args `path` for command `set_data_directory`: invalid type: integer `42`, expected a string");
    // A key differing only in case is missing.
    EXPECT_NE(args::read_string_array(parse(R"({"ItemIds":[]})"), "clear_selected_local_data", "itemIds").error()
                  .find("missing required key itemIds"),
              std::string::npos);
    // Arguments that are not an object cannot be read at all.
    EXPECT_EQ(args::read_u64(parse("[1]"), "format_size", "bytes").error(),
              "invalid args `bytes` for command `format_size`: invalid type: sequence, expected a map");
}

TEST(CommandArgs, RequiredArgumentsRejectNullOptionalOnesReadItAsAbsent)
{
    auto arguments = parse(R"({"limit":null,"offset":3})");
    EXPECT_FALSE(args::read_u64(arguments, "get_deep_junk_category_page", "limit"));
    // The star unwraps the expected and leaves an optional, so this says that null was read
    // successfully as "no value".
    EXPECT_EQ(*args::read_optional_u64(arguments, "get_deep_junk_category_page", "limit"), std::nullopt);
    EXPECT_EQ(*args::read_optional_u64(parse("{}"), "get_deep_junk_category_page", "limit"), std::nullopt);
    EXPECT_EQ(*args::read_optional_u64(arguments, "get_deep_junk_category_page", "offset"), 3u);
    // Optional covers absence only: a value of the wrong type is still refused, and "3" is not
    // converted.
    EXPECT_FALSE(args::read_optional_u64(parse(R"({"limit":"3"})"), "get_deep_junk_category_page", "limit"));
}

TEST(CommandArgs, IntegerWidthsFollowTheArgumentType)
{
    EXPECT_EQ(*args::read_u8(parse(R"({"mode":255})"), "remove_shell_icon", "mode"), 255);
    // One past the maximum is an error; it must not wrap round to 0. The u32 pair below checks the
    // same edge.
    EXPECT_FALSE(args::read_u8(parse(R"({"mode":256})"), "remove_shell_icon", "mode"));
    EXPECT_EQ(*args::read_u32(parse(R"({"maxDepth":4294967295})"), "scan_deep_junk_files", "maxDepth"), 4294967295u);
    EXPECT_FALSE(args::read_u32(parse(R"({"maxDepth":4294967296})"), "scan_deep_junk_files", "maxDepth"));
    EXPECT_FALSE(args::read_u64(parse(R"({"maxMessages":2.5})"), "load_ai_session_range", "maxMessages"));
    EXPECT_FALSE(args::read_bool(parse(R"({"deepScan":1})"), "scan_uninstall_leftovers", "deepScan"));
}

TEST(CommandArgs, RecordReadersUseTheRecordsOwnDecoder)
{
    struct Target {
        std::string id;
    };
    // Returns the bare reason; the reader puts the prefix with key and command in front of it.
    auto decode = [](const json& value) -> std::expected<Target, std::string> {
        if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct Target"));
        auto id = json_reader::field(value, "id", json_reader::read_string);
        if (!id) return std::unexpected(id.error());
        return Target{*id};
    };
    EXPECT_EQ(args::read_record(parse(R"({"target":{"id":"x"}})"), "restore_shell_icon", "target", decode)->id, "x");
    EXPECT_EQ(args::read_record(parse(R"({"target":7})"), "restore_shell_icon", "target", decode).error(),
              "invalid args `target` for command `restore_shell_icon`: invalid type: integer `7`, expected struct Target");
    // One bad element fails the whole array, even though the first entry decodes.
    EXPECT_EQ(args::read_record_array(parse(R"({"entries":[{"id":"a"},{}]})"), "delete_registry_entries", "entries", decode)
                  .error(),
              "invalid args `entries` for command `delete_registry_entries`: missing field `id`");
    EXPECT_EQ(args::read_record_array(parse(R"({"entries":[]})"), "delete_registry_entries", "entries", decode)->size(), 0u);
    // The decoder refuses anything but an object, so success here shows that null never reached
    // it.
    auto absent = args::read_optional_record(parse(R"({"request":null})"), "scan_junk_files", "request", decode);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}
