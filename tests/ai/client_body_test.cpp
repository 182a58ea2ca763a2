/*
 * Checks how chat requests become provider request bodies, and how HTTP errors and streamed
 * answers become text. A request travels from JSON text through decode_ai_chat_request to
 * build_chat_body, whose dump is compared with a golden file or a literal string. The streaming
 * tests push lines or raw chunks into a StreamParser, which carries the unfinished line, tool call
 * fragments, reasoning and the finished flag from one call to the next. The order of calls on one
 * parser therefore matters, and independent cases each need a fresh one.
 */
#include "ai/client.h"

#include "support/json_reader.h"
#include "../data_dir/data_dir_machine.h"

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
    // The variable counts as set whatever its value, so "0" also rewrites. The early return skips
    // the comparison, which means such a run cannot fail on a difference; the rewritten files have
    // to be read through by hand.
    if (std::getenv("TOLVASKERN_UPDATE_GOLDEN")) {
        std::ofstream(path) << actual << "\n";
        return;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The update branch ends the file with a newline that dump() does not produce, so trailing
    // newlines are stripped before comparing. A golden file that cannot be opened leaves the
    // content empty and fails against any real body.
    std::string content = text.str();
    while (!content.empty() && content.back() == '\n') content.pop_back();
    EXPECT_EQ(actual, content) << name;
}

// For well-formed input only, as both results are unwrapped without a look at the error. Refused
// requests go through decode_ai_chat_request directly in RequestIsReadStrictly.
AiChatRequest request_of(std::string_view text) { return decode_ai_chat_request(json_reader::parse(text).value()).value(); }

// One conversation packs in the awkward inputs: an empty system message, a role that differs only
// in case, a blank text that still has an image, images in object and in array form, reasoning on
// a user message, blank reasoning, a repeated and an unknown tool, and an unknown top-level key.
// Changing any of it means renewing the four golden files.
const char* kConversation = R"({
  "messages": [
    {"role": "system", "content": "你是助手"},
    {"role": "system", "content": ""},
    {"role": "System", "content": "not a system message"},
    {"role": "user", "content": "  ", "images": [{"mediaType": "image/jpeg", "dataBase64": "/9j/"}]},
    {"role": "user", "content": "看看这个", "images": [["image/png", "iVBO"]]},
    {"role": "assistant", "content": "好", "reasoningContent": "想了想"},
    {"role": "user", "content": "继续", "reasoningContent": "ignored"},
    {"role": "assistant", "content": "x", "reasoningContent": "  "}
  ],
  "temperature": 0.7,
  "tools": ["read_items", "unknown", "read_items"],
  "extra": true
})";

}  // namespace

TEST(AiChatBody, BothStylesMatchTheGoldenFiles)
{
    test_support::DataDirMachine m(test_support::RunMode::Installed);
    AiProfile profile;
    profile.id = "a";
    profile.provider_id = "openai";
    profile.reasoning_effort = " high ";
    // build_chat_body is given no profile, so the padded effort can reach a body only through the
    // stored configuration. That is why the profile is saved under the active id before the first
    // body is built.
    ASSERT_TRUE(save_ai_config({"a", {profile}, ""}).has_value());
    auto request = request_of(kConversation);
    expect_golden("openai_body.json", build_chat_body(request, AiProtocol::OpenAi, "gpt-x", false).dump());
    expect_golden("openai_body_stream.json", build_chat_body(request, AiProtocol::OpenAi, "gpt-x", true).dump());
    expect_golden("anthropic_body.json", build_chat_body(request, AiProtocol::Anthropic, "claude-x", false).dump());
    expect_golden("anthropic_body_stream.json", build_chat_body(request, AiProtocol::Anthropic, "claude-x", true).dump());
}

TEST(AiChatBody, SmallCases)
{
    test_support::DataDirMachine m(test_support::RunMode::Installed);
    // The two system texts are joined by a blank line even when one is empty: "a" and "" give
    // "a\n\n". The sole tool is unknown, so no tools key appears, and an integer 0 is written as
    // 0.0 because the temperature is held as a floating-point number.
    auto only_system = request_of(R"({"messages":[{"role":"system","content":"a"},{"role":"system","content":""}],"tools":["nope"],"temperature":0})");
    EXPECT_EQ(build_chat_body(only_system, AiProtocol::Anthropic, "m", false).dump(),
              R"({"max_tokens":4096,"messages":[],"model":"m","system":"a\n\n","temperature":0.0})");
    // A message in array form may leave out its last two elements. This style writes
    // "stream":false explicitly, while the Anthropic body above has no stream key when not
    // streaming.
    auto plain = request_of(R"({"messages":[["user","hi"]],"temperature":1})");
    EXPECT_EQ(build_chat_body(plain, AiProtocol::OpenAi, "", false).dump(),
              R"({"messages":[{"content":"hi","role":"user"}],"model":"","stream":false,"temperature":1.0})");
    // 1e300 does not fit a 32-bit float, and JSON has no way to write infinity, so the temperature
    // comes out as null instead of failing the decode.
    auto huge = request_of(R"({"messages":[],"temperature":1e300})");
    EXPECT_EQ(build_chat_body(huge, AiProtocol::OpenAi, "m", false)["temperature"].dump(), "null");
}

TEST(AiChatBody, RequestIsReadStrictly)
{
    struct Case { const char* text; const char* fragment; };
    // Each text is valid JSON, so the refusal comes from the decoder and not from the parser. An
    // explicit null is refused for the two lists, messages and tools, just as a wrong type is.
    // Arrays are matched by position: too few elements name the struct and its full length, and a
    // sixth element in a request is reported as one too many.
    const Case cases[] = {
        {R"({"messages":null})", "invalid type: null, expected a sequence"},
        {R"({})", "missing field `messages`"},
        {R"({"messages":[],"tools":null})", "invalid type: null, expected a sequence"},
        {R"({"messages":[{"role":"user"}]})", "missing field `content`"},
        {R"({"messages":[{"role":"user","content":"x","images":[{}]}]})", "missing field `mediaType`"},
        {R"({"messages":[{"role":"user","content":"x","images":[["image/png"]]}]})", "expected struct AiImage with 2 elements"},
        {R"({"messages":[["user"]]})", "expected struct AiChatMessage with 4 elements"},
        {R"([])", "expected struct AiChatRequest with 5 elements"},
        {R"([[],null,null,[],null,1])", "fewer elements in array"},
        {R"({"messages":[],"temperature":"hot"})", "expected f32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = decode_ai_chat_request(json_reader::parse(c.text).value());
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(c.fragment), std::string::npos) << read.error();
    }
    // The five positions are messages, model, temperature, tools and session id, so "s" in the
    // last place must arrive as session_id. Reordering the struct's fields would break callers
    // that send this form.
    auto array_form = decode_ai_chat_request(json_reader::parse(R"([[["user","x",[],null]],"m",0.5,["read_items"],"s"])").value());
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_EQ(array_form->session_id, "s");
}

TEST(AiHttpError, DetailAndSentenceByStatus)
{
    const std::string long_text(250, 'x');
    // Each character takes three bytes in UTF-8, so 210 of them make 630 bytes. The expected 600
    // bytes are 200 whole characters, which shows that the limit counts characters; a limit of 200
    // bytes would cut one in half.
    const std::string chinese = [] { std::string s; for (int i = 0; i < 210; ++i) s += "错"; return s; }();
    struct Case { std::uint16_t status; std::string body; bool key_empty; std::string sentence; };
    // The detail may come from error.message, error as a string, a top-level message, detail, or
    // error.code. A blank error.message falls through to the top-level message, and a numeric code
    // is not used, so the raw body is shown. The key_empty flag picks the wording that asks for a
    // key, and an empty body adds nothing after the sentence.
    const Case cases[] = {
        {401, R"({"error":{"message":" bad key "}})", true,
         "这个服务商要求填写 API Key（401）：本地模型可以留空，云端服务商需要到「设置 - AI 助手」里填写。bad key"},
        {403, R"({"error":"denied"})", false, "鉴权失败（403），请检查 API Key 是否正确、是否已开通该模型。denied"},
        {404, "", false, "接口地址不对（404），请检查「接口地址」是否填成了正确的服务商地址。"},
        {429, R"({"error":{"message":"  "},"message":" top "})", false, "请求太频繁或额度不足（429）。top"},
        {502, R"({"detail":"d"})", false, "服务商暂时不可用（502），稍后重试通常就好；持续不行的话可以换一个服务商。d"},
        {400, R"({"error":{"code":"bad_request"}})", false, "请求失败（400）：错误代码：bad_request"},
        {400, R"({"error":{"code":42}})", false, R"(请求失败（400）：{"error":{"code":42}})"},
        {400, long_text, false, "请求失败（400）：" + long_text.substr(0, 200)},
        {418, chinese, false, "请求失败（418）：" + chinese.substr(0, 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(describe_http_error(c.status, c.body, c.key_empty), c.sentence);
    }
}

TEST(AiEndpoint, UrlsHeadersAndLocalMarkers)
{
    // Spaces and trailing slashes go from the base and surplus leading slashes from the path,
    // leaving exactly one slash at the joint.
    EXPECT_EQ(join_endpoint_url(" https://x/v1/// ", "/chat/completions"), "https://x/v1/chat/completions");
    EXPECT_EQ(join_endpoint_url("https://x", "//v1/messages"), "https://x/v1/messages");
    EXPECT_TRUE(is_local_endpoint("http://LOCALHOST:8080"));
    // The marker is searched for in the whole URL, not just in the host, so a path containing
    // localhost counts as local too.
    EXPECT_TRUE(is_local_endpoint("https://proxy.example/localhost/v1"));
    EXPECT_TRUE(is_local_endpoint("http://[::1]:1/v1"));
    EXPECT_FALSE(is_local_endpoint("http://127.0.0.2:9/v1"));
    EXPECT_FALSE(session_header("https://opencode.ai/v1", std::string("  ")));
    // The host is matched without regard to case or port, and the id is trimmed. The next check
    // shows that a host merely ending in the same letters does not match.
    EXPECT_EQ(session_header("https://API.OPENCODE.AI:443/v1", std::string(" s1 "))->second, "s1");
    EXPECT_FALSE(session_header("https://notopencode.ai/v1", std::string("s1")));
    EXPECT_TRUE(mentions_reasoning_effort("Unknown parameter: REASONING_EFFORT"));
}

TEST(AiStreamLines, BothStyles)
{
    struct Case { bool anthropic; const char* line; std::optional<std::string> piece; bool finished = false; };
    // The space after "data:" is optional and a trailing carriage return is dropped. An error with
    // readable text becomes a visible piece and finishes the stream, but one holding only a code
    // is passed over and the content beside it is used. An empty delta gives no piece at all, not
    // an empty one.
    const Case cases[] = {
        {false, R"(data: {"choices":[{"delta":{"content":"你好"}}]})", "你好"},
        {false, R"(data:{"choices":[{"delta":{"content":"x"}}]})" "\r", "x"},
        {false, R"(data: {"choices":[{"delta":{"content":""}}]})", std::nullopt},
        {false, R"(event: {"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
        {false, R"(: comment)", std::nullopt},
        {false, "", std::nullopt},
        {false, "data: not json", std::nullopt},
        {false, "data: [DONE]", std::nullopt, true},
        {false, R"(data: {"error":{"message":"overloaded"}})", "\n[服务端返回错误] overloaded", true},
        {false, R"(data: {"error":"quota"})", "\n[服务端返回错误] quota", true},
        {false, R"(data: {"error":{"code":1},"choices":[{"delta":{"content":"y"}}]})", "y"},
        {true, R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}})", "hi"},
        {true, R"(data: {"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"t"}})", std::nullopt},
        {true, R"(data: {"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        StreamParser parser;
        parser.anthropic_style = c.anthropic;
        EXPECT_EQ(parse_stream_line(parser, c.line), c.piece);
        EXPECT_EQ(parser.finished, c.finished);
    }
}

TEST(AiStreamLines, GatherToolCallsAndReasoning)
{
    StreamParser openai;
    for (const char* line : {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c2","function":{"name":"select_","arguments":"{\"ids\""}}]}}]})",
                             R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"name":"items","arguments":":[\"a\"]}"}}]}}]})",
                             R"(data: {"choices":[{"delta":{"tool_calls":[{"id":"c0","function":{"name":"read_items"}}]}}]})",
                             R"(data: {"choices":[{"delta":{"tool_calls":[{"id":""}],"reasoning_content":"想"}}]})"})
        parse_stream_line(openai, line);
    // Fragments are filed under their index, and one without an index goes to 0. The indexes 2 and
    // 0 therefore make two entries, with no filler for 1.
    ASSERT_EQ(openai.tool_pieces.size(), 2u);
    // Names and arguments are appended, but an id is overwritten: the last fragment's empty id has
    // replaced "c0".
    EXPECT_EQ(openai.tool_pieces[0].id, "");
    EXPECT_EQ(openai.tool_pieces[2].name, "select_items");
    EXPECT_EQ(openai.tool_pieces[2].arguments, R"({"ids":["a"]})");
    EXPECT_EQ(openai.reasoning, "想");

    StreamParser anthropic;
    anthropic.anthropic_style = true;
    // The start event supplies id and name, and later deltas with the same index extend the
    // arguments: {"offset": followed by 3} gives {"offset":3}.
    for (const char* line : {R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"read_items"}})",
                             R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"offset\":"}})",
                             R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"3}"}})"})
        parse_stream_line(anthropic, line);
    EXPECT_EQ(anthropic.tool_pieces[1].id, "t1");
    EXPECT_EQ(anthropic.tool_pieces[1].arguments, R"({"offset":3})");
}

TEST(AiStreamChunks, LinesSplitAcrossChunksDoneAndOverflow)
{
    StreamParser parser;
    EXPECT_TRUE(feed_stream_chunk(parser, "data: {\"choices\":[{\"delta\":{\"con").empty());
    // The first chunk broke off inside the key "content", so its text had to wait in the buffer
    // for this one. Lines after [DONE] are still read, which is why "b" is returned. "c" has no
    // line end yet and comes out only through flush_stream.
    auto pieces = feed_stream_chunk(parser, "tent\":\"a\"}}]}\r\n\r\ndata: [DONE]\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}");
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parser.finished);
    EXPECT_EQ(flush_stream(parser), (std::vector<std::string>{"c"}));

    StreamParser limit;
    // A line of exactly the limit is still kept. One byte more sets overflowed and empties the
    // buffer, yet the parser stays usable: the next complete line is delivered as usual.
    EXPECT_TRUE(feed_stream_chunk(limit, std::string(kStreamBufferLimitBytes, 'x')).empty());
    EXPECT_FALSE(limit.overflowed);
    feed_stream_chunk(limit, "y");
    EXPECT_TRUE(limit.overflowed);
    EXPECT_TRUE(limit.line_buffer.empty());
    EXPECT_EQ(feed_stream_chunk(limit, "\ndata: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}\n"), (std::vector<std::string>{"z"}));

    StreamParser blank;
    feed_stream_chunk(blank, " \r\n\t ");
    EXPECT_TRUE(flush_stream(blank).empty());
    StreamParser invalid;
    // 0xFF can never occur in UTF-8. It is replaced by U+FFFD, so one bad byte does not cost the
    // whole line.
    EXPECT_EQ(feed_stream_chunk(invalid, "data: {\"choices\":[{\"delta\":{\"content\":\"\xFF\"}}]}\n"), (std::vector<std::string>{"\uFFFD"}));
}
