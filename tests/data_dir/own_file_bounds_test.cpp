// The stores the program reads whole, each read with a bound near the largest file it writes of
// that kind. A file one byte over (sparse: no disk spent) is refused from the opened file's size,
// named, and the answer comes without it.
#include "ai/session.h"
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "disk_growth/snapshot.h"
#include "scanner/shell_icons/shell_icons_backup.h"
#include "support/log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

std::string joined(const std::vector<ai::AiSessionMessage>& messages)
{
    std::string out;
    for (const auto& message : messages) out += message.content + ";";
    return out;
}

}  // namespace

TEST(OwnFileBounds, AFileOneByteOverItsKindsBoundIsRefusedUnreadAndNamed)
{
    DataDirMachine d{RunMode::Installed};
    const std::string data = data_dir::get_data_dir();
    const std::string day = data + "\\ai\\sessions\\junk-clean\\2024-05-02.jsonl";
    const std::string description = data + "\\reg_backups\\shell_icons\\shell_icon_my_computer_HKCU_default_X.json";
    const std::string shard = data + "\\disk_growth_snapshots\\disk_growth_20250101_000000000000000.files\\216.jsonl";
    d.machine.write_file(data + "\\ai\\sessions\\junk-clean\\2024-05-01.jsonl",
                         R"({"role":"user","content":"kept","images":[],"at":1})" "\n");

    struct Case {
        const char* kind;
        std::string path;  //!< planted one byte over `bound`
        std::uint64_t bound;
        std::function<std::string()> read;
        std::string answer;
        std::string logged;  //!< "" when the answer itself names the file
    };
    const std::string over_day = fmt::format("文件大于 {} 字节", ai::kMaxDayFileBytes);
    const Case cases[] = {
        {"a day in a range of the chat history", day, ai::kMaxDayFileBytes,
         [] {
             auto range = ai::load_ai_session_range("junk-clean", "2024-05-02", 40);
             return range ? fmt::format("{} more={}", joined(range->messages), range->has_more) : range.error();
         },
         "kept; more=false", fmt::format("跳过过大的会话文件 {}: {}", day, over_day)},
        {"the day itself", day, ai::kMaxDayFileBytes,
         [] {
             auto messages = ai::load_ai_session("junk-clean", "2024-05-02");
             return messages ? joined(*messages) : messages.error().substr(0, messages.error().find(" (os error"));
         },
         fmt::format("读取会话文件失败 {}: {}，超出本程序写入的大小，已拒绝读取", day, over_day), ""},
        {"a shell icon backup's description", description, scanner::kShellIconBackupMaxBytes,
         [] {
             auto found = scanner::find_shell_icon_backups({"{X}", "HKCU", "default", scanner::ShellEntryKind::MyComputer});
             return found ? fmt::format("{} found", found->size()) : found.error();
         },
         "0 found",
         fmt::format("跳过过大的外壳图标备份说明 {}: 文件大于 {} 字节", description, scanner::kShellIconBackupMaxBytes)},
        // Read line by line: the bound is on a line, and a file of zeros has none that ends.
        {"a disk growth snapshot's shard", shard, disk_growth::kMaxShardLineBytes,
         [&shard] {
             auto files = disk_growth::read_file_shard(shard, "c:");
             return files ? fmt::format("{} files", files->size()) : files.error();
         },
         fmt::format("解析文件级快照分片失败 {}: line longer than {} bytes", shard, disk_growth::kMaxShardLineBytes), ""},
    };
    log::set_filter("warn");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        d.machine.write_file(c.path, "");
        std::filesystem::resize_file(d.machine.host(c.path), c.bound + 1);
        log::Capture capture;
        EXPECT_EQ(c.read(), c.answer);
        if (!c.logged.empty()) { EXPECT_TRUE(capture.contains(c.logged)); }
    }
    log::set_filter("");
}
