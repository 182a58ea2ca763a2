/*
 * Runs built-in commands that answer before dispatch returns: size formatting and the four scan
 * cancels. The call helper registers the commands, dispatches one and hands back its reply. The
 * cancel test works on the scanners' global flags and on the global log filter, so it sets both to
 * a known state before use and puts them back afterwards.
 */
#include "commands/dispatcher.h"
#include "support/scan_flags.h"
#include "support/log.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::commands;

namespace {

struct Reply {
    bool ok = false;
    json value;
};

// These commands are synchronous, so the answer is there when dispatch returns.
Reply call(std::string_view name, json arguments)
{
    register_all_commands();
    Reply reply;
    // The callback writes to a local through a reference, so this helper must not be used for a
    // command that answers later.
    EXPECT_TRUE(dispatch_command(name, std::move(arguments), [&](bool ok, json value) { reply = {ok, std::move(value)}; }));
    return reply;
}

}  // namespace

TEST(BuiltinCommands, FormatSizeAnswersTheTextOrRejectsTheArgument)
{
    // 1536 / 1024 = 1.5, shown with two decimals; plain bytes get none.
    EXPECT_EQ(call("format_size", json{{"bytes", 1536}}).value, "1.50 KB");
    EXPECT_EQ(call("format_size", json{{"bytes", 0}}).value, "0 B");
    for (json bad : {json(-1), json(1.5), json("1536"), json(nullptr)}) {
        auto reply = call("format_size", json{{"bytes", bad}});
        EXPECT_FALSE(reply.ok) << bad;
        EXPECT_TRUE(reply.value.get<std::string>().starts_with("invalid args `bytes` for command `format_size`"));
    }
}

TEST(BuiltinCommands, CancelsSetTheirOwnFlagAndLogTheRequest)
{
    struct Case {
        std::string_view command;
        // A reference, because the test has to watch the very flag the scanner reads, and an
        // atomic cannot be copied.
        std::atomic<bool>& flag;
        std::string_view target;
        std::string_view message;
    };
    Case cases[] = {
        {"cancel_large_file_scan", scanner::LARGE_FILE_SCAN_CANCELLED, "tolvaskern_lib::scanner::big_files", "收到取消大文件扫描请求"},
        {"cancel_deep_junk_scan", scanner::DEEP_JUNK_SCAN_CANCELLED, "tolvaskern_lib::commands::scan", "收到取消深度垃圾扫描请求"},
        {"cancel_disk_growth_scan", scanner::DISK_GROWTH_SCAN_CANCELLED, "tolvaskern_lib::disk_growth::mft_scan", "收到取消全盘分析请求"},
        {"cancel_hotspot_scan", scanner::HOTSPOT_SCAN_CANCELLED, "tolvaskern_lib::scanner::hotspot", "收到取消大目录扫描请求"},
    };
    log::set_filter("info");
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::atomic<bool>*> others;
        for (auto& o : cases)
            if (&o.flag != &c.flag) others.push_back(&o.flag);
        // All flags are lowered first, so one found set afterwards was set by this command.
        for (auto& o : cases) o.flag = false;
        log::Capture capture;
        // Unrelated keys, or arguments that are no object at all, are never looked at.
        auto reply = call(c.command, json{{"app", 1}, {"unrelated", true}});
        EXPECT_TRUE(reply.ok);
        EXPECT_TRUE(reply.value.is_null());
        EXPECT_TRUE(c.flag.load());
        for (auto* other : others) EXPECT_FALSE(other->load());
        // Taken before the second cancel below, so the count of one belongs to the first request
        // alone.
        auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Info);
        EXPECT_EQ(records[0].target, c.target);
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_TRUE(call(c.command, json("raw payload")).ok);
        EXPECT_TRUE(c.flag.load());  // a second cancel leaves it set; only a new scan clears it
        c.flag = false;
    }
    log::set_filter("");
}
