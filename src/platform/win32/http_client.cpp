// HTTP on WinHTTP. The blocking calls (send, wait for the head, read) run on a worker of their
// own that queues body pieces; the caller waits on that queue with its deadlines. The request's
// overall timeout and destruction cancel by closing the request handle, which makes a blocking
// WinHTTP call on the worker return. The worker owns the state it shares with the caller, so
// a cancelled transfer never waits for the network.
#include "platform/http_client.h"
#include "platform/win32/win_text.h"

#include <windows.h>
#include <winhttp.h>

#include "support/text.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tolvaskern::platform {

namespace {

using win::wide;

// The outermost description in the words the Linux build uses, so both read alike.
std::string_view summary(DWORD code)
{
    // Codes without a case get the general text here; describe() still carries the exact number.
    switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Couldn't resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Couldn't connect to server";
    case ERROR_WINHTTP_TIMEOUT: return "Timeout was reached";
    case ERROR_WINHTTP_SECURE_FAILURE: return "SSL connect error";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Failure when receiving data from the peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Weird server reply";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "URL using bad/illegal format or missing URL";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "Operation was aborted";
    default: return "HTTP request failed";
    }
}

// The system's text for a WinHTTP or Win32 code, with the code.
std::string describe(DWORD code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast below and the LocalFree. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, as no arguments are supplied for them.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        // WinHTTP keeps its message texts in its own module, not in the system table. This call
        // adds no reference to the module, so there is nothing to release.
        module = GetModuleHandleW(L"winhttp.dll");
        if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length && buffer) {
        message = text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
        // System messages usually end in a line break, which would otherwise land between the text
        // and the appended code.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    if (buffer) LocalFree(buffer);
    if (message.empty()) message = "WinHTTP error";
    return fmt::format("{} (os error {})", message, code);
}

HttpErrorChain failure(DWORD code)
{
    return {std::string(summary(code)), describe(code)};
}

// What the worker and the caller share.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;  // closed by whoever cancels first, else by the worker
    bool cancelled = false;
    bool head_done = false;
    // Set once, by the worker, in the same locked section that clears the handles. No piece is
    // queued and no error recorded after it.
    bool done = false;
    std::uint16_t status = 0;
    std::deque<std::string> pending;
    HttpErrorChain error;  // set when the transfer failed

    // Under the lock: closing the request makes the worker's blocking call return.
    void cancel_locked(HttpErrorChain why)
    {
        // The first error wins, and a transfer that has already ended keeps its result, so
        // destroying a finished one does not turn it into a failure.
        if (!done && error.empty()) error = std::move(why);
        cancelled = true;
        if (request) {
            WinHttpCloseHandle(request);
            // Cleared under the same lock so that the worker's final cleanup does not close the
            // handle a second time.
            request = nullptr;
        }
    }
};

void run_exchange(const std::shared_ptr<State>& state, std::wstring headers, std::optional<std::string> body)
{
    auto fail = [&](DWORD code) {
        std::lock_guard lock(state->mutex);
        // After a cancel, the blocked call fails merely because its handle was closed. That code
        // is ignored so that the reason given to cancel_locked() survives.
        if (state->error.empty() && !state->cancelled) state->error = failure(code);
    };
    auto request = [&]() -> HINTERNET {
        std::lock_guard lock(state->mutex);
        return state->cancelled ? nullptr : state->request;
    };

    // The exchange sits in a lambda called on the spot, so that every early return, failed or not,
    // still reaches the cleanup below it.
    [&] {
        HINTERNET handle = request();
        if (!handle) return;
        void* data = body ? body->data() : WINHTTP_NO_REQUEST_DATA;
        auto size = static_cast<DWORD>(body ? body->size() : 0);
        // A header length of -1 tells WinHTTP to measure the null-terminated string itself. The
        // size is passed twice because the whole body goes out with this call, making the first
        // part equal to the total.
        if (!WinHttpSendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                static_cast<DWORD>(-1L), data, size, size, 0))
            return fail(GetLastError());
        if (!WinHttpReceiveResponse(handle, nullptr)) return fail(GetLastError());
        DWORD status = 0, length = sizeof status;
        // The NUMBER flag makes WinHTTP store the status as a DWORD instead of text.
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
            return fail(GetLastError());
        {
            // Status and flag change under one lock, so a caller woken by head_done sees the
            // matching status.
            std::lock_guard lock(state->mutex);
            state->status = static_cast<std::uint16_t>(status);
            state->head_done = true;
        }
        state->changed.notify_all();
        while (true) {
            // Fetched anew for each piece, so a cancel between two reads ends the loop here.
            handle = request();
            if (!handle) return;
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(handle, &available)) return fail(GetLastError());
            if (available == 0) return;  // the whole body has arrived
            std::string piece(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(handle, piece.data(), available, &read)) return fail(GetLastError());
            if (read == 0) return;
            // A read may return less than was announced: with 8192 bytes available and 5000 read,
            // the zero-filled rest must not reach the caller.
            piece.resize(read);
            {
                std::lock_guard lock(state->mutex);
                state->pending.push_back(std::move(piece));
            }
            state->changed.notify_all();
        }
    }();

    std::lock_guard lock(state->mutex);
    state->done = true;
    // Null when a cancel has closed it already. The handles are closed from child to parent:
    // request, connection, session.
    if (state->request) WinHttpCloseHandle(state->request);
    state->request = nullptr;
    if (state->connection) WinHttpCloseHandle(state->connection);
    if (state->session) WinHttpCloseHandle(state->session);
    state->connection = state->session = nullptr;
    state->changed.notify_all();
}

class WinHttpTransfer final : public HttpTransfer {
public:
    WinHttpTransfer(std::shared_ptr<State> state, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds timeout)
        : state_(std::move(state)), deadline_(deadline), timeout_(timeout)
    {
    }

    // Does not join the worker. Closing the request ends its blocking call, and it then cleans up
    // through its own reference to the state. The lock is released before the state_ member is
    // destroyed.
    ~WinHttpTransfer() override
    {
        std::lock_guard lock(state_->mutex);
        state_->cancel_locked({"Operation was aborted"});
    }

    // Waits for the head; false when the transfer failed first.
    bool await_head()
    {
        std::unique_lock lock(state_->mutex);
        // No limit besides the overall deadline. A true result may also mean that the transfer
        // ended early, so head_done is checked again afterwards.
        if (!wait(lock, std::chrono::steady_clock::time_point::max(), [&] { return state_->head_done; })) return false;
        return state_->head_done;
    }

    HttpErrorChain error() const
    {
        std::lock_guard lock(state_->mutex);
        // Covers a transfer that ended without a head and without a recorded error.
        return state_->error.empty() ? HttpErrorChain{"Server returned nothing (no headers, no data)"} : state_->error;
    }

    std::uint16_t status() const override
    {
        std::lock_guard lock(state_->mutex);
        return state_->status;
    }

    Read read(std::chrono::steady_clock::time_point until) override
    {
        std::unique_lock lock(state_->mutex);
        bool in_time = wait(lock, until, [&] { return !state_->pending.empty(); });
        // Queued data goes out before any error or end is reported: two pieces followed by a
        // broken connection read as Data, Data, Error.
        if (!state_->pending.empty()) {
            Read piece{ReadKind::Data, std::move(state_->pending.front()), {}};
            state_->pending.pop_front();
            return piece;
        }
        // Only the caller's own limit passed; the transfer goes on and a later read can pick up
        // its data.
        if (!in_time) return {ReadKind::Deadline, {}, {}};
        if (!state_->error.empty()) return {ReadKind::Error, {}, state_->error};
        return {ReadKind::End, {}, {}};
    }

private:
    // Waits until `ready`, the end of the transfer or `until` (false); the overall deadline
    // cancels the transfer on the way.
    template <typename Ready>
    bool wait(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until, Ready ready)
    {
        // Wakeups can be spurious or concern another change, so the condition is tested again each
        // time round.
        while (!ready() && !state_->done) {
            auto limit = std::min(until, deadline_);
            // With neither limit set, a plain wait avoids handing the clock's maximum value to
            // wait_until.
            if (limit == std::chrono::steady_clock::time_point::max()) {
                state_->changed.wait(lock);
                continue;
            }
            if (state_->changed.wait_until(lock, limit) != std::cv_status::timeout) continue;
            // The state may have changed between the timeout and getting the lock back; that
            // result takes precedence over the timeout.
            if (ready() || state_->done) break;
            // Tested before the caller's limit, so when both have passed the transfer is
            // cancelled. With a limit at 2 s and the deadline at 5 s, the wait returns false at 2
            // s and nothing is cancelled.
            if (std::chrono::steady_clock::now() >= deadline_) {
                state_->cancel_locked({"Timeout was reached",
                                       fmt::format("Operation timed out after {} milliseconds", timeout_.count())});
                // The worker ends soon; what it had queued is still handed out.
                state_->changed.wait(lock, [&] { return state_->done; });
                break;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
        return true;
    }

    std::shared_ptr<State> state_;
    // The clock's maximum when the request has no timeout.
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::expected<std::unique_ptr<HttpTransfer>, HttpErrorChain> start_http_transfer(const HttpRequestSpec& request)
{
    std::wstring url = wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for pointers into the URL string instead of copies.
    // The parts are not null-terminated, so the strings below are built with explicit lengths
    // while url is still alive.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::unexpected(failure(GetLastError()));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // WinHTTP takes path and query as one object name: "/a" and "?x=1" become "/a?x=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    auto state = std::make_shared<State>();
    std::wstring agent = wide(request.user_agent);
    // The system's proxy settings (WinHTTP's own, then the user's), unless told to go direct.
    DWORD access = request.bypass_proxy ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    state->session = WinHttpOpen(agent.c_str(), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Older systems reject the automatic proxy type, so the default type is tried before giving
    // up.
    if (!state->session && !request.bypass_proxy)
        state->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
    if (!state->session) return std::unexpected(HttpErrorChain{"failed to start the HTTP client", describe(GetLastError())});
    // Only for failures before the worker runs; from then on the worker closes the handles.
    // Nulling them keeps the transfer's destructor from closing the request again.
    auto close_all = [&] {
        for (HINTERNET* handle : {&state->request, &state->connection, &state->session})
            if (*handle) WinHttpCloseHandle(*handle), *handle = nullptr;
    };
    // No stage of its own may outlast the whole exchange; zero waits without limit.
    int limit = request.timeout.count() > 0 ? static_cast<int>(std::min<std::int64_t>(request.timeout.count(), INT_MAX)) : 0;
    WinHttpSetTimeouts(state->session, limit, limit, limit, limit);
    state->connection = WinHttpConnect(state->session, host.c_str(), parts.nPort, 0);
    if (!state->connection) {
        // Read before the handles are closed, because those calls may overwrite the last error.
        auto code = GetLastError();
        close_all();
        return std::unexpected(failure(code));
    }
    state->request = WinHttpOpenRequest(state->connection, wide(request.method).c_str(), path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        secure ? WINHTTP_FLAG_SECURE : 0);
    if (!state->request) {
        auto code = GetLastError();
        close_all();
        return std::unexpected(failure(code));
    }
    // Redirect responses come back to the caller with their own status instead of being followed.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(state->request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";

    auto now = std::chrono::steady_clock::now();
    auto deadline = request.timeout.count() > 0 ? now + request.timeout : std::chrono::steady_clock::time_point::max();
    // Created before the thread, with the deadline already fixed, so connecting and sending count
    // towards the timeout.
    auto transfer = std::make_unique<WinHttpTransfer>(state, deadline, request.timeout);
    try {
        // The thread gets its own copies of the state pointer, headers and body, because it may
        // outlive this call and the request.
        std::thread(run_exchange, state, std::move(headers), request.body).detach();
    } catch (const std::system_error&) {
        // This lock ends with the handler's scope, before the transfer is destroyed and its
        // destructor takes the same mutex.
        std::lock_guard lock(state->mutex);
        close_all();
        return std::unexpected(HttpErrorChain{"failed to start the HTTP client", "no thread for the exchange"});
    }
    // Success means that a response head arrived, whatever its status: a 404 is returned as a
    // transfer, not as an error. On failure the transfer is destroyed on return, which cancels
    // whatever is left.
    if (!transfer->await_head()) return std::unexpected(transfer->error());
    return transfer;
}

}  // namespace tolvaskern::platform
