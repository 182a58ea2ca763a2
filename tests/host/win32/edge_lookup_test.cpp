// Where the desktop start finds Microsoft Edge, whose app window it starts with its own rights.
#include "host/win32/edge_lookup.h"

#include "platform/machine.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>

namespace tolvaskern::host {
namespace {

std::wstring wide(std::string_view utf8)
{
    const auto units = text::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

constexpr const wchar_t* kAppPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

//! A scratch folder holding two would-be Edges: one the user's App Paths names, one where a
//! per-user install goes. Both are the user's to write; the user's registration is removed again.
class UsersOwnEdge : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, temp);
        root_ = std::wstring(temp, n) + L"tolvaskern-edge-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root_.c_str(), nullptr);
        registered_ = root_ + L"\\registered.exe";
        write(registered_);
        for (const wchar_t* part : {L"\\Microsoft", L"\\Microsoft\\Edge", L"\\Microsoft\\Edge\\Application"})
            CreateDirectoryW((root_ + part).c_str(), nullptr);
        per_user_ = root_ + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        write(per_user_);
        previous_ = platform::machine();
    }
    void TearDown() override
    {
        RegDeleteKeyW(HKEY_CURRENT_USER, kAppPaths);
        platform::install_machine(*previous_);
        std::wstring from = root_;
        from.append(2, L'\0');
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
        SHFileOperationW(&op);
    }
    static void write(const std::wstring& path)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    void register_for_user(const std::wstring& path)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppPaths, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    //! The machine as the test runs it, elevated or not, with the per-user folders in the scratch.
    void run_as(bool elevated)
    {
        platform::MachineProfile profile = *previous_;
        profile.elevated = elevated;
        profile.known_folders.emplace_back("LocalAppData", text::utf16_to_utf8(std::u16string(root_.begin(), root_.end())));
        platform::install_machine(profile);
    }

    std::wstring root_, registered_, per_user_;
    std::shared_ptr<const platform::MachineProfile> previous_;
};

TEST_F(UsersOwnEdge, AnUnelevatedStartTakesTheUsersRegistrationThenTheUsersInstall)
{
    register_for_user(registered_);
    run_as(false);
    EXPECT_EQ(find_edge(), registered_);
    RegDeleteKeyW(HKEY_CURRENT_USER, kAppPaths);
    EXPECT_EQ(find_edge(), per_user_);
}

TEST_F(UsersOwnEdge, AnElevatedStartTakesNothingTheUserCanWrite)
{
    register_for_user(registered_);
    run_as(true);
    const auto found = find_edge();
    EXPECT_NE(found, registered_);
    EXPECT_NE(found, per_user_);
}

}  // namespace
}  // namespace tolvaskern::host
