/*
 * Sends scan_large_files through the command dispatcher and checks the bounds on topN, the
 * clearing of an old cancel and the error answers, with a helper that turns the callback into a
 * value the test can wait for.
 */
#include "commands/dispatcher.h"
#include "support/scan_flags.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

// Blocks until the callback has answered, so the promise it captures by reference is still alive
// when used.
std::pair<bool, json> call(json arguments)
{
    commands::register_all_commands();
    std::promise<std::pair<bool, json>> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(commands::dispatch_command("scan_large_files", std::move(arguments),
                                           [&](bool ok, json value) { answered.set_value({ok, std::move(value)}); }));
    return answer.get();
}

}  // namespace

TEST(ScanLargeFilesCommand, BoundsTheCountAndClearsAnEarlierCancel)
{
    FixtureMachine machine;
    machine.drive('D').elevated(false);
    machine.install();
    // 501 files are one more than the upper bound of 500. Sizes run from 1 to 7, so a 7 must lead
    // each list.
    for (int i = 0; i < 501; ++i) machine.write_file(fmt::format("D:\\f\\{:03}.bin", i), std::string(1 + i % 7, 'x'));
    struct Case { json arguments; std::size_t answered; };
    // A missing topN gives 50, values below 10 are raised to 10 and larger ones are cut to 500.
    const Case cases[] = {
        {{{"driveLetter", "d"}}, 50},
        {{{"driveLetter", "D:\\"}, {"topN", 0}}, 10},
        {{{"driveLetter", "d:"}, {"topN", 9}}, 10},
        {{{"driveLetter", "D"}, {"topN", 200}}, 200},
        {{{"driveLetter", "D"}, {"topN", 100000}}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        scanner::LARGE_FILE_SCAN_CANCELLED = true;  // a cancel sent before the scan has no effect
        auto [ok, value] = call(c.arguments);
        ASSERT_TRUE(ok) << value.dump();
        EXPECT_EQ(value.size(), c.answered);
        EXPECT_EQ(value[0]["size"], 7);
    }
}

TEST(ScanLargeFilesCommand, MissingDriveAndBadArguments)
{
    FixtureMachine machine;
    machine.install();
    auto [ok, value] = call({{"driveLetter", "q:"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "磁盘不存在或不可访问: Q:\\");
    std::tie(ok, value) = call({{"topN", "ten"}});
    EXPECT_FALSE(ok);
    EXPECT_NE(value.get<std::string>().find("topN"), std::string::npos) << value.dump();
}
