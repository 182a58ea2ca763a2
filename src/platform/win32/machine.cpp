// The machine profile on Windows: the machine is the real one, so without TOLVASKERN_MACHINE the
// profile is empty (drives, environment and registry come from the system). A profile file
// still carries settings and injected faults for tests; a released build never reads one.
#include "platform/machine.h"
#include "platform/test_hooks.h"

#include "platform/win32/win_text.h"

#include <windows.h>

#include <fmt/format.h>

namespace tolvaskern::platform {

std::expected<MachineProfile, std::string> load_machine_profile(const std::string& host_path)
{
    HANDLE file = CreateFileW(win::wide(host_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(fmt::format("cannot read {}", host_path));
    std::string text;
    char buffer[65536];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    if (!ok) return std::unexpected(fmt::format("cannot read {}", host_path));
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::unexpected(fmt::format("{} is not valid JSON", host_path));
    return parse_machine_profile(document);
}

MachineProfile default_machine_profile()
{
    return MachineProfile{};
}

std::string machine_profile_path()
{
    if constexpr (!kTestHooks) return {};
    const wchar_t* name = L"TOLVASKERN_MACHINE";
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(n < size ? n : 0);
    return win::narrow(value);
}

}  // namespace tolvaskern::platform
