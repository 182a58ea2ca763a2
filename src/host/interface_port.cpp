/*
 * Settles which port the interface is served on and starts the bridge there. The port search knows
 * nothing of servers: it takes a callback that tries one port and a PortMemory that recalls and
 * stores a port between starts. start_bridge_on_interface_port() supplies the callback, which
 * builds a new HttpBridge for each port tried and keeps the one that starts. The callback's result
 * steers the search: Taken moves it on, Bound and Failed end it.
 */
#include "host/interface_port.h"

#include "host/http_bridge.h"
#include "support/log.h"

#include <fmt/format.h>

namespace tolvaskern::host {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::interface_port";

}  // namespace

bool is_own_port(std::uint32_t port)
{
    return port >= first_own_port && port <= last_own_port;
}

PortChoice choose_interface_port(const PortMemory& memory, const std::function<BindResult(std::uint16_t)>& bind)
{
    std::optional<std::uint16_t> remembered;
    if (memory.recall) remembered = memory.recall();
    // A remembered port outside the range counts as none, so the default port is tried first.
    if (remembered && !is_own_port(*remembered)) remembered.reset();
    const std::uint16_t first = remembered.value_or(default_bridge_port);
    switch (bind(first)) {
    case BindResult::Bound:
        return {BindResult::Bound, first};
    case BindResult::Failed:
        return {BindResult::Failed, first};
    case BindResult::Taken:
        break;
    }
    LOG_INFO(log_target, "port {} is held by another program; taking a port of this user's own", first);
    for (std::uint32_t port = first_own_port; port <= last_own_port; ++port) {
        // With 17700 remembered and taken, the loop tries 17667 to 17699, then 17701 to 17766.
        if (port == first) continue;
        const auto candidate = static_cast<std::uint16_t>(port);
        const BindResult result = bind(candidate);
        if (result == BindResult::Failed) return {BindResult::Failed, first};
        if (result == BindResult::Taken) continue;
        // Stored only once bound, so a port that was merely tried is never remembered.
        if (memory.remember) memory.remember(candidate);
        return {BindResult::Bound, candidate};
    }
    return {BindResult::Taken, first};
}

std::string no_port_text(std::uint16_t first_port)
{
    if (is_own_port(first_port))
        return fmt::format("no port for the interface: {} and the other ports from {} to {} are taken", first_port,
                           first_own_port, last_own_port);
    return fmt::format("no port for the interface: {} and {} to {} are taken", first_port, first_own_port,
                       last_own_port);
}

InterfaceBridge start_bridge_on_interface_port(const PortMemory& memory)
{
    InterfaceBridge started;
    started.choice = choose_interface_port(memory, [&](std::uint16_t port) {
        BridgeOptions options{port, {}};
        options.address_use = address_use_for_this_run();
        auto candidate = std::make_shared<HttpBridge>(std::move(options));
        auto listening = candidate->start();
        if (listening) {
            started.bridge = std::move(candidate);
            return BindResult::Bound;
        }
        // Each failed attempt overwrites this, and a later success does not clear it, so read it
        // only when the choice is Failed.
        started.failure = listening.error();
        return candidate->port_unavailable() ? BindResult::Taken : BindResult::Failed;
    });
    return started;
}

}  // namespace tolvaskern::host
