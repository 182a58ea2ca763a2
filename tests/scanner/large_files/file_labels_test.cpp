#include "scanner/large_files/big_files_engine/file_labels.h"

#include <gtest/gtest.h>

using namespace tolvaskern::scanner;

TEST(LargeFileLabels, LabelAndRiskFromThePathAlone)
{
    struct Case { const char* path; const char* label; int level; };
    const Case cases[] = {
        {"C:\\pagefile.sys", "未知来源", 5},
        {"C:\\Windows\\MEMORY.DMP", "内存转储", 4},                       // Windows folder before dumps
        {"C:\\Windows\\Temp\\setup.log", "日志文件", 1},                   // kind before folder; temp skips row 6
        {"C:\\Users\\u\\Downloads\\film.mp4", "下载文件", 2},
        {"D:\\misc\\backup.tar.gz", "压缩包", 3},
        {"D:\\$Recycle.Bin\\S-1-5-21\\$RAB12CD", "回收站", 3},             // "$r" name; "\recycle" does not match "$"
        {"C:\\Program Files\\App\\app.exe", "未知来源", 4},
        {"C:\\Program Files\\App\\data.pak", "未知来源", 3},
        {"E:\\tools\\drivers\\x.sys", "未知来源", 5},
        {"D:\\vmdk", "虚拟机磁盘", 3},                                     // no dot: the whole name is the extension
        {"D:\\notes.", "未知来源", 3},                                     // ends with a dot: no extension
        {"C:\\Windows\\SoftwareDistribution\\Download\\kb.cab", "压缩包", 1},
        {"C:\\WINDOWS\\System32\\drivers\\etc.sys", "未知来源", 5},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\big.bin", "Chrome 浏览器", 3},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\x.tmp", "系统临时文件", 1},
        {"D:\\Steam\\steamapps\\game.pak", "Steam 游戏文件", 3},
        {"D:\\Media\\song.FLAC", "音频文件", 2},
        {"D:\\Pictures\\ÄBILD.PNG", "图片文件", 3},
        {"D:/Users/u/Downloads/a.bin", "未知来源", 3},                     // forward slashes match no folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_source_label(c.path), c.label);
        EXPECT_EQ(file_risk_level(c.path), c.level);
    }
}
