// The process's own facts through Win32: environment, known folders, token, data protection,
// services and the machine profile's overlay.
#include "driver_cleanup/pnputil.h"
#include "platform/current_process.h"
#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/machine.h"
#include "platform/protect.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/system_info.h"

#include "platform/win32/under_wine.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tolvaskern::platform {
namespace {

// The error of a failed call, 0 for a success (GCC 12's expected has no error_or).
template <typename T>
Win32Error failure(const std::expected<T, Win32Error>& result)
{
    // A success gives 0, so comparing the result with an expected error code also fails when the
    // call succeeded against expectation.
    return result ? 0 : result.error();
}

// Matches a whole last component, not just a suffix: "C:\Windows" ends with the folder "windows",
// while "C:\MyWindows" does not, because the character before the name must be a backslash.
bool ends_with_folder(const std::string& path, std::string_view name)
{
    // The extra character is the separator. Without this check the unsigned subtractions below
    // would wrap for a path shorter than the name plus one.
    if (path.size() < name.size() + 1) return false;
    auto tail = path.substr(path.size() - name.size());
    // The comparison is ordinal and ignores case, since the shell may spell a folder as "Windows"
    // or "WINDOWS". Widening copies char by char, which fits the ASCII names used here.
    return path[path.size() - name.size() - 1] == '\\' && CompareStringOrdinal(
        std::wstring(tail.begin(), tail.end()).c_str(), -1, std::wstring(name.begin(), name.end()).c_str(), -1,
        TRUE) == CSTR_EQUAL;
}

// The installed machine profile is shared by the whole process. Resetting it on both sides of each
// test keeps a pinned value from reaching the next one, even when an ASSERT leaves the test body
// early.
class Win32SystemTest : public testing::Test {
protected:
    void SetUp() override { install_machine(MachineProfile{}); }
    void TearDown() override { install_machine(MachineProfile{}); }
};

TEST_F(Win32SystemTest, EnvironmentComesFromTheProcessAndAProfileOverlaysIt)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"TOLVASKERN_TEST_VAR", L"Wert ✓"));
    // The variable was set in upper case and is looked up in lower case: names ignore case, and
    // the non-ASCII value must survive the conversion from wide text.
    EXPECT_EQ(get_env("tolvaskern_test_var").value_or(""), "Wert ✓");
    EXPECT_FALSE(get_env("TOLVASKERN_TEST_UNSET").has_value());
    // A set name is replaced, an unset one stays with its percent signs, and a single percent sign
    // without a partner is ordinary text.
    EXPECT_EQ(expand_env_strings("[%TOLVASKERN_TEST_VAR%] %TOLVASKERN_TEST_UNSET% 100%"),
              "[Wert ✓] %TOLVASKERN_TEST_UNSET% 100%");
    bool listed = false;
    for (const auto& [name, value] : env_variables())
        if (name == "TOLVASKERN_TEST_VAR") listed = value == "Wert ✓";
    EXPECT_TRUE(listed);

    MachineProfile profile;
    // TOLVASKERN_TEST_VAR is still set in the process, so reading the profile's value proves that
    // the overlay wins. The LOCALAPPDATA entry must also move the known folder of that name.
    profile.env = {{"TOLVASKERN_TEST_VAR", "aus dem Profil"}, {"LOCALAPPDATA", "D:\\Lokal"}};
    install_machine(profile);
    EXPECT_EQ(get_env("TOLVASKERN_TEST_VAR").value_or(""), "aus dem Profil");
    EXPECT_EQ(known_folder_path(KnownFolder::LocalAppData).value_or(""), "D:\\Lokal");
    // TearDown resets only the profile, so the process variable has to be removed here; a null
    // value deletes it.
    SetEnvironmentVariableW(L"TOLVASKERN_TEST_VAR", nullptr);
}

TEST_F(Win32SystemTest, KnownFoldersComeFromTheShell)
{
    const std::pair<KnownFolder, std::string_view> cases[] = {
        {KnownFolder::Windows, "windows"},     {KnownFolder::System, "system32"},
        {KnownFolder::ProgramData, "ProgramData"}, {KnownFolder::LocalAppData, "Local"},
        {KnownFolder::RoamingAppData, "Roaming"},
    };
    for (const auto& [folder, name] : cases) {
        auto path = known_folder_path(folder);
        ASSERT_TRUE(path.has_value()) << known_folder_name(folder);
        EXPECT_TRUE(ends_with_folder(*path, name)) << *path;
        EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
    }
    auto profile = known_folder_path(KnownFolder::Profile);
    ASSERT_TRUE(profile.has_value());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. A missing folder becomes an empty string and fails it.
    EXPECT_EQ(known_folder_path(KnownFolder::Documents).value_or("").rfind(*profile, 0), 0u);

    auto temp = temp_folder();
    EXPECT_FALSE(temp.empty());
    // The folder is given without a trailing backslash, unlike the text GetTempPathW returns.
    EXPECT_NE(temp.back(), '\\');
    EXPECT_NE(GetFileAttributesW(std::wstring(temp.begin(), temp.end()).c_str()), INVALID_FILE_ATTRIBUTES) << temp;
}

TEST_F(Win32SystemTest, SystemFoldersIgnoreSystemRootAndWindir)
{
    // The starting process sets the environment: a folder of its choosing must not become the
    // folder the system's tools are started from.
    wchar_t system[MAX_PATH + 1], windows[MAX_PATH + 1];
    // The reference folders come straight from Win32 and are read before the environment is
    // changed.
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH + 1), 0u);
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH + 1), 0u);
    const std::wstring planted = L"C:\\planted-system-root";
    wchar_t saved_root[MAX_PATH + 1] = L"", saved_windir[MAX_PATH + 1] = L"";
    // A return of 0 means there is nothing to restore, and the flag later decides between writing
    // the old value back and deleting the variable.
    const bool had_root = GetEnvironmentVariableW(L"SystemRoot", saved_root, MAX_PATH + 1) > 0;
    const bool had_windir = GetEnvironmentVariableW(L"windir", saved_windir, MAX_PATH + 1) > 0;
    SetEnvironmentVariableW(L"SystemRoot", planted.c_str());
    SetEnvironmentVariableW(L"windir", planted.c_str());
    // All three results are taken while the planted values are in place, but checked only after
    // the restore, so a failing check cannot leave the process with a false SystemRoot.
    const auto system_path = known_folder_path(KnownFolder::System);
    const auto windows_path = known_folder_path(KnownFolder::Windows);
    const auto pnputil = driver_cleanup::pnputil_path();
    SetEnvironmentVariableW(L"SystemRoot", had_root ? saved_root : nullptr);
    SetEnvironmentVariableW(L"windir", had_windir ? saved_windir : nullptr);
    auto narrow = [](const wchar_t* text) { return std::string(text, text + wcslen(text)); };
    EXPECT_EQ(system_path.value_or(""), narrow(system));
    EXPECT_EQ(windows_path.value_or(""), narrow(windows));
    EXPECT_EQ(pnputil, narrow(system) + "\\pnputil.exe");
}

TEST_F(Win32SystemTest, TheTokenNamesTheUserAndItsElevation)
{
    const std::string sid = current_user_sid();
    EXPECT_TRUE(sid.starts_with("S-1-5-")) << sid;
    EXPECT_TRUE(parse_sid(sid).has_value()) << sid;

    HANDLE token = nullptr;
    // The elevation is read from the token directly, as an independent reference for
    // is_process_elevated.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size));
    CloseHandle(token);
    EXPECT_EQ(is_process_elevated(), elevation.TokenIsElevated != 0);
    EXPECT_EQ(current_token().user_sid, sid);

    MachineProfile pinned;
    // The pinned value is the opposite of the real one, so a matching answer can come only from
    // the profile. It must be computed before the profile is installed, because
    // is_process_elevated then returns the pin.
    pinned.elevated = !is_process_elevated();
    pinned.user_sid = "S-1-5-21-1-2-3-1001";
    const bool expected = *pinned.elevated;
    install_machine(pinned);
    EXPECT_EQ(is_process_elevated(), expected);
    EXPECT_EQ(current_user_sid(), "S-1-5-21-1-2-3-1001");
}

TEST_F(Win32SystemTest, ProtectedDataOpensOnlyUnaltered)
{
    const std::string plain("geheim\0 mit NUL und 😀", 26);
    auto sealed = protect_data(plain);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_EQ(sealed->find("geheim"), std::string::npos);
    EXPECT_EQ(unprotect_data(*sealed).value_or(""), plain);
    // The fallback "x" tells a failed call from an empty plaintext that was opened correctly.
    EXPECT_EQ(unprotect_data(protect_data("").value()).value_or("x"), "");

    std::string altered = *sealed;
    // One flipped bit near the end is enough: the data must be refused as a whole, not opened to
    // slightly wrong text.
    altered[altered.size() - 5] ^= 0x01;
    EXPECT_EQ(failure(unprotect_data(altered)), win32::kInvalidData);
    // Truncated and empty input report the same code as altered data, so callers have one error to
    // handle for all three.
    EXPECT_EQ(failure(unprotect_data(sealed->substr(0, 10))), win32::kInvalidData);
    EXPECT_EQ(failure(unprotect_data("")), win32::kInvalidData);

    MachineProfile faulty;
    // The fault makes protect_data return the given code, which lets a failure be tested that the
    // real call would not produce on demand.
    faulty.faults = {{"", "protect", win32::kAccessDenied}};
    install_machine(faulty);
    EXPECT_EQ(failure(protect_data("x")), win32::kAccessDenied);
}

TEST_F(Win32SystemTest, ServicesAndTheSearchCatalog)
{
    // A service that does not exist is an ordinary state here, not an error.
    EXPECT_EQ(query_service_state("tolvaskern-no-such-service"), ServiceState::NotInstalled);
    auto status = search_catalog_status("SystemIndex");
    if (testing_win32::under_wine()) {
        // Wine registers no Windows Search: the call fails as on a machine without it.
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().hresult, kRegdbClassNotRegistered);
        EXPECT_FALSE(status.error().message.empty());
        return;
    }
    // Windows Search may be absent or switched off on a real machine, so a failed query is
    // accepted and only a returned status is checked for its range.
    if (status) {
        EXPECT_LE(*status, 10u);
    }
}

TEST_F(Win32SystemTest, TheProcessKnowsItsIdAndFolder)
{
    EXPECT_EQ(current_process_id(), GetCurrentProcessId());
    auto folder = current_directory();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->substr(1, 2), ":\\") << *folder;

    MachineProfile profile;
    // The current folder is pinned through the profile's JSON document, not through a field of its
    // own as with env or elevated.
    profile.document = json{{"current_dir", "E:\\Arbeit"}};
    install_machine(profile);
    EXPECT_EQ(current_directory().value_or(""), "E:\\Arbeit");
}

TEST_F(Win32SystemTest, SystemFiguresComeFromTheSystemUnlessAProfilePinsThem)
{
    EXPECT_GE(processor_count(), 1u);
    auto memory = memory_status();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(memory->total_physical, 0u);
    EXPECT_LE(memory->available_physical, memory->total_physical);
    EXPECT_TRUE(ends_with_folder(current_exe_path().value_or(""), "tolvaskern_tests.exe"));

    MachineProfile profile;
    // The document gives no memory load, so the 75 expected below has to be derived: 1000 total
    // less 250 available leaves 750 in use, which is 75 percent.
    profile.document = json{{"system_info", {{"processors", 3}, {"total_memory", 1000}, {"available_memory", 250}}},
                            {"exe_path", "C:\\Programme\\tolvaskern.exe"}};
    install_machine(profile);
    EXPECT_EQ(processor_count(), 3u);
    memory = memory_status();
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->total_physical, 1000u);
    EXPECT_EQ(memory->available_physical, 250u);
    EXPECT_EQ(memory->memory_load, 75u);
    EXPECT_EQ(current_exe_path().value_or(""), "C:\\Programme\\tolvaskern.exe");
}

TEST_F(Win32SystemTest, WithoutAProfileFileTheMachineIsTheRealOne)
{
    EXPECT_TRUE(default_machine_profile().drives.empty());
    EXPECT_TRUE(default_machine_profile().env.empty());
    // Parsing a profile that names only some keys must leave the others empty, so that the real
    // machine keeps answering for them.
    auto parsed = parse_machine_profile(json{{"elevated", true}, {"faults", json::array()}});
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(parsed->drives.empty());
    // The field is optional, and an unset one compares unequal to true, so this also proves that
    // the key was read.
    EXPECT_EQ(parsed->elevated, true);
}

}  // namespace
}  // namespace tolvaskern::platform
