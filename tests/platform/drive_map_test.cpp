/*
 * Checks the translation between Windows paths and host paths, and the drive facts that go with
 * it. A test describes its drives on a FixtureMachine, installs it, and then calls the platform
 * functions, which answer from the installed machine. Where a fixture is used, expected host paths
 * start from its own host folder, since that differs between runs. The later tests set profile
 * values against what the host reports, and make the two halves of a drive's answer, volume and
 * capacity, fail one at a time.
 */
#include "platform/drive_map.h"
#include "platform/fs.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using test_support::FixtureDrive;
using test_support::FixtureMachine;

TEST(DriveMap, ResolvesEachComponentExactCaseFirstThenIgnoringCase)
{
    FixtureMachine m;
    m.drive('D').install();
    m.write_file("D:\\Some\\Path\\File.TXT", "x");
    m.write_file("D:\\Some\\path\\other.txt", "y");  // a second spelling differing only in case
    // Links in the middle of a path: one to a folder (walked through), one to a file (not).
    std::filesystem::create_directory_symlink(m.host("D:\\") + "/Some/Path", m.host("D:\\") + "/Link");
    std::filesystem::create_symlink(m.host("D:\\") + "/Some/Path/File.TXT", m.host("D:\\") + "/FileLink");

    struct Case {
        std::string_view windows;
        std::string host_suffix;
    };
    const Case cases[] = {
        {"D:\\Some\\Path\\File.TXT", "/Some/Path/File.TXT"},
        {"d:\\SOME\\path", "/Some/path"},                 // exact "path" wins over "Path"
        {"D:\\SOME\\PATH\\file.txt", "/Some/Path/File.TXT"},  // first in name order: "Path" < "path"
        {"D:/some/PATH/new/deeper.txt", "/Some/Path/new/deeper.txt"},  // missing names kept as written
        {"D:\\Some\\..\\..\\..\\Some", "/Some"},          // ".." stops at the drive root
        {"\\\\?\\D:\\some", "/Some"},
        {"D:\\", ""},
        {"D:\\Link\\File.TXT", "/Link/File.TXT"},
        {"D:\\link\\file.txt", "/Link/File.TXT"},
        {"D:\\FileLink\\x\\Y", "/FileLink/x/Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        auto host = to_host_path(c.windows);
        ASSERT_TRUE(host) << host.error();
        // The host form of a drive root has no trailing slash. That is why the suffixes bring
        // their own, and why the row for the bare root expects an empty one.
        EXPECT_EQ(*host, m.host("D:\\") + c.host_suffix);
    }
}

TEST(DriveMap, RefusesPathsWithoutAMappedDrive)
{
    FixtureMachine m;
    m.install();
    // These rows have no mapped drive root to start from: an unknown letter, no letter, a letter
    // without a root backslash, and a share. The "|" row does have a drive and fails on the name
    // instead.
    EXPECT_EQ(to_host_path("Q:\\x").error(), win32::kPathNotFound);
    EXPECT_EQ(to_host_path("relative\\x").error(), win32::kPathNotFound);
    EXPECT_EQ(to_host_path("C:relative").error(), win32::kPathNotFound);
    EXPECT_EQ(to_host_path("\\\\server\\share\\x").error(), win32::kPathNotFound);
    EXPECT_EQ(to_host_path("C:\\bad|name").error(), win32::kInvalidName);
    EXPECT_EQ(to_host_path("\\\\?\\C:\\a/b").error(), win32::kInvalidName);  // no way to name a/b on the host
}

TEST(DriveMap, HostPathsMapBackOnlyInsideARoot)
{
    FixtureMachine m;
    m.drive('D').install();
    EXPECT_EQ(to_windows_path(m.host("D:\\") + "/a/b.txt"), "D:\\a\\b.txt");
    EXPECT_EQ(to_windows_path(m.host("D:\\")), "D:\\");
    // The ".." is resolved before the result is spelled, so x leaves no trace in it.
    EXPECT_EQ(to_windows_path(m.host("C:\\") + "/x/../y"), "C:\\y");
    EXPECT_EQ(to_windows_path(m.root() + "/elsewhere"), std::nullopt);
    EXPECT_EQ(to_windows_path(m.host("D:\\") + "x"), std::nullopt);  // ".../dx" is not inside ".../d"
    EXPECT_EQ(to_windows_path("relative/path"), std::nullopt);
    // A backslash is an ordinary character in a Linux name but a separator in a Windows path, so
    // this name has no Windows form.
    EXPECT_EQ(to_windows_path(m.host("D:\\") + "/back\\slash"), std::nullopt);
}

TEST(DriveMap, DeepestRootWinsAndDefaultMachineCoversEverything)
{
    MachineProfile profile = default_machine_profile();
    DriveConfig d;
    d.letter = 'D';
    // The trailing slash must not matter: /srv/data/x still gives one separator, D:\x. The default
    // C drive covers "/", so both roots contain that path and the deeper one has to win.
    d.root = "/srv/data/";
    profile.drives.push_back(d);
    // Keeps the machine in force so it can be put back at the end; other tests in the same process
    // would otherwise run against this profile.
    auto before = machine();
    install_machine(profile);
    EXPECT_EQ(to_windows_path("/srv/data/x"), "D:\\x");
    EXPECT_EQ(to_windows_path("/srv/other"), "C:\\srv\\other");
    EXPECT_EQ(to_windows_path("/"), "C:\\");
    install_machine(*before);
}

TEST(DriveMap, DriveInfoUsesProfileValuesOverStatfs)
{
    FixtureMachine m;
    m.drive('D', FixtureDrive{}.type("removable").fs("NTFS").label("Data").cluster_size(8192));
    m.drive('E');
    m.install();
    auto d = drive_info('d');
    ASSERT_TRUE(d);
    EXPECT_EQ(d->root_path, "D:\\");
    EXPECT_EQ(d->type, DriveType::Removable);
    EXPECT_EQ(d->file_system, "NTFS");
    EXPECT_EQ(d->label, "Data");
    EXPECT_EQ(d->cluster_size, 8192u);
    EXPECT_GT(d->total_bytes, 0u);
    EXPECT_LE(d->free_bytes, d->total_bytes);

    auto e = drive_info('E');
    ASSERT_TRUE(e);
    // E was given no values, so these come from the host and only their presence can be checked.
    EXPECT_FALSE(e->file_system.empty());
    EXPECT_GT(e->cluster_size, 0u);

    EXPECT_EQ(drive_info('Z').error(), win32::kPathNotFound);
    EXPECT_EQ(drive_letters(), (std::vector<char>{'C', 'D', 'E'}));

    std::filesystem::remove_all(m.host("E:\\"));
    EXPECT_EQ(drive_info('E').error(), win32::kNotReady);
    EXPECT_EQ(list_drives().size(), 2u);  // the unreachable drive is left out
}

TEST(DriveMap, ImageBootSectorNamesTheFileSystem)
{
    FixtureMachine m;
    std::string image = m.root() + "/d.img";
    {
        std::string sector(512, '\0');
        // Fills bytes 3 to 10. The text is exactly eight characters, so the sector stays 512 bytes
        // long; the name is expected back without its four padding spaces.
        sector.replace(3, 8, "NTFS    ");
        std::FILE* f = std::fopen(image.c_str(), "wb");
        std::fwrite(sector.data(), 1, sector.size(), f);
        std::fclose(f);
    }
    m.drive('D', FixtureDrive{}.image(image)).install();
    EXPECT_EQ(drive_info('D')->file_system, "NTFS");
}

TEST(DriveMap, ProfileCapacityOverridesStatfsAndFailsApart)
{
    FixtureMachine m;
    m.drive('D', FixtureDrive{}.capacity(1000, 600));
    // E fails its volume query yet still has a capacity, and F below is the reverse. Neither error
    // may hide the half that works.
    m.drive('E', FixtureDrive{}.capacity(1000, 600).available_bytes(100).volume_error(21));
    m.drive('F', FixtureDrive{}.fs("NTFS").space_error(5));
    m.install();

    auto d = disk_space("D:\\");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->total_bytes, 1000u);
    EXPECT_EQ(d->total_free_bytes, 600u);
    EXPECT_EQ(d->free_bytes, 600u);  // without its own figure the caller may use all free bytes
    auto e = disk_space("E:\\");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->free_bytes, 100u);
    EXPECT_EQ(e->total_free_bytes, 600u);
    EXPECT_EQ(drive_info('E').error(), 21u);

    EXPECT_EQ(disk_space("F:\\").error(), 5u);
    auto f = drive_info('F');
    ASSERT_TRUE(f);
    EXPECT_EQ(f->file_system, "NTFS");
    EXPECT_EQ(f->capacity_error, 5u);
    EXPECT_EQ(f->total_bytes, 0u);
}
