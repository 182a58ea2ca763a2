#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "data_dir/wallpaper.h"
#include "host/asset_protocol.h"
#include "host/services.h"
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

const std::string kData = std::string(kInstalledRoot) + "\\data";

// The asset protocol reaches files through the platform, as the host wires it at start-up.
class WallpaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::asset_scope().clear();
        host::install_host_services();
        ASSERT_EQ(data_dir::get_data_dir(), kData);
    }
    void TearDown() override
    {
        host::set_file_access({});
        host::asset_scope().clear();
    }
    void write_sized(const std::string& path, std::uintmax_t size)
    {
        machine().write_file(path, "");
        std::filesystem::resize_file(machine().host(path), size);
    }
    FixtureMachine& machine() { return d.machine; }
    DataDirMachine d{RunMode::Installed};
};

}  // namespace

TEST_F(WallpaperTest, InstallsUnderALowerCaseNameAndReplacesOtherFormats)
{
    machine().write_file("D:\\Pictures\\PHOTO.PNG", "png");
    machine().write_file("D:\\Pictures\\next.jpeg", "jpeg");
    auto installed = data_dir::install_wallpaper("D:\\Pictures\\PHOTO.PNG");
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, kData + "\\wallpaper.png");
    EXPECT_EQ(data_dir::get_wallpaper_path(), kData + "\\wallpaper.png");
    // The scope holds the final path, names as stored (Wine's "C:\\users", say).
    EXPECT_TRUE(host::asset_scope().is_allowed(platform::final_path(kData + "\\wallpaper.png").value()));

    ASSERT_TRUE(data_dir::install_wallpaper("D:\\Pictures\\next.jpeg"));
    EXPECT_FALSE(machine().exists(kData + "\\wallpaper.png"));
    EXPECT_EQ(machine().read_file(kData + "\\wallpaper.jpeg"), "jpeg");

    ASSERT_TRUE(data_dir::clear_wallpaper());
    EXPECT_EQ(data_dir::get_wallpaper_path(), "");
    EXPECT_TRUE(data_dir::clear_wallpaper());
}

TEST_F(WallpaperTest, RefusesMissingFoldersOtherFormatsAndOversizedPictures)
{
    machine().make_folder("D:\\Pictures\\album.png");
    machine().write_file("D:\\Pictures\\scan.tiff", "tiff");
    machine().write_file("D:\\Pictures\\noext", "x");
    write_sized("D:\\Pictures\\exact.gif", 20971520);
    write_sized("D:\\Pictures\\over.gif", 20971521);
    struct Case { std::string source, error; };
    const Case cases[] = {
        {"D:\\Pictures\\missing.png", "选中的文件不存在"},
        {"D:\\Pictures\\album.png", "选中的文件不存在"},
        {"D:\\Pictures\\scan.tiff", "不支持的图片格式：tiff"},
        {"D:\\Pictures\\noext", "不支持的图片格式："},
        {"D:\\Pictures\\over.gif", "图片不能超过 20MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto refused = data_dir::install_wallpaper(c.source);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
    }
    EXPECT_TRUE(data_dir::install_wallpaper("D:\\Pictures\\exact.gif"));
}

TEST_F(WallpaperTest, FolderNamedLikeAWallpaperIsLeftAlone)
{
    machine().make_folder(kData + "\\wallpaper.png");
    EXPECT_EQ(data_dir::get_wallpaper_path(), "");
    EXPECT_TRUE(data_dir::clear_wallpaper());
    EXPECT_TRUE(machine().exists(kData + "\\wallpaper.png"));
}

TEST_F(WallpaperTest, ReinstallingTheCurrentWallpaperKeepsIt)
{
    machine().write_file("D:\\Pictures\\photo.png", "the picture");
    ASSERT_TRUE(data_dir::install_wallpaper("D:\\Pictures\\photo.png"));
    auto again = data_dir::install_wallpaper(kData + "\\wallpaper.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(machine().read_file(kData + "\\wallpaper.png"), "the picture");
}

TEST_F(WallpaperTest, FailedCopyKeepsThePreviousWallpaper)
{
    machine().write_file("D:\\Pictures\\old.png", "old");
    machine().write_file("D:\\Pictures\\broken.jpg", "new");
    ASSERT_TRUE(data_dir::install_wallpaper("D:\\Pictures\\old.png"));
    // The simulated machine refuses the copy; a real one cannot open a file another program
    // holds without sharing.
    std::optional<FixtureMachine::FileLock> held;
    if (windows_fixture()) {
        held.emplace(machine().lock_file("D:\\Pictures\\broken.jpg"));
    } else {
        machine().fault("D:\\Pictures\\broken.jpg", "copy", 5);
        machine().fault("D:\\Pictures\\broken.jpg", "read", 5);
        machine().install();
    }
    auto failed = data_dir::install_wallpaper("D:\\Pictures\\broken.jpg");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("保存壁纸失败："));
    EXPECT_EQ(machine().read_file(kData + "\\wallpaper.png"), "old");
    EXPECT_EQ(data_dir::get_wallpaper_path(), kData + "\\wallpaper.png");
}

// A data directory that cannot be read is no proof that no wallpaper is there.
TEST_F(WallpaperTest, ClearingFailsWhenTheDataDirectoryCannotBeListed)
{
    SKIP_ON_WINDOWS("faults are injected by the simulated machine");
    machine().write_file("D:\\Pictures\\photo.png", "the picture");
    ASSERT_TRUE(data_dir::install_wallpaper("D:\\Pictures\\photo.png"));
    machine().fault(kData, "list", 5);
    machine().install();
    auto cleared = data_dir::clear_wallpaper();
    ASSERT_FALSE(cleared);
    EXPECT_TRUE(cleared.error().starts_with("删除壁纸失败：")) << cleared.error();
}
