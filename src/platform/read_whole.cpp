#include "platform/read_whole.h"

#include "support/try.h"

namespace tolvaskern::platform {

std::expected<std::string, Win32Error> read_whole(ReadFile& file)
{
    std::string out;
    out.resize(static_cast<std::size_t>(file.size()));
    out.resize(TRY(file.read_at(0, out.data(), out.size())));
    // A file that grew since it was opened: read on to its end.
    char buffer[1 << 16];
    for (;;) {
        const std::size_t n = TRY(file.read_at(out.size(), buffer, sizeof buffer));
        if (n == 0) break;
        out.append(buffer, n);
    }
    return out;
}

}  // namespace tolvaskern::platform
