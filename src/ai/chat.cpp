// The three commands that talk to the provider: the model listing, a whole chat turn and a
// streamed chat turn.
#include "ai/client.h"

#include "support/json_reader.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::ai {

namespace {

// The same target string that client.cpp logs under, so the resend without "reasoning_effort"
// appears in the log beside the transport's own retry notes.
constexpr const char* kClientTarget = "tolvaskern_lib::ai::client";
constexpr const char* kCommandTarget = "tolvaskern_lib::commands::ai";
constexpr std::string_view kNoModel = "还没有选择模型，请在设置里拉取模型列表后选择，或手动填写模型名。";

// Both ends are inclusive: 200 and 299 pass, while 199, 300 or a 304 count as failures and are
// turned into a message by describe_http_error.
bool in_range(std::uint16_t status) { return status >= 200 && status <= 299; }

// The callers take an empty optional as "no text found", which is not the same to them as a text
// that is present but empty.
std::optional<std::string> reply_text(AiProtocol protocol, const json& reply)
{
    return protocol == AiProtocol::Anthropic ? anthropic_reply_text(reply) : openai_reply_text(reply);
}

// A model set in the request wins over the endpoint's, so a request that sets a blank one is
// refused instead of falling back. Trimming serves the blank test alone; the name is returned as
// given.
std::expected<std::string, std::string> choose_model(const AiChatRequest& request, const ResolvedEndpoint& endpoint)
{
    std::string model = request.model.value_or(endpoint.model);
    if (text::trim_unicode_white_space(model).empty()) return std::unexpected(std::string(kNoModel));
    return model;
}

// What a provider said instead of a model list, as the user can read it: its first characters
// with runs of white space (an HTML page's indentation) made one space.
std::string answer_excerpt(std::string_view answer)
{
    constexpr std::size_t kShown = 120;
    auto body = text::trim_unicode_white_space(answer);
    std::string excerpt;
    std::size_t shown = 0;
    // Remembers a run of white space without writing it, so a run of any length costs one space
    // and none is left dangling before the ellipsis.
    bool space = false;
    for (std::size_t i = 0; i < body.size();) {
        // The loop header has no step because next_scalar moves i past what it reads; bytes that
        // yield no character are shown as U+FFFD.
        char32_t c = text::next_scalar(body, i).value_or(U'\uFFFD');
        if (text::is_unicode_white_space(c)) {
            space = true;
            continue;
        }
        // A pending space is counted together with the character after it. With 119 shown, a plain
        // character makes 120 and still fits, while a space and a character would make 121 and end
        // the excerpt.
        std::size_t needed = space ? 2 : 1;
        if (shown + needed > kShown) return excerpt + "…";
        if (space) excerpt += ' ';
        space = false;
        text::append_utf8(excerpt, c);
        shown += needed;
    }
    return excerpt;
}

// Sends the body; a failed status is answered after at most one resend without
// "reasoning_effort" when the provider complained about it.
std::expected<HttpResponse, std::string> send_chat(const HttpClient& client, const ResolvedEndpoint& endpoint,
                                                   const AiChatRequest& request, SortedJson body)
{
    // Builds the request anew from the body it is given, so the resend carries the edited one.
    // Each call may try the transport twice, so one chat turn makes at most four attempts.
    auto send = [&](const SortedJson& sent) {
        return send_with_retry(client, chat_request(endpoint.protocol, endpoint.base_url, endpoint.api_key,
                                                    request.session_id, sent));
    };
    auto response = TRY(send(body));
    // A good response is returned with its body unread, because ai_chat takes it whole and
    // ai_chat_stream chunk by chunk.
    if (in_range(response.status())) return response;
    // If the error body cannot be read, the empty string still lets the status be reported.
    std::string text = response.read_text().value_or("");
    // Without the key in the body a resend would only repeat the same request, so the complaint
    // alone is not enough.
    if (body.contains("reasoning_effort") && mentions_reasoning_effort(text)) {
        LOG_INFO(kClientTarget, "服务端不认 reasoning_effort，去掉该参数重试一次");
        body.erase("reasoning_effort");
        auto second = TRY(send(body));
        if (in_range(second.status())) return second;
        std::string second_text = second.read_text().value_or("");
        // The second answer is the one reported: it belongs to the request as last sent, without
        // the parameter.
        return std::unexpected(describe_http_error(second.status(), second_text, endpoint.api_key.empty()));
    }
    return std::unexpected(describe_http_error(response.status(), text, endpoint.api_key.empty()));
}

}  // namespace

// Fetches the model list of the active endpoint. No model name is needed, so this works before one
// has been chosen; the result is sorted and cached.
std::expected<std::vector<std::string>, std::string> test_ai_connection()
{
    auto endpoint = TRY(resolve_active_endpoint());
    auto client = TRY(build_http_client(20, endpoint.base_url));
    HttpRequest request;
    request.method = "GET";
    if (endpoint.protocol == AiProtocol::Anthropic) {
        request.url = join_endpoint_url(endpoint.base_url, "/v1/models");
        request.headers.emplace_back("anthropic-version", "2023-06-01");
        if (!endpoint.api_key.empty()) request.headers.emplace_back("x-api-key", endpoint.api_key);
    } else {
        request.url = join_endpoint_url(endpoint.base_url, "/models");
        if (!endpoint.api_key.empty()) request.headers.emplace_back("authorization", fmt::format("Bearer {}", endpoint.api_key));
    }
    auto response = TRY(send_request(client, request));
    // The body is read before the status is checked because describe_http_error takes its detail
    // from it.
    auto text = response.read_text();
    if (!text) return std::unexpected(fmt::format("读取响应内容失败: {}", text.error()));
    if (!in_range(response.status())) return std::unexpected(describe_http_error(response.status(), *text, endpoint.api_key.empty()));
    auto reply = json_reader::parse(*text);
    // The parser's words mean nothing to the user; what the provider answered does (a login page,
    // a proxy's notice).
    if (!reply) {
        LOG_WARN(kCommandTarget, "模型列表响应不是合法 JSON: {}", reply.error());
        auto excerpt = answer_excerpt(*text);
        if (excerpt.empty()) return std::unexpected("服务商返回了空白内容，不是模型列表。");
        return std::unexpected(fmt::format("服务商返回的不是模型列表: {}", excerpt));
    }
    // A reply of another shape, or an entry without a string "id", adds nothing; only when no id
    // at all is left does the check below turn that into an error.
    std::vector<std::string> ids;
    if (reply->is_object())
        if (auto data = reply->find("data"); data != reply->end() && data->is_array())
            for (const auto& element : *data)
                if (element.is_object())
                    if (auto id = element.find("id"); id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
    if (ids.empty()) return std::unexpected("连上了，但这个服务商没有返回模型列表，请在设置里手动填写模型名。");
    // Compares bytes, so uppercase names come before lowercase ones; repeated ids are kept.
    std::stable_sort(ids.begin(), ids.end());
    // The cache is not needed for the answer: a failed store is logged and the list is still
    // returned.
    if (auto stored = store_fetched_models(ids); !stored) LOG_WARN(kCommandTarget, "缓存模型列表失败: {}", stored.error());
    return ids;
}

std::expected<AiChatResponse, std::string> ai_chat(const AiChatRequest& request)
{
    auto endpoint = TRY(resolve_active_endpoint());
    auto model = TRY(choose_model(request, endpoint));
    auto client = TRY(build_http_client(60, endpoint.base_url));
    auto response = TRY(send_chat(client, endpoint, request, build_chat_body(request, endpoint.protocol, model, false)));
    auto text = response.read_text();
    if (!text) return std::unexpected(fmt::format("读取响应内容失败: {}", text.error()));
    auto reply = json_reader::parse(*text);
    if (!reply) return std::unexpected(fmt::format("响应不是合法 JSON: {}", reply.error()));

    auto text_of_reply = reply_text(endpoint.protocol, *reply);
    auto extracted = extract_inline_tool_calls(text_of_reply.value_or(""), parse_tool_calls(endpoint.protocol, *reply), request.tools);
    // Missing text is an error only when there are no tool calls either. Text that is present but
    // empty passes here, whereas ai_chat_stream rejects blank content without calls.
    if (!text_of_reply && extracted.calls.empty())
        return std::unexpected(fmt::format("响应里没有找到回复正文，可能模型不支持该调用方式。原始响应片段: {}",
                                           [&] {
                                               // Counts characters, not bytes: continuation bytes
                                               // (10xxxxxx) go with their lead byte, so the cut
                                               // never splits a character. 300 three-byte
                                               // characters take 900 bytes.
                                               std::size_t i = 0, seen = 0;
                                               while (i < text->size() && seen < 300) {
                                                   ++i;
                                                   while (i < text->size() && (static_cast<unsigned char>((*text)[i]) & 0xC0) == 0x80) ++i;
                                                   ++seen;
                                               }
                                               return text->substr(0, i);
                                           }()));
    AiChatResponse answer;
    answer.content = std::move(extracted.content);
    answer.model = model;
    if (endpoint.protocol == AiProtocol::OpenAi) answer.reasoning_content = openai_reasoning_text(*reply);
    answer.tool_calls = std::move(extracted.calls);
    return answer;
}

std::expected<AiChatResponse, std::string> ai_chat_stream(const AiChatRequest& request, const std::string& stream_id,
                                                          const EventEmitter& emit)
{
    auto endpoint = TRY(resolve_active_endpoint());
    auto model = TRY(choose_model(request, endpoint));
    // Ten minutes bound the request as a whole; silence between chunks is limited separately by
    // read_deadline.
    auto client = TRY(build_http_client(600, endpoint.base_url));
    auto response = TRY(send_chat(client, endpoint, request, build_chat_body(request, endpoint.protocol, model, true)));

    StreamParser parser;
    parser.anthropic_style = endpoint.protocol == AiProtocol::Anthropic;
    std::string reply;
    // Every piece of text goes through here, so what was emitted and what is in reply stay the
    // same. The append must come first, since the piece is then moved into the event.
    auto deliver = [&](std::vector<std::string> pieces) {
        for (auto& piece : pieces) {
            reply += piece;
            // A failed emit changes nothing: the piece still belongs to the answer.
            (void)emit("ai-stream-delta", json{{"streamId", stream_id}, {"text", std::move(piece)}});
        }
    };
    const auto read_deadline = client_timing().stream_read_deadline;
    while (true) {
        // The wait starts afresh with each chunk, so a slow stream that keeps sending is not cut
        // off by it.
        auto chunk = response.next_chunk(read_deadline);
        if (chunk.kind == HttpResponse::ChunkKind::Deadline)
            return std::unexpected(fmt::format(
                "已经 {} 秒没有收到任何数据，连接已中断。可能是网络不稳定，或该服务商暂时没有响应。", kStreamReadDeadlineSecs));
        // For an Error chunk, bytes holds the transport's error text, not data from the provider.
        if (chunk.kind == HttpResponse::ChunkKind::Error)
            return std::unexpected(fmt::format("读取流式响应失败: {}", chunk.bytes));
        if (chunk.kind == HttpResponse::ChunkKind::End) break;
        deliver(feed_stream_chunk(parser, chunk.bytes));
        // Leaves as soon as the parser has seen the end, without waiting for the server to close
        // the connection.
        if (parser.finished) break;
    }
    // Tested before the flush, so the remains of an overlong line are not delivered as part of the
    // answer.
    if (parser.overflowed) return std::unexpected("服务端返回的数据格式异常（长时间没有换行），连接已中断。");
    deliver(flush_stream(parser));

    auto calls = collect_known_tool_calls(std::move(parser.tool_pieces));
    // A provider that does not stream answers with one whole reply, no event line in it: read as
    // ai_chat reads one, its text delivered as one piece.
    if (auto whole = whole_reply(parser)) {
        auto text_of_reply = reply_text(endpoint.protocol, *whole);
        auto whole_calls = parse_tool_calls(endpoint.protocol, *whole);
        if (text_of_reply || !whole_calls.empty()) {
            // Goes through deliver so that the text reaches both the listener and reply, from
            // which the final content is taken below.
            if (text_of_reply && !text_of_reply->empty()) deliver({std::move(*text_of_reply)});
            calls = std::move(whole_calls);
            if (endpoint.protocol == AiProtocol::OpenAi) parser.reasoning = openai_reasoning_text(*whole).value_or("");
        }
    }
    std::optional<std::string> reasoning;
    // Blank reasoning is reported as none, so the caller need not test for an empty string.
    if (!text::trim_unicode_white_space(parser.reasoning).empty()) reasoning = std::move(parser.reasoning);
    // Runs on the joined text, because a call written inside the text may be spread over several
    // pieces.
    auto extracted = extract_inline_tool_calls(std::move(reply), std::move(calls), request.tools);
    if (text::trim_unicode_white_space(extracted.content).empty() && extracted.calls.empty())
        return std::unexpected("服务端没有返回任何内容，请确认所选模型支持流式输出。");
    // Initialised by position: the values must follow the order of the fields in AiChatResponse.
    return AiChatResponse{std::move(extracted.content), model, std::move(reasoning), std::move(extracted.calls)};
}

}  // namespace tolvaskern::ai
