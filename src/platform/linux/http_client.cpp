// HTTP on libcurl: one easy handle per request, driven through a multi handle so that the
// response head, the whole body and each streamed piece can be awaited with their own
// deadlines. libcurl and its TLS stack are opened on the first request rather than at start-up,
// so the modes that never talk to a server (--stdio, the tools) do not pay for loading them.
#include "platform/http_client.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

namespace tolvaskern::platform {

namespace {

// The ABI name every libcurl 7.16 and later answers to.
constexpr const char* kCurlSoname = "libcurl.so.4";

// The few entry points used, resolved once.
struct CurlApi {
    // The pointer types are taken from curl's own header, so calls made through this table are
    // checked against the real prototypes. A slot stays null until open_curl binds it.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Loads the library, binds the table and starts curl's global state, in that order. It is reached
// only through the static in curl_api, so the global start runs once per process.
std::expected<CurlApi, HttpErrorChain> open_curl()
{
    // Never closed: handles and the global state live until the process ends.
    void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror hands over the pending message and clears it, so it is read once, before any
        // other dl call.
        const char* why = dlerror();
        return std::unexpected(HttpErrorChain{fmt::format("the HTTP library {} could not be loaded", kCurlSoname),
                                              why ? why : "unknown error"});
    }
    CurlApi api;
    std::string missing;
    // Looks up one symbol, cast to the slot's own type. A failed lookup is noted instead of
    // returned, so one error can name all the functions the library lacks.
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        if (!slot) missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.multi_init, "curl_multi_init");
    bind(api.multi_add_handle, "curl_multi_add_handle");
    bind(api.multi_remove_handle, "curl_multi_remove_handle");
    bind(api.multi_perform, "curl_multi_perform");
    bind(api.multi_info_read, "curl_multi_info_read");
    bind(api.multi_poll, "curl_multi_poll");
    bind(api.multi_cleanup, "curl_multi_cleanup");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    // This check has to precede global_init: past it no slot is null, so the table can be called
    // without further tests.
    if (!missing.empty())
        return std::unexpected(HttpErrorChain{fmt::format("the HTTP library {} is too old", kCurlSoname),
                                              fmt::format("missing {}", missing)});
    if (CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return std::unexpected(HttpErrorChain{"failed to start the HTTP client", api.easy_strerror(code)});
    return api;
}

std::expected<const CurlApi*, HttpErrorChain> curl_api()
{
    // A function-local static is initialised once even when several threads arrive together. It
    // keeps a failure as well: after a failed load, later requests get the same error and nothing
    // is retried.
    static const auto api = open_curl();
    if (!api) return std::unexpected(api.error());
    return &*api;
}

// One request and its response. start runs until the response head is complete, then each read
// hands out one body piece. The network advances only inside drive, which also runs on_header and
// on_body on the calling thread, so the members need no lock as long as one thread uses the
// object. libcurl holds pointers to this object and its error buffer, so it must not move while
// the handle lives.
class CurlTransfer final : public HttpTransfer {
public:
    explicit CurlTransfer(const CurlApi& api) : api_(api) {}

    ~CurlTransfer() override
    {
        // The easy handle is detached before either handle is destroyed, as libcurl requires. The
        // header list goes last because the easy handle only points to it. The null tests cover a
        // start that got just one of its handles, or none.
        if (multi_ && easy_) api_.multi_remove_handle(multi_, easy_);
        if (easy_) api_.easy_cleanup(easy_);
        if (multi_) api_.multi_cleanup(multi_);
        if (headers_) api_.slist_free_all(headers_);
    }

    // Call once per object. Success means a response head arrived, whatever its status: a 404 is a
    // success here, and the caller reads the code from status(). Body pieces that came along with
    // the head are already waiting in pending_.
    std::expected<void, HttpErrorChain> start(const HttpRequestSpec& request)
    {
        multi_ = api_.multi_init();
        easy_ = api_.easy_init();
        if (!multi_ || !easy_) return std::unexpected(HttpErrorChain{"failed to start the HTTP client"});
        auto set = api_.easy_setopt;
        set(easy_, CURLOPT_URL, request.url.c_str());
        user_agent_ = request.user_agent;
        if (!user_agent_.empty()) set(easy_, CURLOPT_USERAGENT, user_agent_.c_str());
        set(easy_, CURLOPT_NOSIGNAL, 1L);
        set(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        set(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        if (request.bypass_proxy) set(easy_, CURLOPT_PROXY, "");
        set(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
        set(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
        set(easy_, CURLOPT_WRITEDATA, this);
        set(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
        set(easy_, CURLOPT_HEADERDATA, this);
        // curl_slist_append copies the text, so the temporary string may go at once. It returns
        // the list's head, which has to be stored again after each append.
        for (const auto& [name, value] : request.headers)
            headers_ = api_.slist_append(headers_, fmt::format("{}: {}", name, value).c_str());
        // A body that is present but empty still makes a POST of length 0. The size is given
        // explicitly, so zero bytes inside the body do not cut it short.
        if (request.body) {
            request_body_ = *request.body;  // libcurl reads it while the transfer runs
            headers_ = api_.slist_append(headers_, "Expect:");  // no 100-continue round trip
            set(easy_, CURLOPT_POST, 1L);
            set(easy_, CURLOPT_POSTFIELDS, request_body_.c_str());
            set(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
        }
        // Replaces only the method word. A PUT with a body is still set up as a POST above and
        // then goes out with PUT in its request line.
        if (request.method != "GET" && request.method != "POST") {
            method_ = request.method;
            set(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
        }
        set(easy_, CURLOPT_HTTPHEADER, headers_);
        api_.multi_add_handle(multi_, easy_);

        // No deadline of its own: this wait ends with the head, with a failure, or through
        // CURLOPT_TIMEOUT_MS, which covers the whole transfer including later reads of the body.
        drive(std::chrono::steady_clock::time_point::max(), [this] { return head_done_; });
        if (!head_done_) {
            // The transfer can end without an error and still have delivered no head. Without this
            // substitution the error chain would open with the text for success.
            if (result_ == CURLE_OK) result_ = CURLE_GOT_NOTHING;
            return std::unexpected(error_chain());
        }
        return {};
    }

    std::uint16_t status() const override
    {
        // libcurl writes through a pointer to long, so a narrower variable would be overrun. The
        // value stays 0 if no response code was received.
        long status = 0;
        api_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        return static_cast<std::uint16_t>(status);
    }

    // Queued pieces come before the outcome. If two pieces arrive and the connection then breaks,
    // the calls return Data, Data, Error. A Deadline result leaves the transfer as it was, so the
    // caller may read again.
    Read read(std::chrono::steady_clock::time_point until) override
    {
        if (pending_.empty() && !done_) {
            bool in_time = drive(until, [this] { return !pending_.empty(); });
            if (!in_time && pending_.empty()) return {ReadKind::Deadline, {}, {}};
        }
        if (!pending_.empty()) {
            Read piece{ReadKind::Data, std::move(pending_.front()), {}};
            pending_.pop_front();
            return piece;
        }
        if (result_ != CURLE_OK) return {ReadKind::Error, {}, error_chain()};
        return {ReadKind::End, {}, {}};
    }

private:
    // The buffer is valid only during the callback and has no terminator, so its bytes are copied
    // by length. Returning anything but the full count would make libcurl abort the transfer.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self)
    {
        // One piece per delivery, as the stack handed it over.
        if (size * count > 0) static_cast<CurlTransfer*>(self)->pending_.emplace_back(data, size * count);
        return size * count;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* transfer = static_cast<CurlTransfer*>(self);
        std::string_view line(data, size * count);
        if (line == "\r\n" || line == "\n") {
            // For a 103 head followed by a 200 head, the first blank line sees 103 and leaves
            // head_done_ false, and the second sees 200 and sets it.
            long status = 0;
            transfer->api_.easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 || status < 100) transfer->head_done_ = true;  // 1xx heads precede the real one
        }
        return size * count;
    }

    // Goes from general to specific: libcurl's text for the code, its detailed message if that
    // adds something, then the socket's error. It expects result_ to hold a failure.
    HttpErrorChain error_chain() const
    {
        HttpErrorChain chain{api_.easy_strerror(result_)};
        if (error_buffer_[0] && chain.front() != error_buffer_) chain.emplace_back(error_buffer_);
        // libcurl words a refused and an unreachable connection alike; the socket's error tells them apart.
        long os_error = 0;
        if (api_.easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
            switch (os_error) {
            case ECONNREFUSED: chain.emplace_back("Connection refused"); break;
            case ENETUNREACH: chain.emplace_back("Network is unreachable"); break;
            case EHOSTUNREACH: chain.emplace_back("No route to host"); break;
            default: chain.emplace_back(fmt::format("os error {}", os_error)); break;
            }
        }
        return chain;
    }

    // Runs the transfer until `ready()` holds, the transfer ends or `deadline` passes (false).
    template <typename Ready>
    bool drive(std::chrono::steady_clock::time_point deadline, Ready ready)
    {
        // Each round does the work before looking at the clock, so even a deadline already past
        // gets one pass over the sockets.
        while (true) {
            int running = 0;
            api_.multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = api_.multi_info_read(multi_, &queued))
                if (message->msg == CURLMSG_DONE) {
                    done_ = true;
                    result_ = message->data.result;
                }
            // True also means the transfer ended before ready() held, so callers must look at
            // head_done_ or pending_ themselves.
            if (ready() || done_) return true;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            // The cast rounds down, so 1 is added: with 0.4 ms left the poll waits 1 ms instead of
            // spinning at 0. With 250 ms left, min(251, 100) gives 100. The cap also keeps the
            // endless deadline used by start within an int.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            api_.multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<std::int64_t>(wait.count() + 1, 100)), nullptr);
        }
    }

    const CurlApi& api_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string request_body_;
    std::string user_agent_;
    std::string method_;
    // Body pieces not yet handed out: one read takes one piece, so a huge piece never
    // swallows the lines behind it.
    std::deque<std::string> pending_;
    bool head_done_ = false;
    bool done_ = false;
    // Says something only once done_ is set; until then it is just the initial value.
    CURLcode result_ = CURLE_OK;
    // libcurl writes here for as long as the easy handle exists. It starts zeroed, so a first byte
    // of 0 means no detail was given.
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::expected<std::unique_ptr<HttpTransfer>, HttpErrorChain> start_http_transfer(const HttpRequestSpec& request)
{
    auto api = curl_api();
    if (!api) return std::unexpected(api.error());
    // On the heap, so the address handed to libcurl in start stays the same when ownership passes
    // to the caller. If start fails, the destructor releases whatever had been created.
    auto transfer = std::make_unique<CurlTransfer>(**api);
    if (auto started = transfer->start(request); !started) return std::unexpected(started.error());
    return transfer;
}

}  // namespace tolvaskern::platform
