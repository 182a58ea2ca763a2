#include "host/listener_socket.h"

#include <sys/socket.h>

namespace tolvaskern::host {

void configure_listener_socket(std::uintptr_t socket)
{
    // cpp-httplib's default sets SO_REUSEPORT, which lets a second instance listen on the same
    // port and the kernel spread connections over both. SO_REUSEADDR alone only lets a restart
    // bind past connections in TIME_WAIT; Linux never lets two listeners share the port with it.
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tolvaskern::host
