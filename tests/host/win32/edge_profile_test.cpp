// The profile Edge's app window keeps its data in: the web view's data folder unelevated, and for
// an elevated run a folder of its own that only administrators and SYSTEM write.
#include "host/win32/edge_profile.h"

#include "platform/machine.h"
#include "platform/win32/under_wine.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::host {
namespace {

using testing_win32::under_wine;

std::wstring wide(const std::string& utf8)
{
    // The first call only measures. Because the length is passed instead of -1, no terminating
    // null is counted, so the string ends up holding exactly the path's units.
    std::wstring text(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), static_cast<int>(text.size()));
    return text;
}

// The machine profile is shared by the whole process, so the one found at the start is put back
// after each test; otherwise a pretended elevation would reach later tests.
class EdgeProfileOfTheRun : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::machine(); }
    void TearDown() override { platform::install_machine(*previous_); }
    void run_as(bool elevated)
    {
        // Starts from the saved profile, so elevation is the one thing that differs from the real
        // machine.
        platform::MachineProfile profile = *previous_;
        profile.elevated = elevated;
        platform::install_machine(profile);
    }
    std::shared_ptr<const platform::MachineProfile> previous_;
};

TEST_F(EdgeProfileOfTheRun, AnUnelevatedRunKeepsTheWebViewDataFolder)
{
    run_as(false);
    const auto profile = edge_profile_for_this_run(std::string("C:\\portable\\webview"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->path, "C:\\portable\\webview\\main");
    // No folder object is held here: the path lies under the data folder passed in, and dropping
    // the profile has nothing to remove.
    EXPECT_FALSE(profile->folder);
}

TEST_F(EdgeProfileOfTheRun, AnElevatedRunsIsAFolderOfItsOwnOnlyAdministratorsWriteAndGoesWithIt)
{
    run_as(true);
    // Kept in an optional so the test can end the profile's life itself, with reset(), and look at
    // the disk afterwards.
    std::optional<EdgeProfile> profile = edge_profile_for_this_run(std::string("C:\\portable\\webview"));
    ASSERT_TRUE(profile);
    ASSERT_TRUE(profile->folder);
    EXPECT_EQ(profile->path, profile->folder->path());
    EXPECT_EQ(profile->path.find("webview"), std::string::npos) << profile->path;
    const std::wstring folder = wide(profile->path);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    // dacl will point into the descriptor's memory, so the entries have to be read before the one
    // LocalFree below.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::vector<std::string> grantees;
    // A null list, which Windows takes as access for everyone, yields no grantees here and so
    // fails the final comparison.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        // Every entry starts with the same header, so the type can be read through this cast;
        // SidStart is used only once the type is known to match.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &allowed->SidStart;
        grantees.push_back(IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ? "Administrators"
                           : IsWellKnownSid(sid, WinLocalSystemSid)         ? "SYSTEM"
                                                                            : "someone else");
    }
    LocalFree(descriptor);
    // Dropped before the Wine skip, so the removal is checked there as well.
    profile.reset();
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);  // removed with the run
    if (under_wine() && std::ranges::count(grantees, std::string("someone else")) > 0)
        GTEST_SKIP() << "Wine: the folder's access list is not kept (it answers one made from the Unix mode)";
    // Protected means that the parent folder's inheritable entries are not added to this list.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    // The order of entries does not matter, but a repeated or additional one still fails.
    std::ranges::sort(grantees);
    EXPECT_EQ(grantees, (std::vector<std::string>{"Administrators", "SYSTEM"}));
}

}  // namespace
}  // namespace tolvaskern::host
