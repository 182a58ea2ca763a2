// Talking to an AI provider: the active endpoint, the chat request records and wire bodies of
// both styles, the HTTP exchange (through the platform's HTTP client), reading whole and
// streamed replies, and the three commands that use them. Keys and request bodies are never logged; redirects are not followed,
// so a key never travels to another host.
#pragma once
#include "ai/config.h"
#include "ai/tools.h"
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::ai {

// Endpoint.

struct ResolvedEndpoint {
    std::string base_url;
    std::string api_key;  //!< trimmed; may be empty (local servers need none)
    AiProtocol protocol = AiProtocol::OpenAi;
    std::string model;    //!< trimmed; may be empty
};
//! From the active profile and its preset; the settings are read anew.
std::expected<ResolvedEndpoint, std::string> resolve_active_endpoint();

//! Trimmed base without trailing "/", one "/", the path without leading "/".
std::string join_endpoint_url(std::string_view base_url, std::string_view path);
//! The conversation header, only for the hosted service that defines it.
std::optional<std::pair<std::string, std::string>> session_header(std::string_view base_url,
                                                                  const std::optional<std::string>& session_id);
//! True when the lower-cased URL contains a loopback marker: proxies are then switched off.
bool is_local_endpoint(std::string_view base_url);
//! The user's sentence for a status outside 200 to 299.
std::string describe_http_error(std::uint16_t status, std::string_view body, bool key_is_empty);
bool mentions_reasoning_effort(std::string_view text);

// Request records and bodies.

struct AiImage {
    std::string media_type;
    std::string data_base64;
};
struct AiChatMessage {
    std::string role;
    std::string content;
    std::vector<AiImage> images;
    std::optional<std::string> reasoning_content;
};
struct AiChatRequest {
    std::vector<AiChatMessage> messages;
    std::optional<std::string> model;
    std::optional<float> temperature;
    std::vector<std::string> tools;
    std::optional<std::string> session_id;
};
std::expected<AiChatRequest, std::string> decode_ai_chat_request(const json& value);

//! The body of one provider call, members of every object in byte order of their names.
SortedJson build_chat_body(const AiChatRequest& request, AiProtocol protocol, std::string_view model, bool stream);

struct AiChatResponse {
    std::string content;
    std::string model;
    std::optional<std::string> reasoning_content;
    std::vector<AiToolCall> tool_calls;
};
json to_json(const AiChatResponse& response);

// Whole replies.
std::optional<std::string> openai_reply_text(const json& reply);
std::optional<std::string> openai_reasoning_text(const json& reply);
std::optional<std::string> anthropic_reply_text(const json& reply);
std::vector<AiToolCall> parse_tool_calls(AiProtocol protocol, const json& reply);

// Streamed replies.

inline constexpr std::uint64_t kStreamReadDeadlineSecs = 30;
inline constexpr std::size_t kStreamBufferLimitBytes = 4194304;

struct StreamParser {
    std::string line_buffer;
    std::string reasoning;
    std::map<std::uint64_t, StreamToolPiece> tool_pieces;
    bool anthropic_style = false;
    bool finished = false;
    bool overflowed = false;
    //! The body as received while it may still be one whole reply (a provider that does not
    //! stream answers so): dropped at the first "data:" line, or past kStreamBufferLimitBytes.
    std::optional<std::string> whole_body = std::string();
};
//! The text pieces of the lines the chunk completes, in line order.
std::vector<std::string> feed_stream_chunk(StreamParser& parser, std::string_view bytes);
std::optional<std::string> parse_stream_line(StreamParser& parser, std::string_view line);
std::vector<std::string> flush_stream(StreamParser& parser);
//! The body read as one whole JSON reply, when it held no "data:" line and is a JSON object.
std::optional<json> whole_reply(const StreamParser& parser);
std::optional<std::string> openai_delta_text(const json& event);
std::optional<std::string> anthropic_delta_text(const json& event);

// Transport.

//! Deadlines the tests shorten; the products' values are the defaults.
struct ClientTiming {
    std::chrono::milliseconds stream_read_deadline{kStreamReadDeadlineSecs * 1000};
    //! When set, replaces every request's overall deadline (20, 60 or 600 s).
    std::optional<std::chrono::milliseconds> request_deadline;
};
void set_client_timing(ClientTiming timing);
ClientTiming client_timing();

struct HttpRequest {
    std::string method;  //!< "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  //!< sent as application/json
};

//! One HTTP client per command call: its overall deadline, user agent and proxy choice.
struct HttpClient {
    std::chrono::milliseconds deadline{0};
    bool proxies_off = false;
};
std::expected<HttpClient, std::string> build_http_client(std::uint64_t deadline_secs, std::string_view base_url);

//! One exchange whose response head has arrived; the body is read by the caller.
class HttpResponse {
public:
    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    std::uint16_t status() const;
    //! The whole body, or the client's description of what stopped it.
    std::expected<std::string, std::string> read_text();

    enum class ChunkKind { Data, End, Error, Deadline };
    struct Chunk {
        ChunkKind kind = ChunkKind::End;
        std::string bytes;  //!< for Data; the client's description for Error
    };
    //! The next bytes of the body within `deadline`; bytes already there win over the deadline.
    Chunk next_chunk(std::chrono::milliseconds deadline);

private:
    std::unique_ptr<Impl> impl_;
};

//! The failures of the transport a user meets, each said in a sentence of its own.
enum class TransportFailure { HostNotFound, Refused, NoNetwork, CannotConnect, TimedOut, Certificate, Other };
//! From the HTTP stack's chain of descriptions, outermost first.
TransportFailure classify_transport_error(const std::vector<std::string>& chain);
//! The user's sentence for a request to `url` that failed before any response: one per kind,
//! naming the host, else the stack's most specific description.
std::string describe_transport_error(const std::vector<std::string>& chain, std::string_view url);

//! One attempt; a failure before any response is described by describe_transport_error.
std::expected<HttpResponse, std::string> send_request(const HttpClient& client, const HttpRequest& request);
//! The POST of a chat body in the style's path and headers.
HttpRequest chat_request(AiProtocol protocol, std::string_view base_url, std::string_view api_key,
                         const std::optional<std::string>& session_id, const SortedJson& body);
//! One attempt and, after a failure before any response, one immediate resend.
std::expected<HttpResponse, std::string> send_with_retry(const HttpClient& client, const HttpRequest& request);

// Commands.

//! Emits one event; a failure is handed back and may be ignored.
using EventEmitter = std::function<std::expected<void, std::string>(const std::string& event, const json& payload)>;

std::expected<std::vector<std::string>, std::string> test_ai_connection();
std::expected<AiChatResponse, std::string> ai_chat(const AiChatRequest& request);
std::expected<AiChatResponse, std::string> ai_chat_stream(const AiChatRequest& request, const std::string& stream_id,
                                                          const EventEmitter& emit);

}  // namespace tolvaskern::ai
