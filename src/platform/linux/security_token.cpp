// The token of the running process, read from the machine profile. Kept apart from the
// pure SDDL and access-check code so that code can be used without a profile.
#include "platform/machine.h"
#include "platform/security.h"

#include <fmt/format.h>
#include <unistd.h>  // for geteuid, getuid

namespace tolvaskern::platform {

bool is_process_elevated()
{
    auto profile = machine();
    if (profile && profile->elevated) return *profile->elevated;
    return ::geteuid() == 0;
}

std::string current_user_sid()
{
    auto profile = machine();
    if (profile && profile->user_sid && !profile->user_sid->empty()) return *profile->user_sid;
    return fmt::format("S-1-5-21-0-0-0-{}", ::getuid());
}

Token current_token()
{
    return Token{current_user_sid(), is_process_elevated(), false};
}

}  // namespace tolvaskern::platform
