// The streaming entry of the strict reader agrees with the whole-text reader, whatever the
// buffer size, and refuses the same things with the same words.
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tolvaskern::json_reader {
namespace {

// Makes a reader whose source hands out text piece by piece. Both text and offset are captured by
// reference, so they must outlive the reader, and offset must not start beyond the end of the
// text, or the subtraction below would wrap around.
StreamReader over(const std::string& text, std::size_t& offset, std::size_t buffer_bytes)
{
    return StreamReader(
        [&text, &offset](char* buffer, std::size_t size) -> std::expected<std::size_t, std::string> {
            // Never more than the reader asks for or the text still holds. Once everything is
            // handed out this is 0, which tells the reader that the input has ended.
            std::size_t n = std::min(size, text.size() - offset);
            std::memcpy(buffer, text.data() + offset, n);
            offset += n;
            return n;
        },
        buffer_bytes);
}

// Reads one value and then calls finish, because parse also judges what follows the value: an
// input such as {} {} must be refused by both.
std::expected<json, std::string> stream_parse(const std::string& text, std::size_t buffer_bytes)
{
    std::size_t offset = 0;
    auto reader = over(text, offset, buffer_bytes);
    auto value = reader.read_value();
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

// The counterpart of stream_parse that keeps no value: a successful skip yields just the kind of
// value passed over.
std::expected<json::value_t, std::string> stream_skip(const std::string& text, std::size_t buffer_bytes)
{
    std::size_t offset = 0;
    auto reader = over(text, offset, buffer_bytes);
    auto kind = reader.skip_value();
    if (!kind) return kind;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return kind;
}

// Inputs shared by the reading and the skipping test. None carries a verdict, since parse supplies
// the expected result; a new sample needs no more than its text.
const std::vector<std::string>& sample_inputs()
{
    static const std::vector<std::string> inputs = {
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
    return inputs;
}

TEST(JsonStreamReader, AgreesWithTheWholeTextReader)
{
    for (const auto& input : sample_inputs()) {
        const auto whole = parse(input);
        // With one byte per refill, every escape, number and multi-byte character is cut between
        // buffers; three bytes move the cuts elsewhere, and 8192 holds any sample whole, the
        // longest being 258 bytes.
        for (std::size_t buffer : {1u, 3u, 8192u}) {
            SCOPED_TRACE(input + " / buffer " + std::to_string(buffer));
            const auto streamed = stream_parse(input, buffer);
            // If the two disagree, exactly one of them holds an error, and the message prints that
            // one.
            ASSERT_EQ(streamed.has_value(), whole.has_value()) << (whole ? streamed.error() : whole.error());
            // Errors are compared as complete strings, so line and column must agree as well as
            // the wording.
            if (whole)
                EXPECT_EQ(*streamed, *whole);
            else
                EXPECT_EQ(streamed.error(), whole.error());
        }
    }
}

// A skipped value is refused exactly where and as a read one is, also in strings long enough to
// be checked in pieces, with a fault on either side of a piece's end or a character cut there.
TEST(JsonStreamReader, SkipsAValueCheckingItAsAReadOne)
{
    std::vector<std::string> inputs = sample_inputs();
    const std::string long_text = [] {
        std::string text;
        while (text.size() < 200000) text += "C:\\Temp\\日本語-é-😀\n";
        return text;
    }();
    inputs.push_back("\"" + long_text + "\"");
    inputs.push_back("[\"" + long_text + "\", {\"k\": \"" + long_text + "\"}]");
    // Offsets count the filler bytes between the opening quote and the fault. They gather around
    // 65536, with one just below 131072, one near the start and one far into the string.
    for (std::size_t at : {100u, 65533u, 65534u, 65535u, 65536u, 65537u, 65538u, 131071u, 199990u}) {
        // In order: a byte that never occurs in UTF-8, a stray continuation byte, a three-byte
        // character missing its last byte, an encoded surrogate, and a control byte, which is
        // valid UTF-8 but not allowed unescaped in a JSON string.
        for (std::string bad : {"\xff", "\x80", "\xe6\x97", "\xed\xa0\x80", "\x01"}) {
            std::string text = std::string(at, 'a') + bad + long_text;
            inputs.push_back("\"" + text + "\"");
            // A character cut by the end of a run (an escape or the quote follows).
            inputs.push_back("\"" + std::string(at, 'a') + "\xe6\x97\\n" + long_text + "\"");
            inputs.push_back("\"" + std::string(at, 'a') + "\xe6\x97\"");
        }
    }
    for (const auto& input : inputs) {
        const auto whole = parse(input);
        // Even the larger buffer is far smaller than the long strings, so they arrive over many
        // refills.
        for (std::size_t buffer : {3u, 8192u}) {
            SCOPED_TRACE(input.substr(0, 60) + " / buffer " + std::to_string(buffer));
            const auto skipped = stream_skip(input, buffer);
            ASSERT_EQ(skipped.has_value(), whole.has_value()) << (whole ? skipped.error() : whole.error());
            // Skipping has to classify numbers as reading does: 18446744073709551616 is beyond 64
            // bits and must be reported as floating point.
            if (whole)
                EXPECT_EQ(*skipped, whole->type());
            else
                EXPECT_EQ(skipped.error(), whole.error());
        }
    }
}

// With a limit, the reader refuses to hold more than it: a long key, string or number, or too
// many keys in the open objects; keys of a closed object are given back, and skipped strings
// pass whatever their length.
TEST(JsonStreamReader, HoldsNoMoreThanItsLimit)
{
    const std::string long_text(1000, 'x');
    struct Case {
        std::string text;
        std::string error;  // empty: read through
    };
    // The reported column is where the refused token begins, not where the limit was passed: 6 is
    // the opening quote or first digit of the value after {"s": or {"n":, and 2 is the opening
    // quote of the long key. With k1 to k7 in one open object, column 52 is the quote of k7. Those
    // keys have just 14 characters together, so an open key counts for more than its text. Twelve
    // keys spread over four closed objects pass, as three at most are open in them at once.
    const Case cases[] = {
        {R"({"s":"short","n":12345})", ""},
        {R"({"s":")" + long_text + R"("})", "text too long at line 1 column 6"},
        {R"({"s":"\n)" + std::string(300, 'x') + R"("})", "text too long at line 1 column 6"},
        {"{\"" + long_text + "\":1}", "text too long at line 1 column 2"},
        {R"({"n":)" + std::string(300, '7') + "}", "text too long at line 1 column 6"},
        {R"({"n":0.)" + std::string(300, '0') + "}", "text too long at line 1 column 6"},
        {R"({"skip":[")" + long_text + R"(",{"k":")" + long_text + R"("}]})", ""},
        {R"({"skip":[{"k1":1,"k2":2,"k3":3},{"k1":1,"k2":2,"k3":3},{"k1":1,"k2":2,"k3":3},{"k1":1,"k2":2,"k3":3}]})", ""},
        {R"({"skip":{"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7}})", "text too long at line 1 column 52"},
        {R"({"skip":{"k":[)" + std::string(1000, '7') + "]}}", "text too long at line 1 column 15"},
    };
    for (const auto& c : cases) {
        for (std::size_t buffer : {3u, 8192u}) {
            SCOPED_TRACE(c.text.substr(0, 60) + " / buffer " + std::to_string(buffer));
            std::size_t offset = 0;
            auto reader = over(c.text, offset, buffer);
            // The limit is set before the first read. It lies between the short texts, which pass,
            // and the runs of 300 and 1000 characters.
            reader.limit_held_text(256);
            ASSERT_TRUE(reader.begin_object());
            std::string key, error;
            for (;;) {
                auto more = reader.next_member(key);
                // Two ways to stop: an error, which is kept, or a successful answer of false,
                // meaning that the object has closed. A key that is too long surfaces here, before
                // its value is looked at.
                if (!more || !*more) {
                    if (!more) error = more.error();
                    break;
                }
                // Generic because the three calls below return different types. It stores the
                // message and returns true, which ends the loop.
                auto failed = [&](const auto& read) {
                    if (read) return false;
                    error = read.error();
                    return true;
                };
                // Each member's value has to be consumed before the next key is asked for. "s" and
                // "n" are read, and any other key is skipped, which is how the cases choose
                // between held and passed-over text.
                if (key == "s" ? failed(reader.read_string())
                               : key == "n" ? failed(reader.read_u64()) : failed(reader.skip_value()))
                    break;
            }
            // finish makes sense only after the whole object was read; after an error the reader
            // stands in the middle of the text.
            if (error.empty()) {
                EXPECT_TRUE(reader.finish());
            }
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(JsonStreamReader, WalksRecordsAndNamesWrongValuesAsTheTypedReadersDo)
{
    const std::string text =
        R"({"n":5,"s":"x","list":[{"k":1},{"k":2}],"neg":-3,"big":300,"f":1.5,"seq":[1,{"x":"y"}],"map":{"a":[]}})";
    std::size_t offset = 0;
    // Four bytes per refill are fewer than many of the tokens, so the walk also crosses buffer
    // ends.
    auto reader = over(text, offset, 4);
    ASSERT_TRUE(reader.begin_object());
    std::string key;
    std::vector<std::string> keys;
    // Several reads below fail on purpose and the loop still goes on: a value of the wrong type is
    // passed over whole, including nested ones such as the sequence and the map, which leaves the
    // reader at the next key.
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
            // Runs on across both records, so the values must come as 1 and then 2; the check
            // afterwards shows that neither record was missed.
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
        if (key == "seq") {
            EXPECT_EQ(reader.read_string().error(), "invalid type: sequence, expected a string");
        }
        if (key == "map") {
            EXPECT_EQ(reader.begin_array().error(), "invalid type: map, expected a sequence");
        }
    }
    // Just the outer keys, in text order. A wrong value left half consumed would lose or add a key
    // here.
    EXPECT_EQ(keys, (std::vector<std::string>{"n", "s", "list", "neg", "big", "f", "seq", "map"}));
    EXPECT_TRUE(reader.finish());
}

TEST(JsonStreamReader, PassesOnTheSourcesReadError)
{
    int calls = 0;
    StreamReader reader([&](char* buffer, std::size_t) -> std::expected<std::size_t, std::string> {
        // The first call delivers a single bracket, so the array is already open when the second
        // call fails. The source's message must come back unchanged, without a position and not as
        // an early end of input.
        if (calls++ > 0) return std::unexpected(std::string("disk gone"));
        buffer[0] = '[';
        return 1;
    });
    EXPECT_EQ(reader.read_value().error(), "disk gone");
}

}  // namespace
}  // namespace tolvaskern::json_reader
