// The endpoint of a chat turn and the HTTP exchange, made through the platform's HTTP client:
// the response head, the whole body and each streamed chunk are awaited with their own deadlines.
#include "ai/client.h"

#include "platform/http_client.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace tolvaskern::ai {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::ai::client";
constexpr std::string_view kUserAgent = "tolvaskern/2.20.2";
constexpr std::string_view kAnthropicVersion = "2023-06-01";
// The hosted service that defines the conversation header.
constexpr std::string_view kSessionHeaderDomain = "opencode.ai";
// Counted in code points and applied only where error_detail quotes the raw body; a message found
// in the JSON is passed on in full.
constexpr std::size_t kDetailChars = 200;

// Guards current_timing, which is reached through set_client_timing and client_timing; both hold
// the lock only while copying.
std::mutex timing_mutex;
ClientTiming current_timing;

std::string_view trim(std::string_view text) { return text::trim_unicode_white_space(text); }

// The first `count` code points of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count)
{
    // i counts bytes and seen counts characters. For "é1" and a count of 1, the lead byte and its
    // continuation byte are taken together, so i ends at 2.
    std::size_t i = 0, seen = 0;
    while (i < text.size() && seen < count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++seen;
    }
    return std::string(text.substr(0, i));
}

// Accepts null, so the result of member can be passed straight in. A value that is not a string
// counts as blank, and the text returned is trimmed.
std::optional<std::string> non_blank_string(const json* value)
{
    if (!value || !value->is_string()) return std::nullopt;
    auto trimmed = trim(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Answers null for anything but an object, which lets error_detail probe a reply of unknown shape.
// The pointer refers into value and is good only as long as that lives.
const json* member(const json& value, std::string_view name)
{
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

std::string error_detail(std::string_view body)
{
    // Repaired first because first_chars relies on valid UTF-8 to find the character boundaries.
    std::string text = text::lossy_utf8(body);
    auto parsed = json_reader::parse(text);
    if (!parsed) return first_chars(text, kDetailChars);
    // "error" may be an object or a plain string. For {"error":"busy"} the "message" lookup finds
    // nothing and the next test returns "busy".
    const json* error = member(*parsed, "error");
    if (error)
        if (auto message = non_blank_string(member(*error, "message"))) return *message;
    if (auto message = non_blank_string(error)) return *message;
    if (auto message = non_blank_string(member(*parsed, "message"))) return *message;
    if (auto detail = non_blank_string(member(*parsed, "detail"))) return *detail;
    // A code is the last choice before the raw body, since a sentence tells the user more.
    // {"error":{"code":"no_quota"}} ends here; a numeric code does not and the body is quoted.
    if (error)
        if (const json* code = member(*error, "code"); code && code->is_string())
            return fmt::format("错误代码：{}", code->get<std::string>());
    return first_chars(text, kDetailChars);
}

// A header value the client would send as given: CR or LF would split the request, and no other
// control byte belongs in a header either.
bool is_sendable_header_value(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII text are negative and would count as below
        // 0x20; the cast lets them pass.
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// The host and port of a URL, as the user wrote them in the endpoint.
std::string_view url_host(std::string_view url)
{
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return url;
}

}  // namespace

// The kind of failure is decided by the outermost description; the deeper parts only refine a
// failed connection. Descriptions it does not know end as Other.
TransportFailure classify_transport_error(const std::vector<std::string>& chain)
{
    if (chain.empty()) return TransportFailure::Other;
    // Both platform layers give libcurl's outermost description first; the details follow.
    std::string summary = text::to_lower_ascii(chain.front());
    std::string details;
    // The line break keeps a search phrase from matching across the end of one part and the start
    // of the next.
    for (const auto& part : chain) details += text::to_lower_ascii(part) + '\n';
    if (summary.starts_with("couldn't resolve host")) return TransportFailure::HostNotFound;
    if (summary.starts_with("couldn't connect")) {
        // The specific causes are tested before the general answer: "couldn't connect" with
        // "connection refused" below it gives Refused, and without a known detail it stays
        // CannotConnect.
        if (details.find("refused") != std::string::npos) return TransportFailure::Refused;
        if (details.find("network is unreachable") != std::string::npos || details.find("no route to host") != std::string::npos)
            return TransportFailure::NoNetwork;
        return TransportFailure::CannotConnect;
    }
    if (summary.starts_with("timeout was reached")) return TransportFailure::TimedOut;
    if (summary.starts_with("ssl") || summary.find("certificate") != std::string::npos) return TransportFailure::Certificate;
    return TransportFailure::Other;
}

std::string describe_transport_error(const std::vector<std::string>& chain, std::string_view url)
{
    std::string_view host = url_host(url);
    switch (classify_transport_error(chain)) {
    case TransportFailure::HostNotFound: return fmt::format("找不到服务器 {}，请检查网络连接和接口地址。", host);
    case TransportFailure::Refused: return fmt::format("服务器 {} 拒绝了连接，请确认服务已经启动，接口地址和端口无误。", host);
    case TransportFailure::NoNetwork: return fmt::format("网络不可用，连不上服务器 {}，请检查网络连接。", host);
    case TransportFailure::CannotConnect: return fmt::format("连不上服务器 {}，请检查网络连接和接口地址。", host);
    case TransportFailure::TimedOut: return fmt::format("连接服务器 {} 超时，请检查网络连接后重试。", host);
    case TransportFailure::Certificate:
        return fmt::format("无法与服务器 {} 建立安全连接：证书无效或不受信任，或加密协商失败。", host);
    case TransportFailure::Other: break;
    }
    // A rare failure keeps the stack's own words once: its details, else its summary.
    return fmt::format("网络请求失败：{}", chain.size() > 1 ? chain[1] : chain.empty() ? std::string("?") : chain[0]);
}

// ---- Endpoint -------------------------------------------------------------------------------

std::expected<ResolvedEndpoint, std::string> resolve_active_endpoint()
{
    auto config = load_ai_config();
    const AiProfile* profile = active_profile(config);
    if (!profile) return std::unexpected("还没有添加 AI 服务商，请到「设置 - AI 助手」里添加。");
    const ProviderPreset& preset = provider_preset(profile->provider_id);
    ResolvedEndpoint endpoint;
    endpoint.api_key = std::string(trim(profile->api_key));
    endpoint.base_url = std::string(trim(profile->base_url));
    if (endpoint.base_url.empty()) endpoint.base_url = std::string(preset.base_url);
    // Only the address is required at this point. A model that is still empty is passed on, as the
    // model listing does without one; choose_model refuses it for a chat.
    if (endpoint.base_url.empty()) return std::unexpected("还没有填写接口地址，请到「设置 - AI 助手」里填写。");
    endpoint.model = std::string(trim(profile->model));
    if (endpoint.model.empty()) endpoint.model = std::string(preset.default_model);
    endpoint.protocol = preset.protocol;
    return endpoint;
}

std::string join_endpoint_url(std::string_view base_url, std::string_view path)
{
    std::string_view base = trim(base_url);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return fmt::format("{}/{}", base, path);
}

// Returns a header only for a non-blank id and an address on the domain above, so that the
// conversation id is not sent to other providers.
std::optional<std::pair<std::string, std::string>> session_header(std::string_view base_url,
                                                                  const std::optional<std::string>& session_id)
{
    if (!session_id) return std::nullopt;
    auto id = trim(*session_id);
    if (id.empty()) return std::nullopt;
    std::string_view host = base_url;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find('/'));
    host = host.substr(0, host.find(':'));
    std::string lowered = text::to_lower_ascii(host);
    // The leading dot in the suffix makes it match real subdomains only: "api.opencode.ai" passes,
    // "myopencode.ai" does not.
    if (lowered != kSessionHeaderDomain && !lowered.ends_with(fmt::format(".{}", kSessionHeaderDomain))) return std::nullopt;
    return std::pair<std::string, std::string>("x-opencode-session", std::string(id));
}

// Decides whether build_http_client turns proxies off, as a proxy could not reach a service on the
// user's own machine by a loopback address. Lowering first lets "LocalHost" match.
bool is_local_endpoint(std::string_view base_url)
{
    std::string lowered = text::to_lower_ascii(base_url);
    for (std::string_view marker : {"127.0.0.1", "localhost", "[::1]", "://0.0.0.0"})
        if (lowered.find(marker) != std::string::npos) return true;
    return false;
}

// The status picks the advice and error_detail adds the provider's own words. key_is_empty matters
// only for 401 and 403, where a missing key and a rejected one call for different steps.
std::string describe_http_error(std::uint16_t status, std::string_view body, bool key_is_empty)
{
    std::string detail = error_detail(body);
    if (status == 401 || status == 403) {
        if (key_is_empty)
            return fmt::format("这个服务商要求填写 API Key（{}）：本地模型可以留空，云端服务商需要到「设置 - AI 助手」里填写。{}",
                               status, detail);
        return fmt::format("鉴权失败（{}），请检查 API Key 是否正确、是否已开通该模型。{}", status, detail);
    }
    if (status == 404) return fmt::format("接口地址不对（404），请检查「接口地址」是否填成了正确的服务商地址。{}", detail);
    if (status == 429) return fmt::format("请求太频繁或额度不足（429）。{}", detail);
    if (status >= 500 && status <= 599)
        return fmt::format("服务商暂时不可用（{}），稍后重试通常就好；持续不行的话可以换一个服务商。{}", status, detail);
    return fmt::format("请求失败（{}）：{}", status, detail);
}

// Ignores case and looks at the raw text, so it also works when the provider's complaint is not
// JSON.
bool mentions_reasoning_effort(std::string_view text)
{
    return text::to_lower_ascii(text).find("reasoning_effort") != std::string::npos;
}

// ---- Transport ------------------------------------------------------------------------------

void set_client_timing(ClientTiming timing)
{
    std::lock_guard lock(timing_mutex);
    current_timing = timing;
}

// Returns a copy, so a caller's values do not change under it when the timing is set again during
// a request.
ClientTiming client_timing()
{
    std::lock_guard lock(timing_mutex);
    return current_timing;
}

std::expected<HttpClient, std::string> build_http_client(std::uint64_t deadline_secs, std::string_view base_url)
{
    HttpClient client;
    // A request_deadline set in the timing replaces the caller's seconds for every kind of
    // request; otherwise 20, 60 or 600 from the commands applies.
    client.deadline = client_timing().request_deadline.value_or(std::chrono::seconds(deadline_secs));
    client.proxies_off = is_local_endpoint(base_url);
    return client;
}

struct HttpResponse::Impl {
    std::unique_ptr<platform::HttpTransfer> transfer;
};

namespace {

// Joins the parts from the outermost inward, as "a → b"; an empty chain gives an empty string.
std::string joined_chain(const platform::HttpErrorChain& chain)
{
    std::string joined;
    for (const auto& part : chain) joined += (joined.empty() ? "" : " → ") + part;
    return joined;
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete: destroying or replacing a unique_ptr to it needs the
// full type.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const
{
    return impl_->transfer->status();
}

// Consumes the transfer up to its end. An error midway discards what was already read and returns
// the error text instead.
std::expected<std::string, std::string> HttpResponse::read_text()
{
    // The client's overall deadline ends the transfer; no deadline of our own is needed here.
    std::string body;
    while (true) {
        auto piece = impl_->transfer->read(std::chrono::steady_clock::time_point::max());
        using Kind = platform::HttpTransfer::ReadKind;
        if (piece.kind == Kind::Data) body += piece.bytes;
        else if (piece.kind == Kind::Error) return std::unexpected(joined_chain(piece.error));
        else if (piece.kind == Kind::End) break;
    }
    // Converted once at the end, because a piece may stop in the middle of a character and
    // converting each alone would damage it.
    return text::lossy_utf8(body);
}

HttpResponse::Chunk HttpResponse::next_chunk(std::chrono::milliseconds deadline)
{
    // The duration becomes a point in time at each call, so the limit covers the wait for this
    // chunk and not the stream as a whole. The bytes are passed on unconverted.
    auto piece = impl_->transfer->read(std::chrono::steady_clock::now() + deadline);
    switch (piece.kind) {
    case platform::HttpTransfer::ReadKind::Data: return {ChunkKind::Data, std::move(piece.bytes)};
    case platform::HttpTransfer::ReadKind::Deadline: return {ChunkKind::Deadline, {}};
    case platform::HttpTransfer::ReadKind::Error: return {ChunkKind::Error, joined_chain(piece.error)};
    case platform::HttpTransfer::ReadKind::End: break;
    }
    return {ChunkKind::End, {}};
}

// Fails only when no response was obtained. A 404 or 500 is a success here, so callers must check
// status() themselves.
std::expected<HttpResponse, std::string> send_request(const HttpClient& client, const HttpRequest& request)
{
    // Checked before anything is sent. The two-part chain matches no known failure, so
    // describe_transport_error shows its second part, which names the header but leaves out its
    // value, possibly a key.
    for (const auto& [name, value] : request.headers)
        if (!is_sendable_header_value(value))
            return std::unexpected(describe_transport_error(
                {"builder error", fmt::format("header `{}` holds a control character and was not sent", name)}, request.url));

    platform::HttpRequestSpec spec;
    spec.method = request.method;
    spec.url = request.url;
    spec.headers = request.headers;
    // The content type goes with the body, so the model listing's GET carries neither.
    if (request.body) {
        spec.body = request.body;
        spec.headers.emplace_back("content-type", "application/json");
    }
    spec.user_agent = std::string(kUserAgent);
    spec.timeout = client.deadline;
    spec.bypass_proxy = client.proxies_off;
    auto transfer = platform::start_http_transfer(spec);
    if (!transfer) return std::unexpected(describe_transport_error(transfer.error(), request.url));
    return HttpResponse(std::make_unique<HttpResponse::Impl>(std::move(*transfer)));
}

HttpRequest chat_request(AiProtocol protocol, std::string_view base_url, std::string_view api_key,
                         const std::optional<std::string>& session_id, const SortedJson& body)
{
    HttpRequest request;
    request.method = "POST";
    if (protocol == AiProtocol::Anthropic) {
        request.url = join_endpoint_url(base_url, "/v1/messages");
        request.headers.emplace_back("anthropic-version", kAnthropicVersion);
        if (!api_key.empty()) request.headers.emplace_back("x-api-key", api_key);
    } else {
        request.url = join_endpoint_url(base_url, "/chat/completions");
        if (!api_key.empty()) request.headers.emplace_back("authorization", fmt::format("Bearer {}", api_key));
    }
    if (auto header = session_header(base_url, session_id)) request.headers.push_back(std::move(*header));
    // Compact output. With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the
    // default handler would throw.
    request.body = body.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
    return request;
}

// Repeats the request once after a transport failure, whatever its kind. An HTTP error status is
// not retried here, as send_request counts it as a response; if both tries fail, the second error
// is returned.
std::expected<HttpResponse, std::string> send_with_retry(const HttpClient& client, const HttpRequest& request)
{
    auto first = send_request(client, request);
    if (first) return first;
    LOG_INFO(kTarget, "首次发送失败，重试一次：{}", first.error());
    return send_request(client, request);
}

}  // namespace tolvaskern::ai
