/*
 * Pins down how AI tool calls are described, read and filtered, mostly by running small tables of
 * input and expected output. Definitions and both provider styles of specification are compared
 * with fixed sizes and golden files. Calls then arrive by three routes: native JSON from a
 * provider, streamed pieces keyed by index, and markup embedded in reply text. Results are
 * flattened to strings or JSON text, so a change in field order or spelling fails a test as well
 * as a change in value.
 */
#include "ai/tools.h"

#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tolvaskern;
using namespace tolvaskern::ai;

namespace {

// Compares with tests/ai/golden/<name>; TOLVASKERN_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(TOLVASKERN_SOURCE_DIR) + "/tests/ai/golden/" + name;
    // Only the presence of the variable counts, so setting it to 0 also rewrites the file. Nothing
    // is compared in that case, and the test passes whatever the text is.
    if (std::getenv("TOLVASKERN_UPDATE_GOLDEN")) {
        std::ofstream(path) << actual << "\n";
        return;
    }
    // A golden file that cannot be opened leaves the text empty, so the comparison below fails for
    // non-empty output without a separate check.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The update branch ends the file with a newline that is not part of the output. Trailing
    // newlines are therefore cut before comparing, which means the output itself must not end with
    // one.
    std::string content = text.str();
    while (!content.empty() && content.back() == '\n') content.pop_back();
    EXPECT_EQ(actual, content) << name;
}

// Takes the value without checking, so the literal must be valid JSON as a whole. Broken tool
// arguments are still possible, because they sit inside a JSON string.
json parse(std::string_view text) { return json_reader::parse(text).value(); }

// Builds a call with an empty id and empty arguments, enough for the filter tests, which compare
// names.
AiToolCall call(std::string name) { return {"", std::move(name), json::object()}; }

// Keeps the order of the calls, so comparing the result also checks that filtering does not
// reorder them.
std::vector<std::string> names(const std::vector<AiToolCall>& calls)
{
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
}

}  // namespace

// Lengths stand in for the texts. They are counted in bytes, not characters, and a rewording of
// the same length would pass here.
TEST(AiTools, DefinitionsAreWordForWord)
{
    struct Case { const char* tool; std::size_t description_bytes; std::vector<std::pair<const char*, std::size_t>> parameters; };
    const Case cases[] = {
        {"read_items", 349, {{"target_id", 109}, {"offset", 29}, {"limit", 46}}},
        {"read_item_detail", 405, {{"item_id", 39}}},
        {"select_items", 336, {{"ids", 69}}},
        {"propose_delete", 285, {{"ids", 69}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto definition = tool_definition(c.tool);
        ASSERT_TRUE(definition);
        EXPECT_EQ(definition->description.size(), c.description_bytes);
        // Looks up just the listed parameters, so an additional parameter in a definition would go
        // unnoticed by this loop.
        for (const auto& [parameter, bytes] : c.parameters)
            EXPECT_EQ(definition->parameters["properties"][parameter]["description"].get<std::string>().size(), bytes) << parameter;
    }
    // Names must match exactly: a trailing space, a capital letter or an empty name finds no
    // definition.
    for (const char* other : {"read_items ", "Read_items", "run_command", ""}) EXPECT_FALSE(tool_definition(other)) << other;
}

TEST(AiTools, SpecificationsOfBothStylesMatchTheGoldenFiles)
{
    SortedJson openai = SortedJson::array(), anthropic = SortedJson::array();
    // The order of this list is the order of the entries in both golden files, so reordering it
    // means regenerating them.
    for (const char* tool : {"read_items", "read_item_detail", "select_items", "propose_delete"}) {
        openai.push_back(*openai_tool_spec(tool));
        anthropic.push_back(*anthropic_tool_spec(tool));
    }
    expect_golden("openai_tools.json", openai.dump());
    expect_golden("anthropic_tools.json", anthropic.dump());
    EXPECT_FALSE(openai_tool_spec("unknown"));
    EXPECT_FALSE(anthropic_tool_spec("unknown"));
}

TEST(AiTools, NativeCallsAreReadOrSkipped)
{
    struct Case { const char* call; std::optional<std::string> read; };  // read: callId|name|arguments
    // In this style the arguments are a string holding JSON. An empty string, a truncated one and
    // a real object in its place all become {}, while " [1] " parses and stays an array. A missing
    // id gives an empty call_id, but a missing function or a name that is not a string makes the
    // reader return nothing.
    const Case openai[] = {
        {R"({"id":"c1","function":{"name":"read_items","arguments":"{\"offset\":5}"}})", "c1|read_items|{\"offset\":5}"},
        {R"({"function":{"name":"x","arguments":""}})", "|x|{}"},
        {R"({"id":"c","function":{"name":"x","arguments":"{\"a\":"}})", "c|x|{}"},
        {R"({"id":"c","function":{"name":"x","arguments":{"a":1}}})", "c|x|{}"},
        {R"({"id":"c","function":{"name":"x","arguments":" [1] "}})", "c|x|[1]"},
        {R"({"id":"c"})", std::nullopt},
        {R"({"id":"c","function":{"name":1}})", std::nullopt},
    };
    for (const auto& c : openai) {
        SCOPED_TRACE(c.call);
        auto read = parse_openai_tool_call(parse(c.call));
        if (!c.read) EXPECT_FALSE(read);
        else EXPECT_EQ(read->call_id + "|" + read->name + "|" + read->arguments.dump(), *c.read);
    }
    // Here the input is already a JSON value and is taken as it is, so null stays null and only a
    // missing input becomes {}. Unlike the style above, a missing id rejects the call.
    const Case anthropic[] = {
        {R"({"type":"tool_use","id":"t1","name":"select_items","input":{"ids":["a"]}})", "t1|select_items|{\"ids\":[\"a\"]}"},
        {R"({"id":"t","name":"x","input":null})", "t|x|null"},
        {R"({"id":"t","name":"x"})", "t|x|{}"},
        {R"({"name":"x","input":{}})", std::nullopt},
        {R"({"id":"t","input":{}})", std::nullopt},
    };
    for (const auto& c : anthropic) {
        SCOPED_TRACE(c.call);
        auto read = parse_anthropic_tool_use(parse(c.call));
        if (!c.read) EXPECT_FALSE(read);
        else EXPECT_EQ(read->call_id + "|" + read->name + "|" + read->arguments.dump(), *c.read);
    }
}

TEST(AiTools, OnlyOfferedCallsAndTheReadToolsPass)
{
    std::vector<AiToolCall> calls = {call("read_items"), call("select_items"), call("propose_delete")};
    // read_items survives without being offered, select_items survives because it is offered, and
    // propose_delete is removed.
    retain_offered_tool_calls(calls, {"select_items"});
    EXPECT_EQ(names(calls), (std::vector<std::string>{"read_items", "select_items"}));
    calls = {call("propose_delete"), call("read_item_detail"), call("custom_tool")};
    retain_offered_tool_calls(calls, {});
    EXPECT_EQ(names(calls), (std::vector<std::string>{"read_item_detail"}));
    // An offered name passes even though it is none of the four defined tools, so this filter does
    // not check that a tool exists.
    calls = {call("custom_tool")};
    retain_offered_tool_calls(calls, {"custom_tool"});
    EXPECT_EQ(names(calls), (std::vector<std::string>{"custom_tool"}));
}

TEST(AiTools, StreamedCallsComeInIndexOrderAndOnlyForKnownTools)
{
    // The pieces are inserted as 2, 0, 1, but the map iterates by key, which is what puts
    // read_items first. The custom_tool at index 1 is left out, so two calls remain.
    std::map<std::uint64_t, StreamToolPiece> pieces;
    pieces[2] = {"c2", "propose_delete", R"({"ids":["x"]})"};
    // The closing brace is missing on purpose: arguments cut off in the stream become an empty
    // object, and the call is still kept.
    pieces[0] = {"", "read_items", R"({"offset":1)"};
    pieces[1] = {"c1", "custom_tool", "{}"};
    auto calls = collect_known_tool_calls(std::move(pieces));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "read_items");
    EXPECT_EQ(calls[0].arguments, json::object());
    EXPECT_EQ(calls[1].call_id, "c2");
    EXPECT_EQ(calls[1].arguments.dump(), R"({"ids":["x"]})");
}

TEST(AiTools, SplitIdList)
{
    struct Case { const char* text; const char* ids; };
    // Newlines, commas and the full-width comma separate ids; spaces inside an id do not. Each
    // piece is trimmed, then loses double quotes, then single ones: "'x'" becomes x, while '"y"'
    // becomes "y" with its double quotes left. Pieces that end up empty are dropped.
    const Case cases[] = {
        {"a\n\nb", R"(["a","b"])"},
        {"a, b，c", R"(["a","b","c"])"},
        {" \"'x'\" , '\"y\"' ", R"(["x","\"y\""])"},
        {" , \n \"\" ，'' ,\"'\"", "[]"},
        {"C:\\a b\\c.txt", R"(["C:\\a b\\c.txt"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_id_list(c.text).dump(), c.ids);
    }
}

TEST(AiToolMarkup, NameAttributesAndParameterNames)
{
    struct Case { const char* tag; std::optional<std::string> name; };
    // The value has to be quoted and closed, and is trimmed. Space is allowed after the equals
    // sign but not before it. The attribute must follow whitespace or the start of the text, so
    // data-name and xname do not count, whereas the ideographic space U+3000 does separate.
    const Case cases[] = {
        {R"(<invoke name="read_items")", "read_items"},
        {R"(name=' read_items ')", "read_items"},
        {R"(<invoke name=  "x")", "x"},
        {R"(<invoke data-name="x" name="y")", "y"},
        {R"(<invoke xname="x")", std::nullopt},
        {R"(<invoke name ="x")", std::nullopt},
        {R"(<invoke name=x)", std::nullopt},
        {R"(<invoke name="x)", std::nullopt},
        {"<invoke\u3000name=\"x\"", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(tag_name_attribute(c.tag), c.name);
    }
    // Aliases are trimmed and matched without regard to case, then mapped to the parameter of the
    // given tool. The mapping depends on the tool: offset belongs to read_items and means nothing
    // to read_item_detail.
    EXPECT_EQ(canonical_tool_arg("read_items", " Path "), "target_id");
    EXPECT_EQ(canonical_tool_arg("read_items", "COUNT"), "limit");
    EXPECT_EQ(canonical_tool_arg("propose_delete", "targets"), "ids");
    EXPECT_EQ(canonical_tool_arg("read_item_detail", "file"), "item_id");
    EXPECT_FALSE(canonical_tool_arg("read_item_detail", "offset"));
    EXPECT_FALSE(canonical_tool_arg("other", "id"));
}

TEST(AiToolMarkup, ExtractsInvokeAndToolCallBlocks)
{
    const std::vector<std::string> all = {"select_items", "propose_delete"};
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> offered;
        // Text left once recognised markup is cut out; outer whitespace is trimmed and long runs
        // of newlines shrink to two. A call to an unknown tool leaves its markup in place, but a
        // known tool that was not offered loses both its call and its markup.
        std::string content;
        std::string calls;  // the calls' JSON
    };
    // Offset and limit become numbers when the whole text is one: +30 gives 30, while 30x and an
    // empty value stay strings. If two aliases name the same parameter the first wins, so path "x"
    // beats dir "y" for target_id. A closed tool_call block that is not JSON yields no call but
    // still disappears from the text.
    const Case cases[] = {
        {"invoke with a capitalised parameter name",
         "看一下。\n<invoke name=\"read_items\">\n<parameter name=\"Path\">  C:\\Temp dir  </parameter>\n</invoke>\n完成",
         {}, "看一下。\n\n完成", R"([{"callId":"","name":"read_items","arguments":{"target_id":"C:\\Temp dir"}}])"},
        {"numbers and strings for offset and limit",
         "<invoke name=\"read_items\"><parameter name=\"limit\">+30</parameter><parameter name=\"offset\">-5</parameter></invoke>"
         "<invoke name=\"read_items\"><parameter name=\"limit\">30x</parameter><parameter name=\"start\"></parameter></invoke>",
         {}, "", R"([{"callId":"","name":"read_items","arguments":{"limit":30,"offset":-5}},{"callId":"","name":"read_items","arguments":{"limit":"30x","offset":""}}])"},
        {"ids list",
         "<invoke name=\"select_items\"><parameter name=\"ids\">\"a\"，'b', ,c\n</parameter></invoke>", all, "",
         R"([{"callId":"","name":"select_items","arguments":{"ids":["a","b","c"]}}])"},
        {"unknown tool only: text unchanged",
         "x <invoke name=\"run\"><parameter name=\"id\">1</parameter></invoke> y", all,
         "x <invoke name=\"run\"><parameter name=\"id\">1</parameter></invoke> y", "[]"},
        {"invoke without a name stays, the next one is read",
         "<invoke>\n<invoke name=read_items></invoke>\n<invoke name=\"read_item_detail\"><parameter name=\"path\">p</parameter></invoke>",
         {}, "<invoke>\n<invoke name=read_items></invoke>",
         R"([{"callId":"","name":"read_item_detail","arguments":{"item_id":"p"}}])"},
        {"DSML form",
         "好的\n<｜｜DSML｜｜calls>\n<｜｜DSML｜｜invoke name=\"propose_delete\">\n<｜｜DSML｜｜parameter name=\"ids\">a,b</｜｜DSML｜｜parameter>\n</｜｜DSML｜｜invoke>\n</｜｜DSML｜｜calls>",
         all, "好的", R"([{"callId":"","name":"propose_delete","arguments":{"ids":["a","b"]}}])"},
        {"tool_call blocks: object and string arguments",
         "a\n<tool_call>{\"name\":\"read_items\",\"arguments\":{\"path\":\"x\",\"dir\":\"y\",\"size\":5}}</tool_call>\n\n\n"
         "<tool_call> {\"name\":\"read_item_detail\",\"arguments\":\"{\\\"file\\\":\\\"f\\\"}\"} </tool_call>\n<tool_call>not json</tool_call>b",
         {}, "a\n\nb",
         R"([{"callId":"","name":"read_items","arguments":{"target_id":"x","limit":5}},{"callId":"","name":"read_item_detail","arguments":{"item_id":"f"}}])"},
        {"an offered-nowhere select_items is dropped",
         "<invoke name=\"select_items\"><parameter name=\"ids\">a</parameter></invoke>rest", {}, "rest", "[]"},
        {"unclosed tool_call stays",
         "x<tool_call>{\"name\":\"read_items\"}", {}, "x<tool_call>{\"name\":\"read_items\"}", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty second argument means there are no native calls, which is what makes the
        // function look for markup in the text.
        auto reply = extract_inline_tool_calls(c.text, {}, c.offered);
        EXPECT_EQ(reply.content, c.content);
        json calls = json::array();
        for (const auto& found : reply.calls) calls.push_back(to_json(found));
        EXPECT_EQ(calls.dump(), c.calls);
    }
    // Native calls: the text stays untouched, only the offer filter applies.
    auto native = extract_inline_tool_calls("<invoke name=\"read_items\"></invoke>", {call("select_items"), call("read_items")}, {});
    EXPECT_EQ(native.content, "<invoke name=\"read_items\"></invoke>");
    EXPECT_EQ(names(native.calls), (std::vector<std::string>{"read_items"}));
}
