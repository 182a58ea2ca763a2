// The hotspot labels and predicates, as tables of paths worked out by hand.
#include "scanner/hotspot/hotspot_classify.h"

#include <gtest/gtest.h>

using namespace tolvaskern::scanner;

TEST(HotspotClassify, LabelsEachFolder)
{
    struct Case {
        std::string_view path;
        // An input, passed as the fourth argument. The first two rows share a path and differ only
        // here: the flag takes away safe and leaves cache alone.
        bool never_safe;
        bool cache, program, is_protected, safe;
        std::string_view parent_type;
    };
    // In these rows safe is true exactly where cache is true and never_safe, program and
    // is_protected are all false. Protection reaches down from C:\Windows to C:\Windows\Temp, but
    // D:\Games\Windows, where the name stands deeper in the path, is protected itself while its
    // cache subfolder is not.
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Temp", false, true, false, false, true, "Local"},
        {"C:\\Users\\u\\AppData\\Local\\Temp", true, true, false, false, false, "Local"},
        {"C:\\Users\\u\\AppData\\Local", false, false, false, false, false, "Users"},  // no closing separator
        {"C:\\Users\\u\\AppData\\LocalLow\\x", false, false, false, false, false, "LocalLow"},
        {"C:\\Users\\u\\AppData\\Roaming\\App\\Catalog", false, true, false, false, true, "Roaming"},  // "log"
        {"C:\\Users\\u\\AppData\\Local\\Temp\\sub", false, true, false, false, true, "Local"},  // "\temp\"
        {"C:\\Program Files\\App\\Cache", false, true, true, true, false, "Program Files"},
        {"C:\\Program Files (x86)\\App\\logs", false, true, true, true, false, "Program Files (x86)"},
        {"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\cache", false, true, true,
         false, false, "Roaming"},
        {"D:\\Games\\Windows", false, false, false, true, false, "System"},
        {"D:\\Games\\Windows\\cache", false, true, false, false, true, "Windows"},
        {"C:\\Windows\\Temp", false, true, false, true, false, "Windows"},
        {"C:\\", false, false, false, false, false, "System"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The four numbers all differ, so a node that swapped size 10, count 2, time 3 or depth 4
        // fails one of the checks below.
        const auto node = classify_hotspot_node(c.path, DirStats{10, 2, 3}, 4, c.never_safe);
        EXPECT_EQ(node.is_cache, c.cache);
        EXPECT_EQ(node.is_program, c.program);
        EXPECT_EQ(node.is_protected, c.is_protected);
        EXPECT_EQ(node.is_safe_to_clean, c.safe);
        EXPECT_EQ(node.parent_type, c.parent_type);
        EXPECT_EQ(node.total_size, 10u);
        EXPECT_EQ(node.file_count, 2u);
        EXPECT_EQ(node.last_modified, 3);
        EXPECT_EQ(node.depth, 4);
        EXPECT_TRUE(node.children.empty());
    }
}

TEST(HotspotClassify, UserFoldersAndBackupsAreCachesButNeverSafeToClean)
{
    // "download(s)" and "backup" are cache words, yet emptying these loses the user's data.
    const std::string_view paths[] = {
        "C:\\Users\\u\\Downloads",
        "D:\\Users\\u\\downloads",
        "C:\\Users\\u\\AppData\\Roaming\\Apple Computer\\MobileSync\\Backup",
        "C:\\Users\\u\\AppData\\Local\\App\\OldBackups",
        "C:\\Users\\u\\Documents\\logs\\..\\Documents",
    };
    for (auto path : paths) {
        SCOPED_TRACE(path);
        const auto node = classify_hotspot_node(path, {}, 1, false);
        EXPECT_FALSE(node.is_safe_to_clean);
    }
    // Downloads keeps its cache label, so the refusal above has to come from a separate rule and
    // not from the path failing to count as a cache.
    EXPECT_TRUE(classify_hotspot_node("C:\\Users\\u\\Downloads", {}, 1, false).is_cache);
    // Plain names of those folders without a cache word stay what they were.
    EXPECT_FALSE(classify_hotspot_node("C:\\Users\\u\\Pictures", {}, 1, false).is_cache);
    // A cache folder beside them is still offered.
    EXPECT_TRUE(classify_hotspot_node("C:\\Users\\u\\AppData\\Local\\App\\Cache", {}, 1, false).is_safe_to_clean);
}

// Each path is put to five independent predicates: WinSxS is protected, huge and ignorable,
// DriverStore huge and ignorable, Installer only huge. Letter case does not matter, as
// SOFTWAREDISTRIBUTION shows.
TEST(HotspotClassify, Predicates)
{
    struct Case {
        std::string_view path;
        bool is_protected, meaningless, huge, ignorable, hidden;
    };
    // Deeper in a path, a protected name covers only the folder that bears it:
    // SoftwareDistribution is protected and its Download child is not.
    const Case cases[] = {
        {"C:\\Windows\\", true, false, false, false, false},  // first component
        {"D:\\x\\SOFTWAREDISTRIBUTION", true, false, false, false, false},
        {"D:\\x\\SoftwareDistribution\\Download", false, false, false, false, false},
        {"D:\\$Recycle.Bin", true, true, false, false, true},
        {"D:\\$stuff", false, true, false, false, true},
        {"D:\\src\\.git", false, false, false, false, true},
        {"D:\\src\\.", false, false, false, false, false},
        {"D:\\x\\WinSxS", true, false, true, true, false},
        {"D:\\x\\DriverStore", false, false, true, true, false},
        {"D:\\x\\System32", true, false, false, true, false},
        {"D:\\x\\Installer", false, false, true, false, false},
        {"D:\\backup\\Config.Msi", false, true, false, false, false},
        {"D:\\System Volume Information", true, true, false, false, true},
        {"C:\\", false, false, false, false, false},
        {"D:\\data\\photos", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_system_protected_path(c.path), c.is_protected);
        EXPECT_EQ(is_meaningless_system_dir(c.path), c.meaningless);
        EXPECT_EQ(is_huge_system_dir(c.path), c.huge);
        EXPECT_EQ(is_ignorable_system_dir(c.path), c.ignorable);
        EXPECT_EQ(is_hidden_or_system_name(c.path), c.hidden);
    }
}

TEST(HotspotClassify, CleanupRefusals)
{
    struct Case {
        std::string_view path;
        std::optional<std::string> reason;
    };
    // A ".." at the drive root stays there: D:\data\.\..\..\Program Files\App\cache climbs to D:\,
    // remains at D:\, and ends as D:\Program Files\App\cache, which is protected. An empty reason
    // means that the path may be cleaned.
    const Case cases[] = {
        {"C:\\", "不能清理磁盘根目录"},
        {"C:\\Windows\\Temp", "位于系统保护路径下"},
        {"D:\\data\\Installer", "属于系统巨型目录"},
        {"D:\\backup\\Config.Msi", "属于无意义的系统目录"},
        {"D:\\data\\photos", std::nullopt},
        // Resolved before the test: these reach protected places through "..".
        {"C:\\Users\\..\\Windows\\System32\\drivers", "位于系统保护路径下"},
        {"D:\\data\\..", "不能清理磁盘根目录"},
        {"D:\\data\\.\\..\\..\\Program Files\\App\\cache", "位于系统保护路径下"},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cleanup_refusal_reason(c.path), c.reason);
    }
}

TEST(HotspotClassify, AppDataPredicates)
{
    HotspotScanOptions options;
    // The size limit is inclusive: 100 bytes pass and 99 do not. A max_depth of 2 still admits a
    // folder three levels below AppData, and the fourth level is refused.
    options.size_threshold = 100;
    options.max_depth = 2;
    const std::string_view appdata = "C:\\Users\\u\\AppData";
    EXPECT_TRUE(is_appdata_candidate("C:\\Users\\u\\AppData\\Local\\App", {100, 1, 0}, appdata, options));
    EXPECT_FALSE(is_appdata_candidate("C:\\Users\\u\\AppData\\Local\\App", {99, 1, 0}, appdata, options));
    EXPECT_FALSE(is_appdata_candidate("C:\\Users\\u\\AppData\\Local\\Microsoft\\Windows\\INetCache", {500, 1, 0},
                                      appdata, options));
    EXPECT_TRUE(is_appdata_candidate("C:\\Users\\u\\AppData\\a\\b\\c", {500, 1, 0}, appdata, options));  // depth 3
    EXPECT_FALSE(is_appdata_candidate("C:\\Users\\u\\AppData\\a\\b\\c\\d", {500, 1, 0}, appdata, options));
    // A candidate must lie strictly below AppData, so AppData itself and a path on another drive
    // are refused whatever their size.
    EXPECT_FALSE(is_appdata_candidate("C:\\Users\\u\\AppData", {500, 1, 0}, appdata, options));
    EXPECT_FALSE(is_appdata_candidate("D:\\elsewhere", {500, 1, 0}, appdata, options));

    // The item's depth is 2, and a child must match both that depth and its direct parent. The
    // parent may be written in another case, with forward slashes or with a closing separator; a
    // wrong depth or the grandparent fails.
    const AppDataItem item{"C:\\Users\\u\\AppData\\Local\\App", {}, 2};
    EXPECT_TRUE(is_appdata_child_of(item, 2, "c:/users/u/appdata/local/"));
    EXPECT_FALSE(is_appdata_child_of(item, 3, "C:\\Users\\u\\AppData\\Local"));
    EXPECT_FALSE(is_appdata_child_of(item, 2, "C:\\Users\\u\\AppData"));
}
