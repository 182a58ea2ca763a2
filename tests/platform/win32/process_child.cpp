// A tiny child for the process tests: what it does is named by its first argument.
//   args A B ...   writes the arguments it received (CommandLineToArgvW), each ended by a NUL;
//                  exits 3 when the C runtime parsed a different vector
//   flood N        writes N bytes to stdout and N to stderr, interleaved
//   exit N         exits with code N
//   sleep MS       sleeps
//   tree MS        starts a grandchild that sleeps MS, writes its process id, then sleeps MS
//   hex HEX        writes the bytes the hex digits name
//   stdin          reads stdin to its end and writes the byte count
//   env NAME       writes the value of an environment variable
//   cwd            writes the current folder
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void put(DWORD which, const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string utf8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int crt_count, wchar_t** crt_argv)
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv || count < 2) return 100;
    const std::wstring mode = argv[1];
    const unsigned long number = count > 2 ? std::wcstoul(argv[2], nullptr, 10) : 0;
    if (mode == L"args") {
        std::string out;
        for (int k = 2; k < count; ++k) out += utf8(argv[k]) + '\0';
        put(STD_OUTPUT_HANDLE, out);
        if (crt_count != count) return 3;
        for (int k = 1; k < count; ++k)
            if (std::wstring(crt_argv[k]) != argv[k]) return 3;
        return 0;
    }
    if (mode == L"flood") {
        const std::string out(4096, 'o'), err(4096, 'e');
        for (unsigned long done = 0; done < number; done += 4096) {
            const auto n = std::min<unsigned long>(4096, number - done);
            put(STD_OUTPUT_HANDLE, out.substr(0, n));
            put(STD_ERROR_HANDLE, err.substr(0, n));
        }
        return 0;
    }
    if (mode == L"exit") ExitProcess(static_cast<UINT>(number));
    if (mode == L"sleep") {
        Sleep(number);
        return 0;
    }
    if (mode == L"tree") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + argv[2];
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 101;
        put(STD_OUTPUT_HANDLE, std::to_string(info.dwProcessId) + "\n");
        Sleep(number);
        return 0;
    }
    if (mode == L"hex") {
        std::string bytes;
        const std::wstring hex = argv[2];
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
            bytes += static_cast<char>(std::wcstoul(hex.substr(k, 2).c_str(), nullptr, 16));
        put(STD_OUTPUT_HANDLE, bytes);
        return 0;
    }
    if (mode == L"stdin") {
        char buffer[4096];
        unsigned long total = 0;
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) total += n;
        put(STD_OUTPUT_HANDLE, std::to_string(total));
        return 0;
    }
    if (mode == L"env") {
        wchar_t value[4096];
        const DWORD n = GetEnvironmentVariableW(argv[2], value, 4096);
        if (n == 0 || n >= 4096) return 4;
        put(STD_OUTPUT_HANDLE, utf8(std::wstring(value, n)));
        return 0;
    }
    if (mode == L"cwd") {
        wchar_t folder[MAX_PATH];
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
        put(STD_OUTPUT_HANDLE, utf8(std::wstring(folder, n)));
        return 0;
    }
    return 100;
}
