// The streaming entry of the strict reader agrees with the whole-text reader, whatever the
// buffer size, and refuses the same things with the same words.
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tolvaskern::json_reader {
namespace {

StreamReader over(const std::string& text, std::size_t& offset, std::size_t buffer_bytes)
{
    return StreamReader(
        [&text, &offset](char* buffer, std::size_t size) -> std::expected<std::size_t, std::string> {
            std::size_t n = std::min(size, text.size() - offset);
            std::memcpy(buffer, text.data() + offset, n);
            offset += n;
            return n;
        },
        buffer_bytes);
}

std::expected<json, std::string> stream_parse(const std::string& text, std::size_t buffer_bytes)
{
    std::size_t offset = 0;
    auto reader = over(text, offset, buffer_bytes);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

TEST(JsonStreamReader, AgreesWithTheWholeTextReader)
{
    const std::string inputs[] = {
        R"({"a":[1,-2,3.5,"x\u00e9\ud83d\ude00",true,null,{"b":{}}],"c":"ü日本"})",
        " [ ] ",
        R"({"a":1,"a":2})",
        R"({"a":1,})",
        R"([1,])",
        R"({"a" 1})",
        R"({1:2})",
        "[1 2]",
        "01",
        "1.",
        "-",
        "\"abc",
        "\"a\\x\"",
        // escaped separators, then a fault after them: the column still counts both bytes
        R"(["C:\\a\\\\b\\\"\\",  "C:\\\\\\"])",
        "\"C:\\\\a\\q\"",
        "\"C:\\\\\xff\\\\\"",
        "\"C:\\\\a\\",
        // ill-formed UTF-8 split by an escape; every escape kind after a separator; a control byte
        "\"\xc3\\\\\xa4\"",
        "[\"C:\\\\\xc3\xa4\\/x\\\"y\", \"C:\\\\a\\n\\u00e9\\\\\", \"\\\\\xe6\x96\x87\"]",
        "\"\\\\a\x01\"",
        "[\"C:\\\\a\xc3\xa4\",\n \"b\\\\c\" tru]",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"tab\there\"",
        "\"\xff\"",
        "{\"a\":\n  tru}",
        "18446744073709551616",
        "1e400",
        "{} {}",
        "",
        std::string(129, '[') + std::string(129, ']'),
    };
    for (const auto& input : inputs) {
        const auto whole = parse(input);
        for (std::size_t buffer : {1u, 3u, 8192u}) {
            SCOPED_TRACE(input + " / buffer " + std::to_string(buffer));
            const auto streamed = stream_parse(input, buffer);
            ASSERT_EQ(streamed.has_value(), whole.has_value()) << (whole ? streamed.error() : whole.error());
            if (whole)
                EXPECT_EQ(*streamed, *whole);
            else
                EXPECT_EQ(streamed.error(), whole.error());
        }
    }
}

TEST(JsonStreamReader, WalksRecordsAndNamesWrongValuesAsTheTypedReadersDo)
{
    const std::string text = R"({"n":5,"s":"x","list":[{"k":1},{"k":2}],"neg":-3,"big":300,"f":1.5})";
    std::size_t offset = 0;
    auto reader = over(text, offset, 4);
    ASSERT_TRUE(reader.begin_object());
    std::string key;
    std::vector<std::string> keys;
    while (*reader.next_member(key)) {
        keys.push_back(key);
        if (key == "n") {
            EXPECT_EQ(*reader.read_u64(), 5u);
        }
        if (key == "s") {
            EXPECT_EQ(reader.read_u64().error(), "invalid type: string \"x\", expected u64");
        }
        if (key == "list") {
            ASSERT_TRUE(reader.begin_array());
            int count = 0;
            while (*reader.next_element()) {
                ASSERT_TRUE(reader.begin_object());
                std::string inner;
                while (*reader.next_member(inner)) EXPECT_EQ(*reader.read_i64(), ++count);
            }
            EXPECT_EQ(count, 2);
        }
        if (key == "neg") {
            EXPECT_EQ(reader.read_u64().error(), "invalid value: integer `-3`, expected u64");
        }
        if (key == "big") {
            EXPECT_EQ(reader.read_u8().error(), "invalid value: integer `300`, expected u8");
        }
        if (key == "f") {
            EXPECT_EQ(reader.read_i64().error(), "invalid type: floating point `1.5`, expected i64");
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"n", "s", "list", "neg", "big", "f"}));
    EXPECT_TRUE(reader.finish());
}

TEST(JsonStreamReader, PassesOnTheSourcesReadError)
{
    int calls = 0;
    StreamReader reader([&](char* buffer, std::size_t) -> std::expected<std::size_t, std::string> {
        if (calls++ > 0) return std::unexpected(std::string("disk gone"));
        buffer[0] = '[';
        return 1;
    });
    EXPECT_EQ(reader.read_value().error(), "disk gone");
}

}  // namespace
}  // namespace tolvaskern::json_reader
