// The token of the running process from the system. A machine profile may pin the answers
// ("elevated", "user_sid") for tests of what depends on them; nothing else sets them.
#include "platform/machine.h"
#include "platform/security.h"
#include "platform/win32/win_text.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

namespace tolvaskern::platform {
namespace {

// Asks twice: the first call has no buffer and only yields the size, the second fills the block. A
// failure at any step gives an empty vector, so callers compare the size with their structure
// before casting.
std::vector<std::uint8_t> token_information(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<std::uint8_t> data(size);
    if (size == 0 || !GetTokenInformation(token, kind, data.data(), size, &size)) data.clear();
    CloseHandle(token);
    return data;
}

}  // namespace

bool is_process_elevated()
{
    auto profile = machine();
    // Tests that a value is pinned, not what it is, so a pinned false also overrides the system.
    if (profile && profile->elevated) return *profile->elevated;
    auto data = token_information(TokenElevation);
    // A failed query reads as not elevated.
    if (data.size() < sizeof(TOKEN_ELEVATION)) return false;
    return reinterpret_cast<const TOKEN_ELEVATION*>(data.data())->TokenIsElevated != 0;
}

std::string current_user_sid()
{
    auto profile = machine();
    if (profile && profile->user_sid && !profile->user_sid->empty()) return *profile->user_sid;
    // Worked out once per process, and an empty result after a failure is kept too. The profile is
    // consulted before this, on each call.
    static const std::string sid = [] {
        auto data = token_information(TokenUser);
        if (data.size() < sizeof(TOKEN_USER)) return std::string();
        // User.Sid points into data, which must outlive the conversion.
        wchar_t* text = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(data.data())->User.Sid, &text))
            return std::string();
        std::string out = win::narrow(text);
        LocalFree(text);
        return out;
    }();
    return sid;
}

Token current_token()
{
    return Token{current_user_sid(), is_process_elevated(), false};
}

}  // namespace tolvaskern::platform
