#include "host/linux/running_copy.h"

#include "runtime.h"
#include "support/log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstddef>
#include <thread>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::running_copy";
// As long as a second start on Windows waits for the running copy's answer.
constexpr int answer_wait_seconds = 15;

// An address in the abstract namespace: no file, gone with the last socket that holds it.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

AbstractAddress abstract_address(const std::string& name)
{
    AbstractAddress out;
    out.address.sun_family = AF_UNIX;
    const std::size_t size = std::min(name.size(), sizeof out.address.sun_path - 1);
    name.copy(out.address.sun_path + 1, size);
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return out;
}

bool peer_is_this_user(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

//! What asking the holder of the name gave.
enum class Asked {
    Answered,    //!< this user's copy gave its address
    NoAnswer,    //!< the holder ended without answering, or the name is free again
    OtherOwner,  //!< the name is held by another user's program
};

Asked ask_holder(const AbstractAddress& where, std::string& url)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return Asked::NoAnswer;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{socket};
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&where.address), where.length) != 0)
        return Asked::NoAnswer;
    if (!peer_is_this_user(socket)) return Asked::OtherOwner;
    timeval wait{answer_wait_seconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string line;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(socket, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
        if (line.find('\n') != std::string::npos) break;
    }
    const auto end = line.find('\n');
    if (end == std::string::npos || end == 0) return Asked::NoAnswer;
    url = line.substr(0, end);
    return Asked::Answered;
}

}  // namespace

std::string running_copy_name(uid_t user)
{
    return fmt::format("{}.{}.interface", runtime::kAppIdentifier, user);
}

struct RunningCopy::Impl {
    AbstractAddress address;
    int listener = -1;
    std::thread answering;

    void answer(const std::function<std::string()>& address)
    {
        for (;;) {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down: this copy is ending
            }
            // Another user's program learns nothing, not even that a copy runs.
            if (peer_is_this_user(peer)) {
                LOG_INFO(log_target, "a later start is given the interface's address");
                const std::string line = address() + "\n";
                (void)::send(peer, line.data(), line.size(), MSG_NOSIGNAL);
            }
            ::close(peer);
        }
    }
};

RunningCopy::RunningCopy(std::string name) : impl_(std::make_unique<Impl>())
{
    impl_->address = abstract_address(name);
}

RunningCopy::~RunningCopy()
{
    if (impl_->listener < 0) return;
    // Wakes the accept of the answering thread; pending starts find the connection closed.
    ::shutdown(impl_->listener, SHUT_RDWR);
    if (impl_->answering.joinable()) impl_->answering.join();
    ::close(impl_->listener);
}

RunningCopy::Claim RunningCopy::claim()
{
    auto& impl = *impl_;
    // A few rounds: a holder that does not answer may have been ending.
    for (int round = 0; round < 3; ++round) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) return {};
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&impl.address.address), impl.address.length) == 0 &&
            ::listen(socket, 16) == 0) {
            impl.listener = socket;
            return {std::nullopt, true};
        }
        const int failure = errno;
        ::close(socket);
        if (failure != EADDRINUSE) return {};
        std::string url;
        switch (ask_holder(impl.address, url)) {
        case Asked::Answered:
            return {std::move(url), false};
        case Asked::OtherOwner:
            LOG_WARN(log_target, "the name of this user's running copy is held by another user's program");
            return {};
        case Asked::NoAnswer:
            LOG_INFO(log_target, "the running copy did not answer");
            break;
        }
    }
    return {};
}

void RunningCopy::answer_with(std::function<std::string()> address)
{
    auto& impl = *impl_;
    if (impl.listener < 0 || impl.answering.joinable()) return;
    impl.answering = std::thread([&impl, address = std::move(address)] { impl.answer(address); });
}

}  // namespace tolvaskern::host
