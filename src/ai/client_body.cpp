// Chat request records, the wire bodies of both styles, and the readers of whole and streamed
// replies. Pure functions: no network here.
#include "ai/client.h"

#include "support/json_reader.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace tolvaskern::ai {

namespace {

using json_reader::read_string;
using json_reader::read_string_array;

bool is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// An explicit null counts as no value, so a client may send the member as null or leave it out. A
// value of another type goes to read_string, whose error is passed on.
std::expected<std::optional<std::string>, std::string> read_optional_string(const json& value)
{
    if (value.is_null()) return std::optional<std::string>();
    return std::optional(TRY(read_string(value)));
}

std::expected<std::optional<float>, std::string> read_optional_f32(const json& value)
{
    if (value.is_null()) return std::optional<float>();
    if (!value.is_number()) return std::unexpected(json_reader::invalid_type(value, "f32"));
    return std::optional(static_cast<float>(value.get<double>()));
}

// The decoders accept a record either as an object or as an array of its fields in declaration
// order. These two helpers word the errors for arrays of the wrong length, e.g. "invalid length 1,
// expected struct AiImage with 2 elements".
std::unexpected<std::string> too_few(std::size_t n, std::string_view record, int fields)
{
    return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", n, record, fields));
}

std::unexpected<std::string> too_many(std::size_t n)
{
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
}

std::expected<AiImage, std::string> decode_image(const json& value)
{
    if (value.is_array()) {
        if (value.size() < 2) return too_few(value.size(), "AiImage", 2);
        if (value.size() > 2) return too_many(value.size());
        // The braces evaluate left to right, so when both elements are wrong the media type's
        // error is the one reported.
        return AiImage{TRY(read_string(value[0])), TRY(read_string(value[1]))};
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct AiImage"));
    AiImage image;
    image.media_type = TRY(json_reader::field(value, "mediaType", read_string));
    image.data_base64 = TRY(json_reader::field(value, "dataBase64", read_string));
    return image;
}

std::expected<std::vector<AiImage>, std::string> decode_images(const json& value)
{
    if (!value.is_array()) return std::unexpected(json_reader::invalid_type(value, "a sequence"));
    std::vector<AiImage> images;
    // TRY returns from the whole function, so one bad image fails the list, and with it the
    // message and the request; no partial list gets out.
    for (const auto& element : value) images.push_back(TRY(decode_image(element)));
    return images;
}

// Role and content are required in both forms. In array form the length runs from 2 to 4, and
// images and reasoning may be cut off only from the end. A null is accepted for the reasoning but
// not for images, where decode_images insists on an array.
std::expected<AiChatMessage, std::string> decode_message(const json& value)
{
    AiChatMessage message;
    if (value.is_array()) {
        const std::size_t n = value.size();
        if (n < 2) return too_few(n, "AiChatMessage", 4);
        if (n > 4) return too_many(n);
        message.role = TRY(read_string(value[0]));
        message.content = TRY(read_string(value[1]));
        if (n > 2) message.images = TRY(decode_images(value[2]));
        if (n > 3) message.reasoning_content = TRY(read_optional_string(value[3]));
        return message;
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct AiChatMessage"));
    message.role = TRY(json_reader::field(value, "role", read_string));
    message.content = TRY(json_reader::field(value, "content", read_string));
    if (auto it = value.find("images"); it != value.end()) message.images = TRY(decode_images(*it));
    if (auto it = value.find("reasoningContent"); it != value.end()) message.reasoning_content = TRY(read_optional_string(*it));
    return message;
}

std::expected<std::vector<AiChatMessage>, std::string> decode_messages(const json& value)
{
    if (!value.is_array()) return std::unexpected(json_reader::invalid_type(value, "a sequence"));
    std::vector<AiChatMessage> messages;
    for (const auto& element : value) messages.push_back(TRY(decode_message(element)));
    return messages;
}

// A name for which the style's spec function returns nothing is dropped without an error. The
// result may therefore be empty even when names were given, which is why both body builders test
// it before writing "tools".
SortedJson tool_specs(const std::vector<std::string>& names, AiProtocol protocol)
{
    SortedJson specs = SortedJson::array();
    for (const auto& name : names) {
        auto spec = protocol == AiProtocol::Anthropic ? anthropic_tool_spec(name) : openai_tool_spec(name);
        if (spec) specs.push_back(std::move(*spec));
    }
    return specs;
}

// The float is widened without rounding, so the body shows its exact neighbour: 0.7 goes out as
// 0.699999988079071. Tests that compare bodies must expect that form.
SortedJson widened_temperature(float temperature)
{
    double widened = temperature;
    // JSON has no notation for infinity or NaN, so such a temperature is written as null.
    if (!std::isfinite(widened)) return nullptr;
    return widened;
}

// In this style system messages are not part of the conversation: they are taken out of the list
// and joined into the top-level "system" member. The other messages keep their order. A message's
// reasoning_content is not sent.
SortedJson anthropic_body(const AiChatRequest& request, std::string_view model, bool stream)
{
    SortedJson body = SortedJson::object();
    SortedJson messages = SortedJson::array();
    std::vector<std::string> system_texts;
    for (const auto& message : request.messages) {
        if (message.role == "system") {
            system_texts.push_back(message.content);
            continue;
        }
        SortedJson content;
        // Without images the content stays a plain string. With images it becomes an array of
        // blocks, text first; a blank text gets no block, so a message with two images and no
        // words yields exactly two blocks.
        if (message.images.empty()) {
            content = message.content;
        } else {
            content = SortedJson::array();
            if (!is_blank(message.content)) content.push_back({{"type", "text"}, {"text", message.content}});
            for (const auto& image : message.images)
                content.push_back({{"type", "image"},
                                   {"source", {{"type", "base64"}, {"media_type", image.media_type}, {"data", image.data_base64}}}});
        }
        messages.push_back({{"role", message.role}, {"content", std::move(content)}});
    }
    body["max_tokens"] = 4096;
    body["messages"] = std::move(messages);
    body["model"] = model;
    // Here "stream" appears only when it is true, while openai_body writes it in both cases.
    if (stream) body["stream"] = true;
    if (!system_texts.empty()) {
        std::string joined;
        // The blank line goes between texts only: "a" and "b" become "a\n\nb", and a single text
        // stays unchanged.
        for (std::size_t i = 0; i < system_texts.size(); ++i) joined += (i ? "\n\n" : "") + system_texts[i];
        body["system"] = joined;
    }
    if (request.temperature) body["temperature"] = widened_temperature(*request.temperature);
    if (auto tools = tool_specs(request.tools, AiProtocol::Anthropic); !tools.empty()) body["tools"] = std::move(tools);
    return body;
}

// The same choice between string and array as in anthropic_body, but an image travels as a data
// URL: type "image/png" with data "AAAA" becomes "data:image/png;base64,AAAA".
SortedJson openai_message_content(const AiChatMessage& message)
{
    if (message.images.empty()) return message.content;
    SortedJson parts = SortedJson::array();
    if (!is_blank(message.content)) parts.push_back({{"type", "text"}, {"text", message.content}});
    for (const auto& image : message.images)
        parts.push_back({{"type", "image_url"},
                         {"image_url", {{"url", fmt::format("data:{};base64,{}", image.media_type, image.data_base64)}}}});
    return parts;
}

// The bodies differ in more than layout: system messages stay in the list here, and the reasoning
// effort comes from the active profile, not from the request.
SortedJson openai_body(const AiChatRequest& request, std::string_view model, bool stream)
{
    SortedJson messages = SortedJson::array();
    for (const auto& message : request.messages) {
        SortedJson entry = {{"role", message.role}, {"content", openai_message_content(message)}};
        // Reasoning is handed back only on assistant turns and only when it is not blank; the text
        // itself is sent untrimmed.
        if (message.role == "assistant" && message.reasoning_content && !is_blank(*message.reasoning_content))
            entry["reasoning_content"] = *message.reasoning_content;
        messages.push_back(std::move(entry));
    }
    SortedJson body = SortedJson::object();
    body["messages"] = std::move(messages);
    body["model"] = model;
    // The settings are loaded again for each body, so a changed effort applies from the next
    // request on. The named local must stay alive while `profile` is used, because active_profile
    // returns a pointer into it.
    auto config = load_ai_config();
    if (const AiProfile* profile = active_profile(config)) {
        auto effort = text::trim_unicode_white_space(profile->reasoning_effort);
        if (!effort.empty()) body["reasoning_effort"] = effort;
    }
    body["stream"] = false;
    if (stream) body["stream"] = true;
    if (request.temperature) body["temperature"] = widened_temperature(*request.temperature);
    if (auto tools = tool_specs(request.tools, AiProtocol::OpenAi); !tools.empty()) body["tools"] = std::move(tools);
    return body;
}

// The pointer leads into `value` and is valid only while that document lives unchanged. Null
// stands for both "not an object" and "no such member", so the readers below can walk replies of
// an unexpected shape without throwing.
const json* member(const json& value, std::string_view name)
{
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// Only the first choice is read; further ones are ignored.
const json* first_choice_member(const json& reply, std::string_view name)
{
    const json* choices = member(reply, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return nullptr;
    return member((*choices)[0], name);
}

// Accepts a null object so that lookups can be chained without a check at each step. A missing or
// non-string member gives nullopt, which compares unequal to any text in the type tests below.
std::optional<std::string> string_member(const json* object, std::string_view name)
{
    if (!object) return std::nullopt;
    const json* value = member(*object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Takes a non-negative integer in either signed or unsigned storage. Values such as -1, 1.5 or "1"
// give nullopt, for which the event readers use index 0.
std::optional<std::uint64_t> index_of(const json& object)
{
    const json* index = member(object, "index");
    if (index && index->is_number_unsigned()) return index->get<std::uint64_t>();
    if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(index->get<std::int64_t>());
    return std::nullopt;
}

// Collects a tool call spread over several events: the start event gives id and name, later
// input_json_delta events append to the arguments under the same index. The fragments `{"path":`
// and `"a"}` join to `{"path":"a"}`; a single fragment need not be valid JSON. Visible text is
// left to anthropic_delta_text.
void read_anthropic_event(StreamParser& parser, const json& event)
{
    std::uint64_t index = index_of(event).value_or(0);
    const json* block = member(event, "content_block");
    if (string_member(&event, "type") == "content_block_start" && block && string_member(block, "type") == "tool_use") {
        auto& piece = parser.tool_pieces[index];
        if (auto id = string_member(block, "id")) piece.id = *id;
        if (auto name = string_member(block, "name")) piece.name = *name;
        return;
    }
    const json* delta = member(event, "delta");
    if (delta && string_member(delta, "type") == "input_json_delta")
        if (auto partial = string_member(delta, "partial_json")) parser.tool_pieces[index].arguments += *partial;
}

// Adds the event's tool call fragments and reasoning to the parser, while openai_delta_text
// returns its visible text. Interleaved calls are kept apart by their index.
void read_openai_event(StreamParser& parser, const json& event)
{
    const json* delta = first_choice_member(event, "delta");
    if (!delta) return;
    if (const json* calls = member(*delta, "tool_calls"); calls && calls->is_array())
        for (const auto& call : *calls) {
            auto& piece = parser.tool_pieces[index_of(call).value_or(0)];
            // A repeated id replaces the earlier one, whereas name and arguments arrive in
            // fragments and are appended.
            if (auto id = string_member(&call, "id")) piece.id = *id;
            const json* function = member(call, "function");
            if (auto name = string_member(function, "name")) piece.name += *name;
            if (auto arguments = string_member(function, "arguments")) piece.arguments += *arguments;
        }
    if (auto reasoning = string_member(delta, "reasoning_content")) parser.reasoning += *reasoning;
}

}  // namespace

// The array form holds messages, model, temperature, tools and session id in that order, with only
// the messages required. In the object form unknown members are ignored. The first error ends
// decoding.
std::expected<AiChatRequest, std::string> decode_ai_chat_request(const json& value)
{
    AiChatRequest request;
    if (value.is_array()) {
        const std::size_t n = value.size();
        if (n < 1) return too_few(n, "AiChatRequest", 5);
        if (n > 5) return too_many(n);
        request.messages = TRY(decode_messages(value[0]));
        if (n > 1) request.model = TRY(read_optional_string(value[1]));
        if (n > 2) request.temperature = TRY(read_optional_f32(value[2]));
        if (n > 3) request.tools = TRY(read_string_array(value[3]));
        if (n > 4) request.session_id = TRY(read_optional_string(value[4]));
        return request;
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct AiChatRequest"));
    request.messages = TRY(json_reader::field(value, "messages", decode_messages));
    if (auto it = value.find("model"); it != value.end()) request.model = TRY(read_optional_string(*it));
    if (auto it = value.find("temperature"); it != value.end()) request.temperature = TRY(read_optional_f32(*it));
    if (auto it = value.find("tools"); it != value.end()) request.tools = TRY(read_string_array(*it));
    if (auto it = value.find("sessionId"); it != value.end()) request.session_id = TRY(read_optional_string(*it));
    return request;
}

SortedJson build_chat_body(const AiChatRequest& request, AiProtocol protocol, std::string_view model, bool stream)
{
    return protocol == AiProtocol::Anthropic ? anthropic_body(request, model, stream) : openai_body(request, model, stream);
}

json to_json(const AiChatResponse& response)
{
    json out = {{"content", response.content}, {"model", response.model}};
    // Reasoning and tool calls are left out when there are none, not written as null or an empty
    // array.
    if (response.reasoning_content) out["reasoningContent"] = *response.reasoning_content;
    if (!response.tool_calls.empty()) {
        json calls = json::array();
        for (const auto& call : response.tool_calls) calls.push_back(to_json(call));
        out["toolCalls"] = std::move(calls);
    }
    return out;
}

// Gives nullopt when the content is missing or null, but an empty string is returned as it is.
// anthropic_reply_text differs: there an empty result is nullopt too.
std::optional<std::string> openai_reply_text(const json& reply)
{
    return string_member(first_choice_member(reply, "message"), "content");
}

std::optional<std::string> openai_reasoning_text(const json& reply)
{
    return string_member(first_choice_member(reply, "message"), "reasoning_content");
}

std::optional<std::string> anthropic_reply_text(const json& reply)
{
    const json* content = member(reply, "content");
    if (!content || !content->is_array()) return std::nullopt;
    std::string text;
    // Text blocks are joined without a separator, and blocks of other types between them are
    // skipped.
    for (const auto& block : *content)
        if (string_member(&block, "type") == "text")
            if (auto piece = string_member(&block, "text")) text += *piece;
    if (text.empty()) return std::nullopt;
    return text;
}

// Entries that the style's parser cannot turn into a call are dropped, so the result may be
// shorter than the provider's list. A reply without calls gives an empty vector, not an error.
std::vector<AiToolCall> parse_tool_calls(AiProtocol protocol, const json& reply)
{
    std::vector<AiToolCall> calls;
    if (protocol == AiProtocol::Anthropic) {
        const json* content = member(reply, "content");
        if (!content || !content->is_array()) return calls;
        for (const auto& block : *content)
            if (string_member(&block, "type") == "tool_use")
                if (auto call = parse_anthropic_tool_use(block)) calls.push_back(std::move(*call));
        return calls;
    }
    const json* message = first_choice_member(reply, "message");
    const json* tool_calls = message ? member(*message, "tool_calls") : nullptr;
    if (!tool_calls || !tool_calls->is_array()) return calls;
    for (const auto& element : *tool_calls)
        if (auto call = parse_openai_tool_call(element)) calls.push_back(std::move(*call));
    return calls;
}

// An empty delta counts as no text, so no empty piece reaches the caller.
std::optional<std::string> openai_delta_text(const json& event)
{
    auto text = string_member(first_choice_member(event, "delta"), "content");
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> anthropic_delta_text(const json& event)
{
    // The delta's type is not checked: a delta without a "text" string, such as an
    // input_json_delta, simply yields nothing.
    auto text = string_member(member(event, "delta"), "text");
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Returns only text meant for display; tool fragments, reasoning and the end mark go into the
// parser. Setting `finished` does not stop parsing, so later lines of the same chunk are still
// read.
std::optional<std::string> parse_stream_line(StreamParser& parser, std::string_view line)
{
    // Trimming also removes the line feed and a carriage return before it, so both line endings
    // work.
    line = text::trim_unicode_white_space(line);
    if (!line.starts_with("data:")) return std::nullopt;  // empty lines, comments, "event:" and the rest
    parser.whole_body.reset();  // a stream after all
    std::string_view payload = text::trim_unicode_white_space(line.substr(5));
    if (payload == "[DONE]") {
        parser.finished = true;
        return std::nullopt;
    }
    auto event = json_reader::parse(payload);
    // A payload that is not JSON is skipped and the stream goes on.
    if (!event) return std::nullopt;
    // The error may be an object with a "message" or a bare string. Its text becomes an ordinary
    // piece, so the user sees it after what has already arrived. With neither form, as in "error":
    // null, the event is read normally.
    if (const json* error = member(*event, "error")) {
        std::optional<std::string> message = string_member(error, "message");
        if (!message && error->is_string()) message = error->get<std::string>();
        if (message) {
            parser.finished = true;
            return "\n[服务端返回错误] " + *message;
        }
    }
    if (parser.anthropic_style) {
        read_anthropic_event(parser, *event);
        return anthropic_delta_text(*event);
    }
    read_openai_event(parser, *event);
    return openai_delta_text(*event);
}

// Chunks may break anywhere, so an unfinished line waits in line_buffer. With "data: a" waiting
// and "b\ndata" arriving, the search starts at byte 7, finds the line feed at 8, parses bytes 0 to
// 8 as one line and keeps "data".
std::vector<std::string> feed_stream_chunk(StreamParser& parser, std::string_view bytes)
{
    std::vector<std::string> pieces;
    if (parser.whole_body) {
        // A body of exactly the limit is still kept. Once dropped it is never started again, since
        // a later part alone could not be a whole reply.
        if (parser.whole_body->size() + bytes.size() > kStreamBufferLimitBytes) parser.whole_body.reset();
        else parser.whole_body->append(bytes);
    }
    // Only the new bytes can hold a line feed: the buffer holds at most one unfinished line.
    const std::size_t searched = parser.line_buffer.size();
    parser.line_buffer.append(bytes);
    // The waiting line and the new chunk are measured together, before any line is split off. Past
    // the limit both are discarded and the caller learns it from `overflowed`, not from the empty
    // result.
    if (parser.line_buffer.size() > kStreamBufferLimitBytes) {
        parser.line_buffer.clear();
        parser.line_buffer.shrink_to_fit();
        parser.overflowed = true;
        return pieces;
    }
    // Taken after the append, which may have moved the buffer.
    const char* data = parser.line_buffer.data();
    const std::size_t size = parser.line_buffer.size();
    std::size_t line_start = 0;
    std::size_t from = searched;
    while (from < size) {
        const void* hit = std::memchr(data + from, '\n', size - from);
        if (!hit) break;
        std::size_t end = static_cast<const char*>(hit) - data + 1;
        std::string_view line(data + line_start, end - line_start);
        // UTF-8 is checked per complete line, not per chunk, so a character split between two
        // chunks is whole again by now. A line feed byte never occurs inside a multi-byte
        // character.
        auto piece = text::is_valid_utf8(line) ? parse_stream_line(parser, line)
                                               : parse_stream_line(parser, text::lossy_utf8(line));
        if (piece) pieces.push_back(std::move(*piece));
        line_start = from = end;
    }
    // Erased once after the loop, because the line views point into this buffer.
    parser.line_buffer.erase(0, line_start);
    return pieces;
}

// For the end of the body, when the last line may lack its line feed. The buffer is emptied, so a
// second call returns nothing.
std::vector<std::string> flush_stream(StreamParser& parser)
{
    std::string rest = std::move(parser.line_buffer);
    // A moved-from string has no specified content, hence the explicit clear.
    parser.line_buffer.clear();
    bool only_space = rest.find_first_not_of("\t\n\f\r ") == std::string::npos;
    if (only_space) return {};
    auto piece = parse_stream_line(parser, text::lossy_utf8(rest));
    if (!piece) return {};
    return {std::move(*piece)};
}

std::optional<json> whole_reply(const StreamParser& parser)
{
    if (!parser.whole_body) return std::nullopt;
    // Parsing an empty or incomplete body fails and gives nullopt, so the answer means something
    // only after the whole body has been fed.
    auto reply = json_reader::parse(text::lossy_utf8(*parser.whole_body));
    if (!reply || !reply->is_object()) return std::nullopt;
    return std::move(*reply);
}

}  // namespace tolvaskern::ai
