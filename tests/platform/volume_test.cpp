/*
 * Checks raw volume reads and file system names on simulated drives backed by an image or a
 * folder. The tests write an image with known bytes, attach it to a drive letter, choose the
 * elevation and install the machine, then open the volume by its device path. Expected bytes
 * follow from the offset alone, and refusals are compared by Win32 error code.
 */
#include "platform/volume.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

using namespace tolvaskern::platform;
using tolvaskern::test_support::FixtureDrive;
using tolvaskern::test_support::FixtureMachine;

namespace {

//! An image of `size` bytes where byte i is i % 251, with an optional OEM name at offset 3.
std::string make_image(const FixtureMachine& m, std::size_t size, std::string_view oem_name)
{
    std::string bytes(size, '\0');
    // The period of 251 does not divide the sector size, so a read from a neighbouring sector
    // shows up: byte 512 is 512 % 251 = 10, not 0.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    bytes.replace(3, oem_name.size(), oem_name);
    // The size is part of the file name, so two images within one machine need different sizes or
    // the second overwrites the first.
    const std::string path = m.root() + "/volume" + std::to_string(size) + ".img";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

TEST(Volume, PositionalReadsFillTheBufferOrStopAtTheEnd)
{
    SKIP_ON_WINDOWS("drives backed by a volume image are the simulation's; the Win32 volume reads have their "
                    "own tests on the image-backed V: (win32/fs_test)");
    FixtureMachine m;
    const auto image = make_image(m, 300100, "NTFS    ");
    m.drive('D', FixtureDrive{}.image(image)).elevated(true).install();
    auto volume = Volume::open("\\\\.\\d:");
    ASSERT_TRUE(volume.has_value()) << volume.error();

    std::vector<std::byte> buffer(200192);
    // The read ends at 1024 + 200192 = 201216, well inside the 300100 bytes, so the whole buffer
    // must be filled. Its first byte is 1024 % 251 = 20.
    EXPECT_EQ(volume->read_at(1024, buffer).value(), buffer.size());
    EXPECT_EQ(static_cast<unsigned>(buffer[0]), 1024u % 251);
    EXPECT_EQ(static_cast<unsigned>(buffer.back()), (1024u + 200191u) % 251);

    std::array<std::byte, 1024> sectors{};
    // 300100 - 299520 = 580, a count that is itself no whole number of sectors. Offsets past the
    // end give 0 bytes and no error, even beyond 32 bits.
    EXPECT_EQ(volume->read_at(299520, sectors).value(), 580u);  // only what is left
    EXPECT_EQ(volume->read_at(300544, sectors).value(), 0u);
    EXPECT_EQ(volume->read_at(1ull << 40, sectors).value(), 0u);
    // Not whole sectors: refused as a real volume handle refuses them.
    EXPECT_EQ(volume->read_at(1000, sectors).error(), 87u);
    EXPECT_EQ(volume->read_at(0, std::span(sectors).first(100)).error(), 87u);
}

TEST(Volume, OpenNeedsElevationAndAVolumePath)
{
    FixtureMachine m;
    if (tolvaskern::test_support::windows_fixture()) {
        // Elevation and images are the simulation's; what a volume path is holds everywhere.
        m.install();
        EXPECT_EQ(Volume::open("\\\\.\\Q:").error(), 2u);
        EXPECT_EQ(Volume::open("D:\\").error(), 123u);
        EXPECT_EQ(Volume::open("\\\\.\\D:\\x").error(), 123u);
        return;
    }
    const auto image = make_image(m, 4096, "");
    m.drive('D', FixtureDrive{}.image(image)).elevated(false).install();
    EXPECT_EQ(Volume::open("\\\\.\\D:").error(), 5u);

    m.elevated(true).install();
    EXPECT_EQ(Volume::open("\\\\.\\Q:").error(), 2u);
    EXPECT_EQ(Volume::open("D:\\").error(), 123u);
    EXPECT_EQ(Volume::open("\\\\.\\D:\\x").error(), 123u);
    EXPECT_TRUE(Volume::open("\\\\?\\D:").has_value());

    // The fault hits reads alone, so opening still succeeds and code 23 appears at read_at.
    m.fault("\\\\.\\D:", "read", 23).install();
    auto volume = Volume::open("\\\\.\\D:");
    ASSERT_TRUE(volume.has_value());
    std::array<std::byte, 512> buffer{};
    EXPECT_EQ(volume->read_at(0, buffer).error(), 23u);
}

TEST(Volume, AFolderBackedDriveOpensForAnElevatedCallerWithoutAnNtfsBootSector)
{
    SKIP_ON_WINDOWS("folder-backed drives are the simulation's");
    FixtureMachine m;
    m.drive('D', FixtureDrive{}.fs("NTFS")).elevated(false).install();
    EXPECT_EQ(Volume::open("\\\\.\\D:").error(), 5u);

    m.elevated(true).install();
    auto volume = Volume::open("\\\\.\\D:");
    ASSERT_TRUE(volume.has_value()) << volume.error();
    std::array<char, 512> boot{};
    ASSERT_EQ(volume->read_at(0, std::as_writable_bytes(std::span(boot))).value(), boot.size());
    // The OEM name occupies 8 bytes from offset 3 of a boot sector.
    EXPECT_NE(std::string_view(boot.data() + 3, 8), "NTFS    ");
}

TEST(Volume, FileSystemNameFromBootSectorThenProfileThenHost)
{
    SKIP_ON_WINDOWS("drives backed by a volume image are the simulation's; the Win32 volume reads have their "
                    "own tests on the image-backed V: (win32/fs_test)");
    FixtureMachine m;
    // The profile says FAT32 but the image says NTFS, so D shows that the boot sector wins. E has
    // an OEM name that does not say NTFS and falls back to the profile, and F has neither.
    m.drive('D', FixtureDrive{}.image(make_image(m, 4096, "NTFS    ")).fs("FAT32"))
        .drive('E', FixtureDrive{}.image(make_image(m, 8192, "MSDOS5.0")).fs("FAT32"))
        .drive('F')
        .elevated(false)  // the name needs no elevation
        .install();
    EXPECT_EQ(volume_file_system('D').value(), "NTFS");
    EXPECT_EQ(volume_file_system('e').value(), "FAT32");
    auto host = volume_file_system('F');
    ASSERT_TRUE(host.has_value());
    EXPECT_FALSE(host->empty());
    EXPECT_FALSE(volume_file_system('Z').has_value());
}
