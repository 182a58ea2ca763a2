// Options of the bridge's listening socket, which differ per system: one instance owns the
// port, yet a restart binds past connections that linger from the last run.
#pragma once
#include <cstdint>

namespace tolvaskern::host {

//! Applied before bind; `socket` is the system's socket handle.
void configure_listener_socket(std::uintptr_t socket);

}  // namespace tolvaskern::host
