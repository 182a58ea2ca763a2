// The progress events of an enhanced delete run, and the small delete commands.
#include "cleaner/delete_progress.h"
#include "commands/delete_commands.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

// Records the JSON payloads an observer emits, so that tests can compare the sequence of processed
// counts with the one throttling should give. Time comes from an installed manual clock, which
// separates the count rule from the half-second rule. The remaining tests call neighbouring
// helpers directly: the preparing event, the admin check on a path, and the rounding of file sizes
// to drive clusters.
struct Recorded {
    std::vector<json> events;
    ProgressEmitter emitter()
    {
        // The lambda captures this, so the recorder must stay in place while the emitter, or an
        // observer built on it, is in use.
        return [this](const std::string& event, const json& payload) -> std::expected<void, std::string> {
            EXPECT_EQ(event, "junk-clean:delete-progress");
            events.push_back(payload);
            return {};
        };
    }
    std::vector<std::uint64_t> processed() const
    {
        std::vector<std::uint64_t> out;
        for (const auto& e : events) out.push_back(e["processed_count"].get<std::uint64_t>());
        return out;
    }
};

TEST(DeleteProgress, ThrottledAtTheFirstEvery500thAndTheLast)
{
    auto clock = std::make_shared<platform::ManualClock>();
    // No time passes until advance is called, so in the first run a report gets through on its
    // count alone.
    platform::install_clock(clock);
    Recorded recorded;
    auto observer = delete_progress_observer(recorded.emitter());
    EnhancedDeleteResult running;
    observer.started(600);
    for (std::uint64_t i = 1; i <= 600; ++i) observer.progressed(i, running);
    // 0 comes from started and 600 is the total. Between them the count steps by 500 from 1, not
    // from 0: 1, 501, then 1001 below.
    EXPECT_EQ(recorded.processed(), (std::vector<std::uint64_t>{0, 1, 501, 600}));

    // A quiet half second lets the next report through; a jump over a multiple does not count it.
    recorded.events.clear();
    observer.started(2000);
    observer.progressed(2, running);
    clock->advance(std::chrono::milliseconds(500));
    observer.progressed(3, running);
    observer.progressed(1000, running);
    observer.progressed(1001, running);
    EXPECT_EQ(recorded.processed(), (std::vector<std::uint64_t>{0, 3, 1001}));
    EXPECT_EQ(recorded.events[1]["elapsed_ms"], 500);
    // Without this the stopped clock would stay installed for later tests in the process.
    platform::install_clock(nullptr);
}

TEST(DeleteProgress, PreparingCarriesOnlyTheTotal)
{
    Recorded recorded;
    emit_delete_preparing(recorded.emitter(), 7);
    EXPECT_EQ(recorded.events.at(0).dump(),
              R"({"phase":"preparing","processed_count":0,"total_count":7,"success_count":0,"failed_count":0,"reboot_pending_count":0,"freed_physical_size":0,"elapsed_ms":0})");
}

TEST(CheckAdminForPath, SystemAndProgramFoldersOfDriveC)
{
    EXPECT_TRUE(commands::needs_admin_for_path("C:\\Program Files (x86)\\App"));
    EXPECT_TRUE(commands::needs_admin_for_path("c:\\windows\\temp\\x"));
    EXPECT_TRUE(commands::needs_admin_for_path("C:\\ProgramData\\Microsoft\\Windows\\WER"));
    // Folder names match as whole components, so the shared prefix with Windows is not enough.
    EXPECT_FALSE(commands::needs_admin_for_path("C:\\WindowsApps"));
    EXPECT_FALSE(commands::needs_admin_for_path("D:\\Windows\\x"));
    EXPECT_FALSE(commands::needs_admin_for_path("C:/Windows/x"));
}

TEST(PhysicalSize, RoundsUpToDriveClusters)
{
    FixtureMachine m;
    m.drive('D', test_support::FixtureDrive{}.cluster_size(8192));
    m.install();
    // A real drive keeps the cluster size it was formatted with.
    std::uint64_t cluster = 8192;
    if (test_support::windows_fixture()) {
        auto space = platform::disk_space("D:\\");
        ASSERT_TRUE(space && space->cluster_size > 0);
        cluster = space->cluster_size;
    }
    EnhancedDeleteEngine engine;
    EXPECT_EQ(engine.physical_size("D:\\x", 1), cluster);
    // One byte past a cluster takes a second one: with 8192, 8193 bytes give 16384.
    EXPECT_EQ(engine.physical_size("D:\\x", cluster + 1), 2 * cluster);
    EXPECT_EQ(engine.physical_size("\\\\?\\D:\\x", 1), cluster);
    EXPECT_EQ(engine.physical_size("D:\\x", 0), 0u);
}

}  // namespace
}  // namespace tolvaskern::cleaner
