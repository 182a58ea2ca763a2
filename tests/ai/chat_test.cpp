// The three provider commands against the mock provider on loopback; no test reaches a real one.
#include "ai/client.h"

#include "mock_provider.h"
#include "support/log.h"
#include "../commands/command_call.h"
#include "../data_dir/data_dir_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvaskern;
using namespace tolvaskern::ai;
using test_support::call_command;
using test_support::MockProvider;
using test_support::sse;

namespace {

// A recognisable value: the tests look for it in request headers, where it belongs, and in log
// records, where it must not appear.
constexpr const char* kKey = "sk-mock-secret-0123456789";

// The environment of one test: an installed-mode data directory, the log filter at info and
// shortened client timing. The destructor puts timing and filter back, because both are set
// process-wide and would otherwise reach the next test.
struct ChatMachine : test_support::DataDirMachine {
    ChatMachine() : DataDirMachine(test_support::RunMode::Installed)
    {
        log::set_filter("info");
        // The silent stream below pauses for 6000 ms: longer than the first value, 4000 ms, and
        // well within the second, 30000 ms.
        set_client_timing({std::chrono::milliseconds(4000), std::chrono::milliseconds(30000)});
    }
    ~ChatMachine()
    {
        set_client_timing({});
        log::set_filter("");
    }
    // Saves through the real command under the fixed id "p", so calling it again in a test changes
    // the provider, address or key that the following commands use.
    void profile(const std::string& provider, const std::string& base_url, const std::string& key = kKey,
                 const std::string& model = "m-1", const std::string& effort = "")
    {
        auto saved = call_command("save_ai_profile", {{"profile", {{"id", "p"}, {"providerId", provider}, {"baseUrl", base_url},
                                                                   {"apiKey", key}, {"model", model}, {"reasoningEffort", effort}}}});
        // ASSERT returns from this helper only; the calling test goes on after a failed save, and
        // its later checks then fail as well.
        ASSERT_TRUE(saved.ok) << saved.value.dump();
    }
};

// A model list in the provider's shape, with one extra entry whose id is the number 7. The
// expected lists leave it out, so each use also checks that an id that is no string is skipped.
json models_reply(std::vector<std::string> ids)
{
    json data = json::array();
    for (auto& id : ids) data.push_back({{"id", id}});
    data.push_back({{"id", 7}});
    return {{"status", 200}, {"body", json{{"data", data}}.dump()}};
}

// One user message with a fixed session id. The model stays unset, so the answer names the
// profile's "m-1".
AiChatRequest user_turn(std::string text, std::vector<std::string> tools = {})
{
    AiChatRequest request;
    request.messages.push_back({"user", std::move(text), {}, std::nullopt});
    request.tools = std::move(tools);
    request.session_id = "s1";
    return request;
}

// For "x" this gives {"choices":[{"delta":{"content":"x"}}]}, one event of the OpenAI style; sse()
// then turns it into stream text.
json openai_delta(const std::string& text)
{
    json delta = json::object();
    delta["content"] = text;
    json choice = json::object();
    choice["delta"] = delta;
    json event = json::object();
    event["choices"] = json::array({choice});
    return event;
}

// One streamed piece of a mock answer, sent after `delay_ms`.
json piece(std::string data, int delay_ms = 0)
{
    json out = json::object();
    out["data"] = std::move(data);
    out["delay_ms"] = delay_ms;
    return out;
}

// The parentheses turn the vector itself into the JSON array of chunks, with one element for each
// piece.
json streamed(std::vector<json> pieces)
{
    json out = json::object();
    out["status"] = 200;
    out["chunks"] = json(std::move(pieces));
    return out;
}

// Throws on malformed text, so a typing error in a literal fails the test instead of passing as an
// odd request.
json J(const char* text) { return json::parse(text); }

// Records what a stream emits. The emitter keeps a pointer to this object, so the object must
// outlive the stream call and must not be moved in between.
struct Captured {
    std::vector<json> events;
    EventEmitter emitter()
    {
        return [this](const std::string& name, const json& payload) -> std::expected<void, std::string> {
            events.push_back({{"event", name}, {"payload", payload}});
            // The event is stored before the failure is returned, so texts() still shows it. The
            // count runs over the object's whole life: when it is reused for several streams, only
            // the second event overall fails.
            if (events.size() == 2) return std::unexpected("window gone");  // a failed emit changes nothing
            return {};
        };
    }
    // Ends each piece with "|", so the checks see where the pieces were divided and not just the
    // joined text: "ab|" differs from "a|b|".
    std::string texts() const
    {
        std::string all;
        for (const auto& e : events) all += e["payload"]["text"].get<std::string>() + "|";
        return all;
    }
};

// Looks at the message of every captured record. The capture has to exist before the command runs,
// or there is nothing to search.
bool no_record_holds_the_key(const log::Capture& capture)
{
    for (const auto& record : capture.records())
        if (record.message.find(kKey) != std::string::npos) return false;
    return true;
}

}  // namespace

// The list comes back sorted with its duplicate kept (b, a, a gives a, a, b), and the same list is
// then found in the saved profile. The second half repeats the listing in the Anthropic style,
// with its own headers.
TEST(AiConnection, ListsSortsAndCachesModelsInBothStyles)
{
    ChatMachine m;
    MockProvider mock({models_reply({"b", "a", "a"}), models_reply({"claude-2", "claude-1"})});
    // The trailing slash must not double: "/v1/" is requested as /v1/models. The Anthropic address
    // below has no path, and its target is /v1/models too.
    m.profile("custom", mock.url("/v1/"));
    auto listed = call_command("test_ai_connection");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    EXPECT_EQ(listed.value, json({"a", "a", "b"}));
    auto view = call_command("get_ai_config").value;
    EXPECT_EQ(view["profiles"][0]["models"], json({"a", "a", "b"}));
    EXPECT_GT(view["profiles"][0]["modelsFetchedAt"].get<std::int64_t>(), 0);

    m.profile("anthropic", mock.url());
    listed = call_command("test_ai_connection");
    EXPECT_EQ(listed.value, json({"claude-1", "claude-2"}));
    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["target"], "/v1/models");
    EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + kKey);
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "tolvaskern/2.20.2");
    EXPECT_EQ(requests[1]["target"], "/v1/models");
    EXPECT_EQ(requests[1]["headers"]["x-api-key"], kKey);
    EXPECT_EQ(requests[1]["headers"]["anthropic-version"], "2023-06-01");
    // The key travels in x-api-key alone in this style; a bearer header beside it would send it
    // twice.
    EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
}

// The mock gives its four replies in order, one for each command, so the order of the calls below
// must match the list. A failed command carries its sentence as the value.
TEST(AiConnection, StatusAndBodyFailuresGiveTheirSentences)
{
    ChatMachine m;
    MockProvider mock({{{"status", 401}, {"body", R"({"error":{"message":"invalid key"}})"}},
                       {{"status", 200}, {"body", "not json"}},
                       {{"status", 200}, {"body", R"({"data":[]})"}},
                       {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/steal"}}}, {"body", ""}}});
    m.profile("custom", mock.url());
    // The provider's own message, taken from error.message, follows the sentence for the status.
    EXPECT_EQ(call_command("test_ai_connection").value,
              "鉴权失败（401），请检查 API Key 是否正确、是否已开通该模型。invalid key");
    // An answer that is not JSON is quoted, not described by the parser.
    EXPECT_EQ(call_command("test_ai_connection").value, "服务商返回的不是模型列表: not json");
    EXPECT_EQ(call_command("test_ai_connection").value, "连上了，但这个服务商没有返回模型列表，请在设置里手动填写模型名。");
    // A redirect is a failed status: the key is not carried elsewhere.
    EXPECT_EQ(call_command("test_ai_connection").value, "请求失败（302）：");
    // Four commands made four requests: none of these failures is retried.
    EXPECT_EQ(mock.requests().size(), 4u);
}

// Pins how a reply that is not JSON is quoted: white space runs become one space, the text is
// limited to 120 characters, and a body of white space alone gets a sentence of its own.
TEST(AiConnection, AnAnswerThatIsNotAModelListIsQuotedShortAndOnOneLine)
{
    ChatMachine m;
    const std::string page = "<!DOCTYPE html>\n<html>\n  <body>\n    <h1>Sign in</h1>\n" + std::string(200, 'x') + "</body></html>";
    MockProvider mock({{{"status", 200}, {"body", page}},
                       {{"status", 200}, {"body", " \n\t "}},
                       {{"status", 200}, {"body", "模型列表暂停服务"}}});
    m.profile("custom", mock.url());
    // 120 characters: the white space runs are one space each, then "…" where it is cut.
    const std::string shown = "<!DOCTYPE html> <html> <body> <h1>Sign in</h1> " + std::string(73, 'x');
    EXPECT_EQ(call_command("test_ai_connection").value, "服务商返回的不是模型列表: " + shown + "…");
    EXPECT_EQ(call_command("test_ai_connection").value, "服务商返回了空白内容，不是模型列表。");
    // A text below the limit is quoted whole, without the ellipsis.
    EXPECT_EQ(call_command("test_ai_connection").value, "服务商返回的不是模型列表: 模型列表暂停服务");
}

// Checks the classification on fixed error chains first, then the full path with two addresses
// that cannot answer. No mock is needed.
TEST(AiConnection, TransportFailuresAreSaidByKindNamingTheHost)
{
    // The chains as libcurl (and the Windows layer, in its words) gives them.
    struct Case {
        std::vector<std::string> chain;
        TransportFailure kind;
    };
    // The first text of a chain is often too general: "Couldn't connect to server" opens a
    // refused, a networkless and an undecided case. The detail that follows it decides the kind.
    const Case cases[] = {
        {{"Couldn't resolve host name", "Could not resolve host: api.deepseek.com"}, TransportFailure::HostNotFound},
        {{"Couldn't connect to server", "Failed to connect to 127.0.0.1 port 1 after 0 ms: Connection refused"}, TransportFailure::Refused},
        {{"Couldn't connect to server", "Failed to connect to 10.0.0.1 port 443 after 0 ms: Network is unreachable"}, TransportFailure::NoNetwork},
        {{"Couldn't connect to server", "A connection with the server could not be established (os error 12029)"},
         TransportFailure::CannotConnect},
        {{"Timeout was reached", "Connection timed out after 20001 milliseconds"}, TransportFailure::TimedOut},
        {{"SSL peer certificate or SSH remote key was not OK", "SSL certificate problem: self-signed certificate"},
         TransportFailure::Certificate},
        {{"SSL connect error", "A security error occurred (os error 12175)"}, TransportFailure::Certificate},
        {{"Weird server reply"}, TransportFailure::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_transport_error(c.chain), c.kind) << c.chain.back();
    // The sentence names the host alone; the user name, path and query of the address are left
    // out.
    EXPECT_EQ(describe_transport_error(cases[0].chain, "https://user@api.deepseek.com/v1?x"),
              "找不到服务器 api.deepseek.com，请检查网络连接和接口地址。");
    // With no known kind, the last text of the chain is quoted, being the most specific one.
    EXPECT_EQ(describe_transport_error({"Weird server reply", "bad head"}, "http://h/"), "网络请求失败：bad head");

    // Real requests: nothing listens on port 1, and names under .invalid never resolve.
    ChatMachine m;
    m.profile("custom", "http://127.0.0.1:1/v1");
#ifdef _WIN32
    // WinHTTP gives a refused connection and an unreachable server one code.
    EXPECT_EQ(call_command("test_ai_connection").value, "连不上服务器 127.0.0.1:1，请检查网络连接和接口地址。");
#else
    EXPECT_EQ(call_command("test_ai_connection").value, "服务器 127.0.0.1:1 拒绝了连接，请确认服务已经启动，接口地址和端口无误。");
#endif
    m.profile("custom", "http://tolvaskern-test.invalid/v1");
    EXPECT_EQ(call_command("test_ai_connection").value, "找不到服务器 tolvaskern-test.invalid，请检查网络连接和接口地址。");
}

// Both checks come before any request: first that a profile exists, then that its address is more
// than blanks. That is why no mock is started.
TEST(AiConnection, EndpointSentencesComeFirst)
{
    ChatMachine m;
    EXPECT_EQ(call_command("test_ai_connection").value, "还没有添加 AI 服务商，请到「设置 - AI 助手」里添加。");
    m.profile("custom", "   ");
    EXPECT_EQ(call_command("test_ai_connection").value, "还没有填写接口地址，请到「设置 - AI 助手」里填写。");
}

// Sends one plain chat in each style and compares whole answers and request bodies. The first
// reply asks for two tools, and only read_items is expected back: propose_delete is dropped, while
// read_items stays although the request offered just select_items.
TEST(AiChat, BothStylesAnswerAResponseWithHeadersAndSortedBodies)
{
    ChatMachine m;
    MockProvider mock({
        {{"status", 200}, {"body", R"({"choices":[{"message":{"content":"你好","reasoning_content":"想","tool_calls":[{"id":"c1","function":{"name":"propose_delete","arguments":"{\"ids\":[\"a\"]}"}},{"id":"c2","function":{"name":"read_items","arguments":"{}"}}]}}]})"}},
        {{"status", 200}, {"body", R"({"content":[{"type":"text","text":"Hi"},{"type":"tool_use","id":"t","name":"select_items","input":{"ids":["x"]}}]})"}},
    });
    m.profile("custom", mock.url("/v1"), kKey, "m-1", "high");
    auto answer = call_command("ai_chat", J(R"({"request":{"messages":[{"role":"user","content":"hi"}],"tools":["select_items"],"sessionId":"s1","temperature":0.5}})"));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Comparing the dumped text also pins the order of the members: callId, name, arguments. The
    // arguments arrive as the string "{}" and leave as an object.
    EXPECT_EQ(answer.value.dump(),
              R"({"content":"你好","model":"m-1","reasoningContent":"想","toolCalls":[{"callId":"c2","name":"read_items","arguments":{}}]})");

    m.profile("anthropic", mock.url());
    answer = call_command("ai_chat", J(R"({"request":{"messages":[{"role":"user","content":"hi"}],"tools":["select_items"]}})"));
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Without reasoning in the reply, the reasoningContent member is absent, not empty.
    EXPECT_EQ(answer.value.dump(),
              R"({"content":"Hi","model":"m-1","toolCalls":[{"callId":"t","name":"select_items","arguments":{"ids":["x"]}}]})");

    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["target"], "/v1/chat/completions");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    // The request had a session id, yet this provider must not receive the session header.
    EXPECT_FALSE(requests[0]["headers"].contains("x-opencode-session"));
    // Request bodies have their members in alphabetical order (content before role, messages
    // before model), so checks on fixed stretches of text are stable.
    EXPECT_TRUE(requests[0]["body"].get<std::string>().starts_with(R"({"messages":[{"content":"hi","role":"user"}],"model":"m-1","r)"));
    EXPECT_NE(requests[0]["body"].get<std::string>().find(R"("reasoning_effort":"high","stream":false,"temperature":0.5,"tools":[{"function")"), std::string::npos);
    EXPECT_EQ(requests[1]["target"], "/v1/messages");
    EXPECT_EQ(requests[1]["headers"]["x-api-key"], kKey);
    // The request sets no token limit; the body in this style still carries max_tokens, with 4096.
    EXPECT_TRUE(requests[1]["body"].get<std::string>().starts_with(R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":")"));
}

// The first refusal names the parameter and leads to one more request without it. The second reply
// is also a 400, so the test sees that its message is the one returned and that no third request
// follows.
TEST(AiChat, ReasoningEffortIsDroppedOnceWhenTheProviderRefusesIt)
{
    ChatMachine m;
    MockProvider mock({{{"status", 400}, {"body", R"({"error":{"message":"Unknown parameter: 'reasoning_effort'"}})"}},
                       {{"status", 400}, {"body", R"({"error":{"message":"still bad"}})"}}});
    m.profile("custom", mock.url(), kKey, "m-1", "low");
    log::Capture capture;
    EXPECT_EQ(call_command("ai_chat", {{"request", {{"messages", json::array()}}}}).value, "请求失败（400）：still bad");
    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0]["body"].get<std::string>().find("reasoning_effort"), std::string::npos);
    // The absence is checked in the body really sent, since the log line alone would not prove
    // that the parameter was removed.
    EXPECT_EQ(requests[1]["body"].get<std::string>().find("reasoning_effort"), std::string::npos);
    EXPECT_TRUE(capture.contains("服务端不认 reasoning_effort，去掉该参数重试一次"));
    EXPECT_TRUE(no_record_holds_the_key(capture));
}

// The mock drops the first connection and then serves its single reply. It counts both attempts,
// so two requests with one successful answer mean exactly one resend.
TEST(AiChat, ADroppedFirstConnectionIsSentOnceMore)
{
    ChatMachine m;
    MockProvider mock({{{"close_first", true}, {"status", 200}, {"body", R"({"choices":[{"message":{"content":"ok"}}]})"}}});
    m.profile("custom", mock.url());
    log::Capture capture;
    auto answer = call_command("ai_chat", {{"request", {{"messages", json::array()}}}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["content"], "ok");
    EXPECT_EQ(mock.requests().size(), 2u);
    int retries = 0;
    // Adds a bool as 0 or 1, which counts the retry records; the first error's text follows the
    // prefix and is not compared.
    for (const auto& record : capture.records()) retries += record.message.starts_with("首次发送失败，重试一次：");
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(no_record_holds_the_key(capture));
}

// A line break inside a header value would begin a second header line, so the request has to fail
// before anything is sent. The mock sees no request, and the error sentence must not repeat the
// key.
TEST(AiChat, AKeyWithALineBreakNeverReachesTheProvider)
{
    ChatMachine m;
    MockProvider mock({models_reply({"a"})});
    m.profile("custom", mock.url(), "sk-abc\r\nX-Evil: 1");
    auto answer = call_command("ai_chat", {{"request", {{"messages", json::array()}}}});
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("网络请求失败：")) << answer.value.dump();
    EXPECT_EQ(answer.value.get<std::string>().find("sk-abc"), std::string::npos);
    EXPECT_TRUE(mock.requests().empty());
}

// The mock holds a single reply. The blank model in the first call ends it before a request,
// although the profile has "m-1"; had it been sent, the second call would find no reply left.
TEST(AiChat, NoModelAndNoTextSentences)
{
    ChatMachine m;
    MockProvider mock({{{"status", 200}, {"body", R"({"choices":[{"message":{"content":null}}]})"}}});
    m.profile("custom", mock.url());
    EXPECT_EQ(call_command("ai_chat", {{"request", {{"messages", json::array()}, {"model", "  "}}}}).value,
              "还没有选择模型，请在设置里拉取模型列表后选择，或手动填写模型名。");
    // A null content with no tool call is an error, and the sentence quotes the raw reply so the
    // user can see what came.
    EXPECT_EQ(call_command("ai_chat", {{"request", {{"messages", json::array()}}}}).value,
              R"(响应里没有找到回复正文，可能模型不支持该调用方式。原始响应片段: {"choices":[{"message":{"content":null}}]})");
}

// Covers lines cut across network pieces, lines to be ignored, a tool call spread over two events
// and the end marker.
TEST(AiChatStream, EmitsPiecesInOrderAndAnswersTheWholeTurn)
{
    ChatMachine m;
    // The name and the arguments are joined by index: "read_" + "items", and {"off + set":2} gives
    // {"offset":2}. The cut falls inside a member name, so the arguments can be parsed only after
    // the last part.
    json tool_start = J(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c1","function":{"name":"read_","arguments":"{\"off"}}]}}]})");
    json tool_rest = J(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"items","arguments":"set\":2}"}}]}}]})");
    std::string first = sse(openai_delta("你"));
    // The first event is split after 10 bytes, and a comment line and an event line come between
    // the data lines. Text in the same piece as [DONE] is still read, while the piece sent 50 ms
    // later is not.
    MockProvider mock({streamed({piece(first.substr(0, 10)), piece(first.substr(10) + ": keep-alive\n", 20),
                                 piece(sse(openai_delta("好")) + "event: x\r\n" + sse(tool_start)),
                                 piece(sse(tool_rest) + "data: [DONE]\n" + sse(openai_delta("!"))),
                                 piece(sse(openai_delta("never read")), 50)})});
    m.profile("custom", mock.url());
    Captured captured;
    auto answer = ai_chat_stream(user_turn("hi"), "t1", captured.emitter());
    ASSERT_TRUE(answer) << answer.error();
    // Three pieces although the emit of the second one failed: the stream goes on without the
    // window, and the answer below holds the full text.
    EXPECT_EQ(captured.texts(), "你|好|!|");
    EXPECT_EQ(captured.events[0].dump(), R"({"event":"ai-stream-delta","payload":{"streamId":"t1","text":"你"}})");
    EXPECT_EQ(to_json(*answer).dump(),
              R"({"content":"你好!","model":"m-1","toolCalls":[{"callId":"c1","name":"read_items","arguments":{"offset":2}}]})");
    EXPECT_NE(mock.requests()[0]["body"].get<std::string>().find(R"("stream":true)"), std::string::npos);
}

// In the first stream the model writes its tool call as markup in the text. It must come out as a
// call with an empty callId and the number 5, and the markup must not remain in the content.
TEST(AiChatStream, AnthropicStreamWithMarkupAndErrorEvents)
{
    ChatMachine m;
    auto text = [](const std::string& t) {
        json event = J(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})");
        event["delta"]["text"] = t;
        return event;
    };
    MockProvider mock({streamed({piece(sse(text("看")) +
                                       sse(text("<invoke name=\"read_items\"><parameter name=\"limit\">5</parameter></invoke>")))}),
                       streamed({piece(sse(text("a")) + sse(J(R"({"type":"error","error":{"message":"overloaded"}})")))})});
    m.profile("anthropic", mock.url());
    Captured captured;
    auto answer = ai_chat_stream(user_turn("hi"), "t2", captured.emitter());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_json(*answer).dump(),
              R"({"content":"看","model":"m-1","toolCalls":[{"callId":"","name":"read_items","arguments":{"limit":5}}]})");
    EXPECT_EQ(mock.requests()[0]["headers"]["anthropic-version"], "2023-06-01");

    // An error event after some text does not fail the turn: the text so far is kept, and the
    // provider's message is added on a new line.
    answer = ai_chat_stream(user_turn("hi"), "t3", captured.emitter());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->content, "a\n[服务端返回错误] overloaded");
}

// Three streams on one mock, in the order of its replies: one falls silent, one sends an endless
// line, one sends nothing.
TEST(AiChatStream, ReadDeadlineOverflowAndEmptyReplies)
{
    ChatMachine m;
    json silent_step = streamed({piece(sse(openai_delta("x")))});
    // 6000 ms of silence passes the shortened limit of 4000 ms; the sentence still speaks of 30
    // seconds.
    silent_step["silence_ms"] = 6000;
    // 4194305 is 4 × 1024 × 1024 + 1: one byte more than 4 MiB with no line break. The valid event
    // after the break shows that reading goes on past the overflow, though the call ends with the
    // error.
    json long_line = J(R"({"status":200,"repeat":{"data":"y","count":4194305}})");
    long_line["repeat"]["then"] = "\n" + sse(openai_delta("late"));
    MockProvider mock({silent_step, long_line, J(R"({"status":200,"body":""})")});
    m.profile("custom", mock.url());
    Captured captured;
    auto silent = ai_chat_stream(user_turn("hi"), "s", captured.emitter());
    EXPECT_EQ(silent.error(), "已经 30 秒没有收到任何数据，连接已中断。可能是网络不稳定，或该服务商暂时没有响应。");
    auto overflow = ai_chat_stream(user_turn("hi"), "s", captured.emitter());
    EXPECT_EQ(overflow.error(), "服务端返回的数据格式异常（长时间没有换行），连接已中断。");
    EXPECT_NE(captured.texts().find("late|"), std::string::npos);  // later lines are still read and emitted
    auto empty = ai_chat_stream(user_turn("hi"), "s", captured.emitter());
    EXPECT_EQ(empty.error(), "服务端没有返回任何内容，请确认所选模型支持流式输出。");
}

// A provider that does not stream answers the streamed request with one whole reply (sent as
// application/json): it is read as the non-streamed chat reads one, its text delivered as a
// piece. A reply with nothing in it is still the empty reply.
TEST(AiChatStream, AWholeJsonReplyIsReadAsTheReply)
{
    ChatMachine m;
    // One reply body with the answer and the emitted pieces expected for it. The pieces are
    // written as Captured::texts() joins them, so an empty string means that nothing was emitted.
    struct Case {
        const char* name;
        const char* provider;
        std::string body;
        std::string answer;  //!< the answer's JSON, or its error sentence
        std::string pieces;
    };
    const std::string empty = "服务端没有返回任何内容，请确认所选模型支持流式输出。";
    // A reply of tool calls alone succeeds with empty content and no piece, while an empty text
    // without calls is an error. The pretty-printed body shows that the lines are read together,
    // and the Anthropic texts "看" and "一下" arrive as one piece.
    const Case cases[] = {
        {"a chat completion", "custom",
         R"({"id":"x","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"你好 whole",)"
         R"("reasoning_content":"think"},"finish_reason":"stop"}]})",
         R"({"content":"你好 whole","model":"m-1","reasoningContent":"think"})", "你好 whole|"},
        {"a completion of tool calls only", "custom",
         R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function",)"
         R"("function":{"name":"read_items","arguments":"{\"offset\":2}"}}]}}]})",
         R"({"content":"","model":"m-1","toolCalls":[{"callId":"c1","name":"read_items","arguments":{"offset":2}}]})", ""},
        {"a pretty completion over several lines", "custom",
         "{\n  \"choices\": [\n    {\"message\": {\"content\": \"line one\\nline two\"}}\n  ]\n}\n",
         R"({"content":"line one\nline two","model":"m-1"})", "line one\nline two|"},
        {"an Anthropic message", "anthropic",
         R"({"type":"message","role":"assistant","content":[{"type":"text","text":"看"},{"type":"text","text":"一下"},)"
         R"({"type":"tool_use","id":"t1","name":"read_items","input":{"limit":5}}],"stop_reason":"tool_use"})",
         R"({"content":"看一下","model":"m-1","toolCalls":[{"callId":"t1","name":"read_items","arguments":{"limit":5}}]})",
         "看一下|"},
        {"an empty body", "custom", "", empty, ""},
        {"a completion with an empty text", "custom", R"({"choices":[{"message":{"content":""}}]})", empty, ""},
        {"JSON that is no reply", "custom", R"({"choices":[]})", empty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json step = json::object();
        step["status"] = 200;
        step["body"] = c.body;
        // Each case has its own mock, and the profile is saved again to point at its address.
        MockProvider mock({step});
        m.profile(c.provider, mock.url());
        Captured captured;
        auto answer = ai_chat_stream(user_turn("hi", {"read_items"}), "w", captured.emitter());
        // Puts success and failure in one string, so a case states either the answer's JSON or the
        // error sentence.
        EXPECT_EQ(answer ? to_json(*answer).dump() : answer.error(), c.answer);
        EXPECT_EQ(captured.texts(), c.pieces);
    }
}

// The other stream tests call the function directly; this one goes through the command, which also
// checks that its arguments are read. Without a streamId the command must fail.
TEST(AiChatStream, TheCommandAnswersThroughTheDispatcher)
{
    ChatMachine m;
    MockProvider mock({streamed({piece(sse(openai_delta("ok")))})});
    m.profile("custom", mock.url());
    auto answer = call_command("ai_chat_stream", {{"request", {{"messages", json::array()}}}, {"streamId", "t1"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), R"({"content":"ok","model":"m-1"})");
    auto missing = call_command("ai_chat_stream", {{"request", {{"messages", json::array()}}}});
    EXPECT_FALSE(missing.ok);
}

// Two mocks tell the routes apart by the model name they return: one stands as the proxy, the
// other is the provider itself.
TEST(AiProxy, ProxiesAreUsedForRemoteHostsAndOffForLocalOnes)
{
    SKIP_ON_WINDOWS("the proxy is named by the environment on Linux; WinHTTP takes the system's proxy settings");
    ChatMachine m;
    MockProvider proxy({models_reply({"via-proxy"})});
    MockProvider direct({models_reply({"direct"})});
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("no_proxy", "", 1);
    m.profile("custom", "http://127.0.0.2:9/v1");
    auto via = call_command("test_ai_connection");
    m.profile("custom", direct.url("/v1"));
    auto local = call_command("test_ai_connection");
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    // Checked after the variables are removed, because a failed ASSERT leaves the test at once and
    // would otherwise let the proxy setting reach later tests.
    EXPECT_EQ(via.value, json({"via-proxy"}));
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A request sent to an HTTP proxy names the full address as its target, where a direct one
    // names the path alone.
    EXPECT_EQ(proxy.requests()[0]["target"], "http://127.0.0.2:9/v1/models");
    EXPECT_EQ(local.value, json({"direct"}));
}
