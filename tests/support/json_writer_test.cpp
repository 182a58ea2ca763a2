/*
 * Checks that JSON written straight to text is byte for byte what dumping the equivalent tree
 * gives. Each test builds the same content twice, once through the writer or an answer made of
 * text and once as a tree, and compares the two. Single values come first, then nested containers,
 * whole scan records, and finally answers sent through the stdio loop. One table of difficult
 * strings feeds most of the tests, and some pick entries by index, so its order matters.
 */
#include "support/json_writer.h"

#include "host/stdio.h"
#include "scanner/junk/deep_junk_records.h"
#include "scanner/junk/junk_records.h"
#include "support/answer_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace tolvaskern;

namespace {

// Strings that take every branch of the escaper: escapes, controls, DEL, multi-byte text and
// each kind of ill-formed UTF-8 (stray continuation, cut sequence, overlong, surrogate, above
// U+10FFFF, bytes that never occur), alone, mid-string and at the end.
const std::vector<std::string> kTrickyStrings = {
    "",
    "C:\\Users\\u\\AppData\\Local\\Temp\\a.tmp",
    "\\\\?\\C:\\quote\"d\\tab\there",
    std::string("nul\0in the middle", 17),
    "\x01\x02\x07\b\f\n\r\x1b\x1f end",
    "del\x7f",
    "临时文件 Ärger ǅ",
    "emoji \xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF",
    "stray \x80 continuation",
    "cut at the end \xE4\xB8",
    "\xE4\xB8 cut then text",
    "overlong \xC0\x80 and \xE0\x80\x80",
    "surrogate \xED\xA0\x80 half",
    "above \xF4\x90\x80\x80 max",
    "never \xFF\xFE bytes",
    "\xF0\x9F\x98 cut four then \xF0\x9F\x98\x80",
    "\xC3",
};

// Runs the callback on a writer that appends to a fresh string, so one call's commas and nesting
// cannot affect the next.
std::string written(const std::function<void(JsonWriter&)>& write)
{
    std::string text;
    JsonWriter writer(text);
    write(writer);
    return text;
}

// Escapes text that is already compact JSON instead of dumping a tree again; ascii_dump gives the
// result it has to match.
std::string ascii_of(const std::string& compact)
{
    std::string out;
    append_ascii_json(out, compact);
    return out;
}

// Indent -1 keeps the dump on one line, true escapes everything outside ASCII, and replace puts
// U+FFFD in place of ill-formed UTF-8 where the default handler would throw.
std::string ascii_dump(const json& tree) { return tree.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

TEST(JsonWriter, StringsMatchTheTreeDumpIncludingReplacedUtf8)
{
    for (const auto& text : kTrickyStrings) {
        // PrintToString escapes unprintable bytes, so the trace stays readable for entries with
        // NUL or broken UTF-8.
        SCOPED_TRACE(::testing::PrintToString(text));
        const auto streamed = written([&](JsonWriter& out) { out.value(text); });
        EXPECT_EQ(streamed, dump_compact(json(text)));
        EXPECT_EQ(ascii_of(streamed), ascii_dump(json(text)));
    }
}

TEST(JsonWriter, NumbersAndLiteralsMatchTheTreeDump)
{
    // Includes negative zero, whose sign must survive, and 5e-324, the smallest positive double.
    // NaN and infinity have no JSON form; the tree dumps them as null, and the writer must do the
    // same.
    const double doubles[] = {0.0, -0.0, 1.0, 0.1, 1e300, -2.5e-300, 5e-324, 123456789.125, 1e21, 1e-7,
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double number : doubles)
        EXPECT_EQ(written([&](JsonWriter& out) { out.value(number); }), dump_compact(json(number))) << number;
    // The minimum is here because its magnitude does not fit the signed type: negating it before
    // printing would overflow.
    const std::int64_t signed_values[] = {0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max()};
    for (auto number : signed_values)
        EXPECT_EQ(written([&](JsonWriter& out) { out.value(number); }), dump_compact(json(number)));
    EXPECT_EQ(written([](JsonWriter& out) { out.value(std::numeric_limits<std::uint64_t>::max()); }),
              dump_compact(json(std::numeric_limits<std::uint64_t>::max())));
    // A one-byte integer must be written as the number 3 and not as a character.
    EXPECT_EQ(written([](JsonWriter& out) { out.value(std::uint8_t{3}); }), "3");

    // Nested braces are read by shape: the three literals under "c" become an array, while the
    // single pair under "d" becomes an object.
    json tree = {{"a", json::array()}, {"b", json::object()}, {"c", {true, false, nullptr}}, {"d", {{"e", 1}}}};
    const auto streamed = written([](JsonWriter& out) {
        out.begin_object();
        out.key("a");
        out.begin_array();
        out.end_array();
        out.key("b");
        out.begin_object();
        out.end_object();
        out.key("c");
        out.begin_array();
        out.value(true);
        out.value(false);
        out.value(nullptr);
        out.end_array();
        // Writes a key and its value in one call, here with a whole tree as the value. It follows
        // a closed array, so the comma before it is checked too.
        out.field("d", json{{"e", 1}});
        out.end_object();
    });
    EXPECT_EQ(streamed, dump_compact(tree));
}

TEST(JsonWriter, JunkRecordsMatchTheirTreeDump)
{
    scanner::JunkScanResult result;
    // The largest unsigned value would turn negative if it passed through a signed type.
    result.total_size = std::numeric_limits<std::uint64_t>::max();
    result.total_file_count = 3;
    result.scan_duration_ms = 17;
    result.scan_timestamp = -1;
    auto category = scanner::category_display_info(scanner::CleanupCategory::RecycleBin);
    category.has_more = true;
    for (std::size_t i = 0; i < kTrickyStrings.size(); ++i) {
        scanner::JunkFile file;
        file.path = "C:\\$Recycle.Bin\\" + kTrickyStrings[i];
        file.name = kTrickyStrings[i];
        file.size = i * 1000003;
        // Odd entries take an original path from the far end of the table, so entry 1 of 17 gets
        // entry 15; even ones leave it empty to cover null.
        if (i % 2) file.original_path = kTrickyStrings[kTrickyStrings.size() - 1 - i];
        file.modified_time = static_cast<std::int64_t>(i) * 86400;
        file.is_dir = i % 3 == 0;
        file.category = scanner::CleanupCategory::RecycleBin;
        category.files.push_back(file);
    }
    result.categories.push_back(category);
    // A second category without files, which covers an empty list and the comma between
    // categories.
    result.categories.push_back(scanner::category_display_info(scanner::CleanupCategory::WindowsTemp));

    const auto answer = scanner::to_answer(result);
    // Makes sure the answer really holds text; otherwise the comparison below could be between two
    // dumps of a tree.
    ASSERT_TRUE(answer.is_text());
    EXPECT_EQ(answer.compact(), dump_compact(scanner::to_json(result)));
    std::string ascii;
    answer.append_ascii(ascii);
    EXPECT_EQ(ascii, ascii_dump(scanner::to_json(result)));
    EXPECT_EQ(scanner::to_answer(category).compact(), dump_compact(scanner::to_json(category)));
    // Read back as a tree, as tests and callers that inspect an answer do.
    EXPECT_EQ(answer.to_json(), json::parse(dump_compact(scanner::to_json(result))));

    scanner::DeepJunkScanResult deep;
    deep.scan_id = kTrickyStrings[12];
    deep.categories = result.categories;
    deep.drives.push_back({"C:", "NTFS", "mft", 2, 3, std::nullopt, {{"read", 4}, {"parse", 5}}, 6, 7, 8, 9});
    deep.drives.push_back({"D:", "非 NTFS", "walkdir", 0, 0, std::string("为何\\x"), {}, 1, 0, 0, 0});
    deep.outer_stages = {{"discover", 1}, {"merge", 2}};
    deep.emit_wait_ms = 11;
    EXPECT_EQ(scanner::to_answer(deep).compact(), dump_compact(scanner::to_json(deep)));
}

TEST(JsonWriter, StdioWritesATextAnswerAsTheLineOfItsTree)
{
    json tree = {{"path", kTrickyStrings[2]}, {"bad", kTrickyStrings[9]}, {"n", 5}};
    // One request has a number as its id and the other a string; each id must come back with its
    // type unchanged.
    std::istringstream in("{\"id\":7,\"cmd\":\"x\"}\n{\"id\":\"s\",\"cmd\":\"y\"}\n");
    std::ostringstream out;
    host::run_stdio(in, out, [&](const std::string& name, json, host::Responder respond) {
        // The first argument picks the envelope: "x" is answered under ok, "y" under err, both
        // with the same text. That text is placed in the line as it stands, and the result must
        // equal a dump of the whole envelope.
        respond(name == "x", AnswerValue::compact_text(dump_compact(tree)));
    });
    EXPECT_EQ(out.str(), dump_compact(json{{"id", 7}, {"ok", tree}}) + "\n" +
                             dump_compact(json{{"id", "s"}, {"err", tree}}) + "\n");
}
