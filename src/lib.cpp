#include "lib.h"

#include "support/log.h"

#include <cstdio>

namespace tolvaskern {

int run(int, char**)
{
    log::init_from_env();
    std::fputs("tolvaskern: no transport yet\n", stderr);
    return 0;
}

}  // namespace tolvaskern
