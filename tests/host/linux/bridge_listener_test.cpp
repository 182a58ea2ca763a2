// A bridge whose listener ends without a stop (the accept loop failed) while a page holds its
// event stream: the server's thread would wait for that page, so the bridge must stop by itself
// and say why instead of leaving the window on an address nobody accepts on.
#include "host/http_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace tolvaskern::host {
namespace {

// The descriptor listening on 127.0.0.1:`port` in this process, or -1.
int listener_of(std::uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t length = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
        sockaddr_in address{};
        socklen_t address_length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

TEST(BridgeListener, EndingWithoutAStopStopsTheBridgeAtOnceWithItsReasonThoughAPageHoldsAStream)
{
    using namespace std::chrono_literals;
    HttpBridge bridge{BridgeOptions{0, "test-token-0123", 100ms}};
    ASSERT_TRUE(bridge.start().has_value());
    httplib::Client client("127.0.0.1", bridge.port());
    auto exchanged = client.Get("/?token=test-token-0123");
    ASSERT_TRUE(exchanged);
    const auto cookie = exchanged->get_header_value("Set-Cookie");
    const httplib::Headers session{{"Cookie", cookie.substr(0, cookie.find(';'))}};

    std::atomic<bool> streaming = false;
    std::atomic<bool> page_left = false;
    std::thread page([&] {
        httplib::Client page_client("127.0.0.1", bridge.port());
        page_client.Get("/_bridge/events", session, [&](const char*, std::size_t) {
            streaming = true;
            return !page_left.load();
        });
    });
    std::promise<void> stopped;
    std::thread waiter([&] {
        bridge.wait();
        stopped.set_value();
    });
    // Whatever fails, the page leaves and both threads end before the bridge goes.
    struct LeavePage {
        std::atomic<bool>& left;
        HttpBridge& bridge;
        std::thread& page;
        std::thread& waiter;
        ~LeavePage()
        {
            left = true;
            bridge.stop();
            page.join();
            waiter.join();
        }
    } leave{page_left, bridge, page, waiter};
    for (int waited = 0; !streaming && waited < 200; ++waited) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(streaming);

    // What a failed accept leaves: the accept loop ends and the socket no longer listens.
    const int listener = listener_of(bridge.port());
    ASSERT_GE(listener, 0);
    ::shutdown(listener, SHUT_RDWR);

    ASSERT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready) << "the bridge kept waiting for its page";
    const auto fault = bridge.fault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(*fault, fmt::format("the interface's server on 127.0.0.1:{} stopped accepting connections", bridge.port()));
    auto answering = bridge.check_answering(1s);
    ASSERT_FALSE(answering.has_value());
    EXPECT_EQ(answering.error(), *fault);
}

}  // namespace
}  // namespace tolvaskern::host
