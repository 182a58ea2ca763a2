/*
 * Drives the strict JSON reader with short literal texts and checks both what it accepts and the
 * wording of its refusals. Text first goes through parse, which yields a tree or an error with a
 * position; the typed readers then take a tree node and either convert it or name the type they
 * found. The field helpers combine a lookup with one of those readers. One test leaves the reader
 * and pins the two dump functions. The tests share no state.
 */
#include "support/json_reader.h"

#include <climits>
#include <optional>
#include <gtest/gtest.h>

using namespace tolvaskern;
using json_reader::ByteOrderMarks;

TEST(JsonReader, RejectsWhatAStrictReaderMust)
{
    struct Case {
        // The error is a fragment looked for inside the whole message, so a row can leave out the
        // position.
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and point at the offending token: in {"a":1,"a":2} the second key's
    // opening quote is the 8th character, and in {"a":1} x the stray x is the 9th. Empty text
    // reports column 0.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 8"},
        {R"({"x":{"a":1,"a":2}})", "duplicate field `a`"},
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {R"({"a":1}{})", "trailing characters"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,]", "trailing comma"},
        {"{'a':1}", "key must be a string"},
        {"01", "invalid number"},
        {"\"a\x01\"", "control character"},
        {"\"\xC3\x28\"", "invalid unicode code point"},
        {R"("\ud800")", "unexpected end of hex escape"},
        {R"("\udc00")", "lone trailing surrogate"},
        {R"("\ud800\u0041")", "lone leading surrogate"},
        {"1e999", "number out of range"},
        {"\xEF\xBB\xBF{}", "expected value"},  // a mark is only skipped when asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = json_reader::parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
}

TEST(JsonReader, ReportsLineAndColumnOfTheFault)
{
    auto parsed = json_reader::parse("{\n  \"a\": 1,\n  \"a\": 2\n}");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "duplicate field `a` at line 3 column 3");
}

TEST(JsonReader, SkipsAnyNumberOfLeadingByteOrderMarksWhenAsked)
{
    // Two marks and a space precede the object. The doubled backslashes leave JSON escapes for the
    // reader to decode; the pair d83d, de00 joins to U+1F600, the four bytes expected below.
    auto parsed = json_reader::parse("\xEF\xBB\xBF\xEF\xBB\xBF {\"a\": \"\\u00e9\\ud83d\\ude00\"}\n", ByteOrderMarks::Skip);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["a"], "é\xF0\x9F\x98\x80");
}

TEST(JsonReader, ReadsUnsignedIntegersOnlyWithinTheirRange)
{
    struct Case {
        std::string_view text;
        // Text in a column is a fragment of the expected error, so a bare "u8" checks just that
        // the message names the target type.
        std::string_view u64, u32, u8;  // "" = accepted
    };
    // Each width is tried at its maximum and one above. 18446744073709551616 is 2^64, which parses
    // as a floating point number and is refused as one; 1.0 and 1e2 are refused too, although
    // their values are whole.
    const Case cases[] = {
        {"0", "", "", ""},
        {"255", "", "", ""},
        {"256", "", "", "invalid value: integer `256`, expected u8"},
        {"4294967295", "", "", "u8"},
        {"4294967296", "", "invalid value: integer `4294967296`, expected u32", "u8"},
        {"18446744073709551615", "", "u32", "u8"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64", "u32", "u8"},
        {"-1", "invalid value: integer `-1`, expected u64", "u32", "u8"},
        {"1.5", "invalid type: floating point `1.5`, expected u64", "u32", "u8"},
        {"1.0", "invalid type: floating point `1.0`, expected u64", "u32", "u8"},
        {"1e2", "floating point", "u32", "u8"},
        {"\"7\"", "invalid type: string \"7\", expected u64", "u32", "u8"},
        {"true", "invalid type: boolean `true`, expected u64", "u32", "u8"},
        {"null", "invalid type: null, expected u64", "u32", "u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = json_reader::parse(c.text);
        // The text itself must parse, so that a refusal further down comes from the typed reader.
        ASSERT_TRUE(value) << value.error();
        // The result is generic because the three readers return different types. A failed
        // ASSERT_FALSE leaves just this lambda, so the remaining widths are still checked.
        auto check = [&](auto result, std::string_view expected) {
            if (expected.empty()) {
                EXPECT_TRUE(result) << result.error();
            } else {
                ASSERT_FALSE(result);
                EXPECT_NE(result.error().find(expected), std::string::npos) << result.error();
            }
        };
        check(json_reader::read_u64(*value), c.u64);
        check(json_reader::read_u32(*value), c.u32);
        check(json_reader::read_u8(*value), c.u8);
    }
    // The loop checks acceptance, not the value. A detour through double would round this number
    // up to 2^64.
    EXPECT_EQ(*json_reader::read_u64(*json_reader::parse("18446744073709551615")), 18446744073709551615ull);
}

TEST(JsonReader, ReadsStringsBooleansAndStringArraysStrictly)
{
    EXPECT_EQ(*json_reader::read_string(json("x")), "x");
    EXPECT_EQ(json_reader::read_string(json(1)).error(), "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(*json_reader::read_bool(json(true)));
    EXPECT_EQ(json_reader::read_bool(json(1)).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(json_reader::read_bool(json("true")).error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_TRUE(json_reader::read_string_array(json::array())->empty());
    // A braced list of plain strings makes an array; nlohmann builds an object only when every
    // element is itself a pair starting with a string.
    EXPECT_EQ(*json_reader::read_string_array(json{"a", "b"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(json_reader::read_string_array(json{"a", 1}).error(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(json_reader::read_string_array(json("a")).error(), "invalid type: string \"a\", expected a sequence");
}

TEST(JsonReader, FieldHelpersNameTheMissingField)
{
    auto object = *json_reader::parse(R"({"mode":"portable","count":null})");
    EXPECT_EQ(*json_reader::field(object, "mode", json_reader::read_string), "portable");
    EXPECT_EQ(json_reader::field(object, "layout", json_reader::read_string).error(), "missing field `layout`");
    // Two layers: the outer result says the read succeeded, the inner optional is empty. Null and
    // absent give the same answer, while a present value of the wrong type remains an error.
    EXPECT_EQ(*json_reader::optional_field(object, "count", json_reader::read_u64), std::nullopt);
    EXPECT_EQ(*json_reader::optional_field(object, "absent", json_reader::read_u64), std::nullopt);
    EXPECT_FALSE(json_reader::optional_field(object, "mode", json_reader::read_u64));
}

TEST(JsonReader, RefusesNestingDeepEnoughToExhaustTheStack)
{
    // No bracket is closed, so the depth limit has to strike before the end of the text is
    // reached. The balanced 100 levels below must still pass.
    std::string deep(100000, '[');
    auto parsed = json_reader::parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("recursion limit exceeded"), std::string::npos);
    EXPECT_TRUE(json_reader::parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonDump, PrettyUsesTwoSpacesAndReplacesInvalidUtf8)
{
    json value = json::object();
    // "b" is added before "a" and is expected first in the output: members keep their insertion
    // order.
    value["b"] = "bad \xFF byte";
    value["a"] = json::array({1});
    EXPECT_EQ(dump_pretty(value), "{\n  \"b\": \"bad \xEF\xBF\xBD byte\",\n  \"a\": [\n    1\n  ]\n}");
    EXPECT_EQ(dump_compact(value), "{\"b\":\"bad \xEF\xBF\xBD byte\",\"a\":[1]}");
}

TEST(JsonReader, ReadsSignedIntegersWithinSixtyFourBits)
{
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;  // nullopt = rejected
        std::string_view error = "";
    };
    // The lower bound reaches one further from zero than the upper: -9223372036854775808 is
    // accepted, the same digits without the sign are not. That positive number still fits 64
    // unsigned bits, so the message calls it an integer.
    const Case cases[] = {
        {"0", 0},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
        {"-9223372036854775809", std::nullopt, "expected i64"},
        {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
        {"2e3", std::nullopt, "expected i64"},
        {"null", std::nullopt, "invalid type: null, expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = json_reader::read_i64(json_reader::parse(c.text).value());
        if (c.value) {
            EXPECT_EQ(read.value(), *c.value);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        }
    }
}
