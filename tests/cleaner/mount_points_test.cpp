// No deletion crosses a mount point: a folder where another file system is mounted (here a bind
// mount, as a user gets with any FUSE mount) is left in place and named, as a junction is, under
// every deleting command and the leftover safety check. Each case runs on a tree laid out afresh,
// in a mount namespace of the test's own.
#include "../data_dir/data_dir_machine.h"
#include "commands/command_call.h"
#include "support/fixture_machine.h"
#include "support/mount_namespace.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvaskern::cleaner {
namespace {

using test_support::BindMount;
using test_support::call_command;

constexpr const char* kTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";
constexpr const char* kHolder = "C:\\Users\\tester\\AppData\\Local\\Temp\\Holder";
constexpr const char* kTempMount = "C:\\Users\\tester\\AppData\\Local\\Temp\\Holder\\m";
constexpr const char* kLetter = "C:\\Users\\tester\\Documents\\letter.docx";
constexpr const char* kVendor = "C:\\Users\\tester\\AppData\\Roaming\\Vendor";
constexpr const char* kVendorMount = "C:\\Users\\tester\\AppData\\Roaming\\Vendor\\m";
constexpr const char* kOther = "C:\\Users\\tester\\AppData\\Roaming\\Other";
constexpr const char* kOtherMount = "C:\\Users\\tester\\AppData\\Roaming\\Other\\m";
constexpr const char* kKeep = "C:\\Data\\Keep";
constexpr const char* kMine = "C:\\Data\\Keep\\mine.db";

// What a command answered: whether it called the request done (deleted, emptied, "Safe").
using Done = std::function<bool(const test_support::CommandAnswer&)>;

struct Case {
    const char* name;
    const char* command;
    json args;
    Done done;
};

bool count_says_all(const test_support::CommandAnswer& answer)
{
    return answer.ok && answer.value.at("failed_count") == 0 && answer.value.value("reboot_pending_count", 0) == 0;
}

json delete_files(const char* path) { return {{"request", {{"paths", {path}}}}}; }
json paths(const char* path) { return {{"paths", {path}}}; }

TEST(MountPoints, NoDeletingCommandEntersAMountedFolder)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    const Done leftover_folders = [](const auto& a) { return a.ok && a.value.at("deleted_count") == 1; };
    const Done permanent = [](const auto& a) { return a.ok && a.value.at("details").at(0).at("success") == true; };
    const Done safe = [](const auto& a) { return a.ok && a.value == "Safe"; };
    const std::string through_mount = std::string(kTempMount) + "\\letter.docx";
    const Case cases[] = {
        // Documents mounted at Temp\Holder\m.
        {"empty Temp", "cleanup_directory_contents", {{"path", kTemp}}, count_says_all},
        {"empty the holder", "cleanup_directory_contents", {{"path", kHolder}}, count_says_all},
        {"empty the mount", "cleanup_directory_contents", {{"path", kTempMount}}, count_says_all},
        {"delete the holder", "delete_files", delete_files(kHolder), count_says_all},
        {"delete the mount", "delete_files", delete_files(kTempMount), count_says_all},
        {"delete through the mount", "delete_files", delete_files(through_mount.c_str()), count_says_all},
        {"enhanced: the holder", "enhanced_delete_files", paths(kHolder), count_says_all},
        {"enhanced: the mount", "enhanced_delete_files", paths(kTempMount), count_says_all},
        {"enhanced: through the mount", "enhanced_delete_files", paths(through_mount.c_str()), count_says_all},
        {"deep junk: the holder", "delete_deep_junk_files", paths(kHolder), count_says_all},
        {"deep junk: the mount", "delete_deep_junk_files", paths(kTempMount), count_says_all},
        {"deep junk: through the mount", "delete_deep_junk_files", paths(through_mount.c_str()), count_says_all},
        // C:\Data, holding the whitelisted Keep, mounted at Roaming\Vendor\m.
        {"leftover folders", "delete_leftover_folders", paths(kVendor), leftover_folders},
        {"leftovers permanent", "delete_leftovers_permanent", {{"paths", {kVendor}}, {"allowExecutables", true}}, permanent},
        {"leftover safety", "check_leftover_safety", {{"path", kVendor}}, safe},
        // Documents mounted at Roaming\Other\m: nothing whitelisted behind it.
        {"leftover folders: Documents", "delete_leftover_folders", paths(kOther), leftover_folders},
        {"leftovers permanent: Documents", "delete_leftovers_permanent", {{"paths", {kOther}}, {"allowExecutables", true}}, permanent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::DataDirMachine portable{test_support::RunMode::Portable};
        auto& m = portable.machine;
        m.write_file(kLetter, "dear");
        m.write_file(std::string(kHolder) + "\\old.tmp", "old");
        m.make_folder(kTempMount);
        m.write_file(kMine, "mine");
        m.write_file(std::string(kVendor) + "\\settings.ini", "x");
        m.make_folder(kVendorMount);
        m.write_file(std::string(kOther) + "\\settings.ini", "x");
        m.make_folder(kOtherMount);
        auto added = call_command("add_leftover_whitelist_entry", {{"path", kKeep}});
        ASSERT_TRUE(added.ok) << added.value;
        {
            auto documents = BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(kTempMount));
            if (!documents) GTEST_SKIP() << documents.error();
            auto data = BindMount::make(m.host("C:\\Data"), m.host(kVendorMount));
            if (!data) GTEST_SKIP() << data.error();
            auto other = BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(kOtherMount));
            if (!other) GTEST_SKIP() << other.error();

            auto answer = call_command(c.command, c.args);
            EXPECT_FALSE(c.done(answer)) << answer.value;
            EXPECT_EQ(m.read_file(kLetter), "dear");
            EXPECT_EQ(m.read_file(kMine), "mine");
            // The mounts themselves stay, seen through.
            EXPECT_TRUE(m.exists(std::string(kTempMount) + "\\letter.docx"));
            EXPECT_TRUE(m.exists(std::string(kVendorMount) + "\\Keep\\mine.db"));
            if (std::string_view(c.command) == "check_leftover_safety") {
                EXPECT_NE(answer.value.dump().find("Keep"), std::string::npos) << answer.value;
            }
        }
    }
}

// A mount on the way that is part of the machine's layout (here the user's Temp itself mounted
// from elsewhere) is passed: what is inside it is emptied as before, a mount below it is not.
TEST(MountPoints, AMountedTempIsStillEmptied)
{
    RUN_IN_PRIVATE_MOUNT_NAMESPACE();
    test_support::DataDirMachine portable{test_support::RunMode::Portable};
    auto& m = portable.machine;
    m.write_file("C:\\Elsewhere\\old.tmp", "old");
    m.write_file("C:\\Elsewhere\\Cache\\a.tmp", "a");
    m.make_folder("C:\\Elsewhere\\m");
    m.write_file(kLetter, "dear");
    auto temp = BindMount::make(m.host("C:\\Elsewhere"), m.host(kTemp));
    if (!temp) GTEST_SKIP() << temp.error();
    auto documents = BindMount::make(m.host("C:\\Users\\tester\\Documents"), m.host(std::string(kTemp) + "\\m"));
    if (!documents) GTEST_SKIP() << documents.error();

    auto answer = call_command("cleanup_directory_contents", {{"path", kTemp}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.at("failed_count"), 1) << answer.value;  // the mount, named
    EXPECT_FALSE(m.exists("C:\\Elsewhere\\old.tmp"));
    EXPECT_FALSE(m.exists("C:\\Elsewhere\\Cache"));
    EXPECT_EQ(m.read_file(kLetter), "dear");

    auto deleted = call_command("delete_files", delete_files((std::string(kTemp) + "\\m").c_str()));
    ASSERT_TRUE(deleted.ok) << deleted.value;
    EXPECT_EQ(deleted.value.at("failed_count"), 1) << deleted.value;
    EXPECT_EQ(m.read_file(kLetter), "dear");
}

}  // namespace
}  // namespace tolvaskern::cleaner
