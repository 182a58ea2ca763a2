// The port a start without flags serves its interface on. The browser keeps the interface's
// settings per origin, so the port must not change from one start to the next. 17666 belongs to
// whoever takes it first; a user who finds it held by another program (another signed-in user's
// copy among them) takes a port of their own, remembers it in their configuration and keeps it
// at every later start. This user's own running copy never reaches the choice: a second start
// hands over to it before (desktop.h, show_running_instance).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvaskern::host {

//! The ports a user may take for their own once 17666 is held: below the system's dynamic range,
//! where outgoing connections would take a remembered port again and again.
inline constexpr std::uint16_t first_own_port = 17667;
inline constexpr std::uint16_t last_own_port = 17766;

//! Whether `port` is one a user may take for their own (a remembered value outside is ignored).
bool is_own_port(std::uint32_t port);

//! Where the user's own port is kept between starts.
struct PortMemory {
    std::function<std::optional<std::uint16_t>()> recall;  //!< none: no port of their own yet
    std::function<void(std::uint16_t)> remember;          //!< logs its own failure: the run goes on
};

//! What trying to listen on a port gave.
enum class BindResult {
    Bound,   //!< listening on it now
    Taken,   //!< held by another program or reserved by the system
    Failed,  //!< the server could not be made at all: another port would not help
};

struct PortChoice {
    BindResult result = BindResult::Taken;
    //! Bound: the port listened on. Otherwise the port tried first, which a message names.
    std::uint16_t port = 0;
};

//! Tries the remembered port, else 17666; when that is taken, the own ports in order, and the
//! first one bound is remembered. A user without a remembered port keeps 17666 whenever it is
//! free; one with a port of their own keeps it, and never takes 17666 back from whoever had it.
//! Taken when no port could be had.
PortChoice choose_interface_port(const PortMemory& memory, const std::function<BindResult(std::uint16_t)>& bind);

//! The line a start that found no port writes to standard error, without the program's name:
//! the port it tried first, which the message box names too, and the own ports tried after it.
std::string no_port_text(std::uint16_t first_port);

class HttpBridge;

struct InterfaceBridge {
    std::shared_ptr<HttpBridge> bridge;  //!< started; none when no port could be had
    PortChoice choice;
    std::string failure;  //!< the server's last error, which a Failed choice reports
};

//! A loopback bridge started on the port choose_interface_port() gives.
InterfaceBridge start_bridge_on_interface_port(const PortMemory& memory);

}  // namespace tolvaskern::host
