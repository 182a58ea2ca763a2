#include "host/listener_socket.h"

#include <winsock2.h>

namespace tolvaskern::host {

void configure_listener_socket(std::uintptr_t socket)
{
    // On Windows SO_REUSEADDR would let another program bind the same port and take over its
    // connections; exclusive use refuses any second bind, and connections in TIME_WAIT do not
    // block a restart there.
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

}  // namespace tolvaskern::host
