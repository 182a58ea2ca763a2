// The process environment. A machine profile's "env" (tests pin variables with it) is laid over
// the process's own variables; without a profile the process environment answers alone. The
// machine's environment is the system's block, made without a user.
#include "platform/env.h"

#include "platform/machine.h"
#include "platform/win32/win_text.h"
#include "platform/win_path.h"

#include <windows.h>
#include <userenv.h>

namespace tolvaskern::platform {
namespace {

std::optional<std::string> process_env(std::string_view name)
{
    const std::wstring wname = win::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        value.resize(n);  // n counts the terminating NUL when the buffer is short
    }
}

}  // namespace

std::optional<std::string> get_env(std::string_view name)
{
    for (const auto& [n, value] : machine()->env)
        if (equals_ignore_case(n, name)) return value;
    return process_env(name);
}

std::vector<std::pair<std::string, std::string>> env_variables()
{
    std::vector<std::pair<std::string, std::string>> out = machine()->env;
    const auto known = [&](std::string_view name) {
        for (const auto& entry : out)
            if (equals_ignore_case(entry.first, name)) return true;
        return false;
    };
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        std::wstring_view line(entry);
        // "=C:=C:\x": the per-drive current folders start with "=" and are no variables.
        auto equals = line.find(L'=', 1);
        if (line.starts_with(L'=') || equals == std::wstring_view::npos) continue;
        auto name = win::narrow(line.substr(0, equals));
        if (!known(name)) out.emplace_back(std::move(name), win::narrow(line.substr(equals + 1)));
    }
    FreeEnvironmentStringsW(block);
    return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, Win32Error> machine_environment()
{
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, nullptr, FALSE)) {
        const DWORD code = GetLastError();
        return std::unexpected(code == 0 ? win32::kGenFailure : static_cast<Win32Error>(code));
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry; entry += wcslen(entry) + 1) {
        std::wstring_view line(entry);
        // A per-drive current folder ("=C:=C:\x") is no variable.
        auto equals = line.find(L'=', 1);
        if (line.starts_with(L'=') || equals == std::wstring_view::npos) continue;
        out.emplace_back(win::narrow(line.substr(0, equals)), win::narrow(line.substr(equals + 1)));
    }
    DestroyEnvironmentBlock(block);
    return out;
}

}  // namespace tolvaskern::platform
