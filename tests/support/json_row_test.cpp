// The answers of the scans whose records are written from one list of members, pinned to the
// byte: the tree form and the text form each against the wire text clients already read.
#include "scanner/ai_tools/core.h"
#include "scanner/junk/deep_junk_records.h"
#include "scanner/junk/junk_records.h"
#include "scanner/social/social_records.h"
#include "support/answer_value.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tolvaskern;
using namespace tolvaskern::scanner;

namespace {

// Builds the category that both the quick and the deep answer embed, so the same awkward records
// go through both. Display name, description and the remaining fixed members come from
// category_display_info; files and counters are set here by hand.
JunkCategory recycled_category()
{
    auto category = category_display_info(CleanupCategory::RecycleBin);
    // Values are given by position: path, name, size, original path, modified time, directory
    // flag, category. The quote and backslashes need escaping, and the time is negative to show
    // that the sign is kept.
    category.files.push_back({"C:\\$Recycle.Bin\\$R1\"x", "$R1\"x", 7, std::string("D:\\旧\\a.txt"), -1, true,
                              CleanupCategory::RecycleBin});
    // The opposite choices: no original path, which is written as null, size 0, and a lone 0xFF
    // byte that is not UTF-8 and comes out as the replacement character. Its category differs from
    // the enclosing one, so the expected text shows that a file's own category is written.
    category.files.push_back({"\\\\?\\C:\\t\\b\xff", "b\xff", 0, std::nullopt, 1700000000, false,
                              CleanupCategory::WindowsTemp});
    category.total_size = 7;
    category.file_count = 2;
    category.has_more = true;
    return category;
}

}  // namespace

TEST(JsonRow, JunkAnswersKeepTheirWireText)
{
    JunkScanResult result;
    result.categories = {recycled_category()};
    result.total_size = 7;
    result.total_file_count = 2;
    result.scan_duration_ms = 3;
    result.scan_timestamp = 1700000001;
    // One refused folder can carry several variable names; they become an array next to the path
    // and the reason.
    result.refused_temp_folders = {{{"TEMP", "TMP"}, "C:\\", "drive_root"}};
    const std::string expected =
        R"json({"categories":[{"category":"RecycleBin","display_name":"回收站","description":"已删除但未彻底清除的文件",)json"
        R"json("risk_level":3,"system_managed":false,"files":[{"path":"C:\\$Recycle.Bin\\$R1\"x","name":"$R1\"x",)json"
        R"json("size":7,"original_path":"D:\\旧\\a.txt","modified_time":-1,"is_dir":true,"category":"RecycleBin"},)json"
        R"json({"path":"\\\\?\\C:\\t\\b�","name":"b�","size":0,"original_path":null,"modified_time":1700000000,)json"
        R"json("is_dir":false,"category":"WindowsTemp"}],"total_size":7,"file_count":2,"has_more":true}],)json"
        R"json("total_size":7,"total_file_count":2,"scan_duration_ms":3,"scan_timestamp":1700000001,)json"
        R"json("refused_temp_folders":[{"variables":["TEMP","TMP"],"path":"C:\\","reason":"drive_root"}]})json";
    // Both forms are held against the same constant, not just against each other, so a change made
    // to both alike still fails.
    EXPECT_EQ(dump_compact(to_json(result)), expected);
    EXPECT_EQ(to_answer(result).compact(), expected);

    // File count, duration and timestamp are left unset, and the expected text has them as 0:
    // unset numbers are written, not dropped.
    DeepJunkScanResult deep;
    deep.scan_id = "s1";
    deep.categories = {recycled_category()};
    deep.total_size = 7;
    // The small numbers differ from one another, so two swapped members would show: 2 and 3 are
    // the matched count and size, 4 the read stage, 6 the total, then 7 fragments, 8 for I/O and 9
    // for parsing.
    deep.drives.push_back({"C:", "NTFS", "mft", 2, 3, std::nullopt, {{"read", 4}}, 6, 7, 8, 9});
    // Covers the other side of the optional members: a warning with text where the first drive has
    // null, and an empty stage list that must appear as [].
    deep.drives.push_back({"D:", "非 NTFS", "walkdir", 0, 0, std::string("为何"), {}, 1, 0, 0, 0});
    deep.outer_stages = {{"discover", 1}};
    deep.emit_wait_ms = 11;
    const std::string deep_expected =
        R"json({"scan_mode":"deep","scan_id":"s1","categories":[{"category":"RecycleBin","display_name":"回收站",)json"
        R"json("description":"已删除但未彻底清除的文件","risk_level":3,"system_managed":false,"files":[{"path":"C:\\$Recycle.Bin\\$R1\"x",)json"
        R"json("name":"$R1\"x","size":7,"original_path":"D:\\旧\\a.txt","modified_time":-1,"is_dir":true,"category":"RecycleBin"},)json"
        R"json({"path":"\\\\?\\C:\\t\\b�","name":"b�","size":0,"original_path":null,"modified_time":1700000000,)json"
        R"json("is_dir":false,"category":"WindowsTemp"}],"total_size":7,"file_count":2,"has_more":true}],)json"
        R"json("total_size":7,"total_file_count":0,"scan_duration_ms":0,"scan_timestamp":0,"drives":[{"drive_letter":"C:",)json"
        R"json("file_system":"NTFS","backend":"mft","matched_file_count":2,"matched_size":3,"warning":null,)json"
        R"json("stage_durations":[{"stage":"read","duration_ms":4}],"total_duration_ms":6,"mft_fragments":7,)json"
        R"json("mft_io_ms":8,"mft_parse_ms":9},{"drive_letter":"D:","file_system":"非 NTFS","backend":"walkdir",)json"
        R"json("matched_file_count":0,"matched_size":0,"warning":"为何","stage_durations":[],"total_duration_ms":1,)json"
        R"json("mft_fragments":0,"mft_io_ms":0,"mft_parse_ms":0}],"outer_stages":[{"stage":"discover","duration_ms":1}],)json"
        R"json("emit_wait_ms":11})json";
    EXPECT_EQ(dump_compact(to_json(deep)), deep_expected);
    EXPECT_EQ(to_answer(deep).compact(), deep_expected);

    // The progress record is checked in its tree form alone; 5, 2 and 9 land in processed,
    // matched_count and elapsed_ms.
    EXPECT_EQ(dump_compact(to_json(DeepJunkProgress{"scan", "C:", "扫描中", 5, 2, 9})), 
        R"json({"stage":"scan","drive_letter":"C:","message":"扫描中","processed":5,"matched_count":2,"elapsed_ms":9})json");
}

TEST(JsonRow, ChatAppAnswerKeepsItsWireText)
{
    using namespace tolvaskern::scanner::social;
    SocialScanResult result;
    // Starts with an empty summary for each category, in the order of kSocialCategories. The
    // indexes 0 and 1 used below depend on that order: the expected text has chat databases first
    // and images second.
    for (auto category : kSocialCategories) result.categories.push_back(empty_summary(category));
    // A category has two spellings on the wire: the summary's id is "chatdatabase", while the
    // file's own member says "chat_database". Both are pinned here.
    result.categories[0].files.push_back({"C:\\w\\Msg\\a.db", 5, "微信", SocialCategory::ChatDatabase,
                                          SocialRiskLevel::Critical, false});
    result.categories[0].file_count = 1;
    result.categories[0].total_size = 5;
    // This summary's counters stay untouched, and the expected text shows file_count 0 and
    // deletable_count 0 beside one deletable file. The conversion copies the counters and does not
    // work them out from the list.
    result.categories[1].files.push_back({"C:\\w\\x\"y.jpg", 0, "QQ", SocialCategory::ImageVideo,
                                          SocialRiskLevel::Low, true});
    result.total_files = 2;
    result.total_size = 5;
    result.deletable_files = 1;
    result.detected_apps = {"微信", "QQ"};
    result.phase_durations = {{"detect", 1}, {"categorize", 2}, {"total", 3}};
    // After path and app name come the duration, the file count and the directory count: 7, 2 and
    // 4.
    result.slow_paths = {{"C:\\w", "微信", 7, 2, 4}};
    const std::string expected =
        R"json({"categories":[{"id":"chatdatabase","name":"聊天记录","description":"聊天记录数据库文件，删除后无法恢复","file_count":1,)json"
        R"json("total_size":5,"deletable_count":0,"deletable_size":0,"files":[{"path":"C:\\w\\Msg\\a.db",)json"
        R"json("size":5,"app_name":"微信","category":"chat_database","risk_level":"critical","deletable":false}]},)json"
        R"json({"id":"imagevideo","name":"图片视频","description":"聊天中收发的图片和视频文件","file_count":0,"total_size":0,)json"
        R"json("deletable_count":0,"deletable_size":0,"files":[{"path":"C:\\w\\x\"y.jpg","size":0,"app_name":"QQ",)json"
        R"json("category":"image_video","risk_level":"low","deletable":true}]},{"id":"filetransfer","name":"传输文件",)json"
        R"json("description":"通过聊天传输的各类文件","file_count":0,"total_size":0,"deletable_count":0,"deletable_size":0,)json"
        R"json("files":[]},{"id":"tempcache","name":"临时缓存","description":"应用运行产生的临时缓存","file_count":0,"total_size":0,)json"
        R"json("deletable_count":0,"deletable_size":0,"files":[]},{"id":"momentscache","name":"动态缓存","description":"朋友圈、空间动态等缓存数据",)json"
        R"json("file_count":0,"total_size":0,"deletable_count":0,"deletable_size":0,"files":[]}],"total_files":2,)json"
        R"json("total_size":5,"deletable_files":1,"deletable_size":0,"detected_apps":["微信","QQ"],"phase_durations":[{"stage":"detect",)json"
        R"json("duration_ms":1},{"stage":"categorize","duration_ms":2},{"stage":"total","duration_ms":3}],)json"
        R"json("slow_paths":[{"path":"C:\\w","app_name":"微信","duration_ms":7,"file_count":2,"directory_count":4}]})json";
    EXPECT_EQ(dump_compact(to_json(result)), expected);
    // The text form takes shared ownership of a constant result here, so the test hands it a copy
    // made on the heap.
    EXPECT_EQ(to_answer(std::make_shared<const SocialScanResult>(result)).compact(), expected);
}

TEST(JsonRow, AiToolCacheAnswersKeepTheirWireText)
{
    using namespace tolvaskern::scanner::ai_tools;
    AiToolCacheScan scan;
    // Size and count are given for the group and again for its single entry, and the scan totals
    // are set separately. The member names of this answer are in camel case, such as toolId,
    // unlike the snake case of the junk and chat answers.
    scan.groups.push_back({"codex", "Codex", 9, 3, {{"Cache", "C:\\u\\.codex\\Cache", 9, 3}}});
    scan.total_size = 9;
    scan.total_files = 3;
    EXPECT_EQ(dump_compact(to_json(scan)), 
        R"json({"groups":[{"toolId":"codex","toolName":"Codex","totalSize":9,"fileCount":3,"entries":[{"name":"Cache",)json"
        R"json("path":"C:\\u\\.codex\\Cache","size":9,"fileCount":3}]}],"totalSize":9,"totalFiles":3})json");
    // A partly failed deletion: the number deleted stands beside a list that gives each refused
    // path with its reason.
    EXPECT_EQ(dump_compact(to_json(AiToolCacheDeleteResult{1, {{"C:\\x", "不在可清理范围内"}}})), 
        R"json({"deleted":1,"failed":[{"path":"C:\\x","reason":"不在可清理范围内"}]})json");
    // The second path holds a backslash directly before a quote. Each is escaped on its own,
    // giving \\\" in the text. The trailing true is the truncated flag.
    const AiCacheFileList listed{{{"C:\\u\\a", 4}, {"C:\\u\\b\\\"c\"", 0}}, true};
    const std::string listed_text =
        R"json({"files":[{"path":"C:\\u\\a","size":4},{"path":"C:\\u\\b\\\"c\"","size":0}],"truncated":true})json";
    EXPECT_EQ(dump_compact(to_json(listed)), listed_text);
    EXPECT_EQ(to_answer(listed).compact(), listed_text);
}
