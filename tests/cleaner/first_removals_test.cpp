// Removals done ahead on worker threads end each path as the engine alone would.
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/first_removals.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/rule_paths.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

// Workers for every request (or for none), three at most.
struct Workers {
    explicit Workers(bool on)
    {
        FirstRemovals::minimum_paths = on ? 1 : std::numeric_limits<std::size_t>::max();
        FirstRemovals::worker_limit = 3;
    }
    ~Workers()
    {
        FirstRemovals::minimum_paths = saved_minimum;
        FirstRemovals::worker_limit = saved_limit;
    }
    std::size_t saved_minimum = FirstRemovals::minimum_paths;
    std::size_t saved_limit = FirstRemovals::worker_limit;
};

struct Fixture {
    FixtureMachine m;
    std::vector<std::string> paths;
    std::vector<std::string> watched;  // what may or may not survive

    Fixture()
    {
        m.drive('D');
        m.fault("D:\\Work\\f8\\held.txt", "delete", 32);
        m.install();
        // Ten folders, their paths interleaved so each folder's run is spread over the request.
        for (int j = 0; j < 12; ++j)
            for (int f = 0; f < 10; ++f) {
                auto path = fmt::format("D:\\Work\\f{}\\n{}.txt", f, j);
                m.write_file(path, std::string(static_cast<std::size_t>(f * 3 + j), 'x'));
                paths.push_back(path);
            }
        // Odd entries amid the plain ones: each needs the engine's full way, and what follows
        // it in its folder must still be removed after it.
        m.write_file("D:\\Work\\f3\\ro.txt", "12345");
        m.make_read_only("D:\\Work\\f3\\ro.txt");
        m.write_file("D:\\Work\\f3\\after.txt", "1");
        m.write_file("D:\\Work\\f8\\held.txt", "held");
        m.write_file("D:\\Work\\f8\\after.txt", "22");
        m.write_file("D:\\Work\\f9\\$Rabc.txt", "333");
        m.write_file("D:\\Other\\sub\\a.txt", "4444");
        m.write_file("D:\\Other\\sub\\deep\\b.txt", "55555");
        m.write_file("D:\\Other\\keep.txt", "666666");
        if (!test_support::under_wine()) m.make_link("D:\\Work\\f7\\link", "D:\\Other\\keep.txt");
        m.write_file("C:\\Users\\tester\\Desktop\\note.txt", "7");
        m.write_file("C:\\Windows\\System32\\drivers\\x.sys", "8");
        for (std::string extra : {"D:\\Work\\f3\\ro.txt", "D:\\Work\\f3\\after.txt", "D:\\Work\\f4\\missing.txt",
                                  "D:\\Work\\f5\\n1.txt", "D:\\Work\\F6\\n2.txt", "D:\\Work\\f7\\link",
                                  "D:\\Work\\f8\\held.txt", "D:\\Work\\f8\\after.txt", "D:\\Work\\f9\\$Rabc.txt",
                                  "D:\\Other\\sub", "C:\\Users\\tester\\Desktop\\note.txt", "C:\\Users\\tester\\Documents",
                                  "C:\\Windows\\System32\\drivers\\x.sys"})
            paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2), extra);
        watched = paths;
        watched.push_back("D:\\Other\\keep.txt");
    }

    std::string survivors() const
    {
        std::string out;
        for (const auto& path : watched) out += fmt::format("{}={} ", path, m.exists(path));
        return out;
    }
};

std::string enhanced_answer(const EnhancedDeleteResult& result) { return to_json(result).dump(); }

TEST(FirstRemovals, BothEnginesEndEveryPathAsWithoutWorkers)
{
    std::string alone_basic, ahead_basic, alone_enhanced, ahead_enhanced, alone_left, ahead_left;
    for (bool on : {false, true}) {
        Workers workers(on);
        Fixture basic;
        auto result = to_json(safe_delete_paths(basic.paths)).dump();
        (on ? ahead_basic : alone_basic) = result;
        (on ? ahead_left : alone_left) = basic.survivors();

        Fixture enhanced;
        EnhancedDeleteEngine engine;
        auto answer = enhanced_answer(enhanced_delete(engine, enhanced.paths));
        (on ? ahead_enhanced : alone_enhanced) = answer + "\n" + enhanced.survivors();
    }
    {
        // The request is one the workers take.
        Workers workers(true);
        Fixture probe;
        auto places = ProtectedPlaces::for_this_machine();
        auto table = ProtectedTable::for_this_machine();
        EXPECT_TRUE(FirstRemovals(probe.paths, nullptr, places, table, false).active());
    }
    EXPECT_EQ(ahead_basic, alone_basic);
    EXPECT_EQ(ahead_left, alone_left);
    EXPECT_EQ(ahead_enhanced, alone_enhanced);
    // The fixture does reach both ways: plain files go, the odd ones end as the engine says.
    EXPECT_NE(alone_basic.find(R"("failed_count":6)"), std::string::npos) << alone_basic;
    EXPECT_NE(alone_left.find("D:\\Work\\f3\\after.txt=false"), std::string::npos);
    if (!test_support::windows_fixture()) {  // the injected sharing violation is the Linux half's
        EXPECT_NE(alone_left.find("D:\\Work\\f8\\held.txt=true"), std::string::npos);
    }
    EXPECT_NE(alone_left.find("D:\\Other\\keep.txt=true"), std::string::npos);
    EXPECT_NE(alone_left.find("x.sys=true"), std::string::npos);
}

TEST(FirstRemovals, WorkersStartOnlyForPlainIndependentRequests)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    Workers workers(true);
    auto places = ProtectedPlaces::for_this_machine();
    auto table = ProtectedTable::for_this_machine();
    struct Case {
        std::vector<std::string> paths;
        bool active;
    };
    const std::vector<Case> cases = {
        {{"D:\\a\\x", "D:\\b\\y", "D:\\a\\xy\\z"}, true},
        {{"D:\\x", "D:\\a\\b"}, true},
        {{"D:/a/x"}, false},
        {{"d:\\a\\x"}, false},
        {{"D:\\a\\.\\x"}, false},
        {{"D:\\a\\x", "D:\\a\\y."}, false},
        {{"D:\\a\\x", "D:\\a\\y "}, false},
        {{"D:\\a\\x", "D:\\a\\b:s"}, false},
        {{"D:\\a\\b", "D:\\a\\b\\c\\x"}, false},
        {{"D:\\a\\b\\c\\x", "D:\\a\\b"}, false},
        {{"D:\\A", "D:\\a\\b\\x"}, false},
        {{"D:\\a\\x", "D:\\a"}, false},
        {{"D:\\"}, false},
    };
    for (const auto& c : cases) {
        FirstRemovals ahead(c.paths, nullptr, places, table, false);
        EXPECT_EQ(ahead.active(), c.active) << fmt::format("{}", fmt::join(c.paths, " "));
        // Nothing here exists: every path is left to the engine, none waits for ever.
        for (std::size_t i = 0; i < c.paths.size(); ++i) EXPECT_FALSE(ahead.take(i).removed);
    }
    // Paths set aside are not part of the pass.
    std::vector<std::string> paths = {"D:\\a", "D:\\a\\b\\x"};
    std::vector<bool> skip = {true, false};
    EXPECT_TRUE(FirstRemovals(paths, &skip, places, table, false).active());
}

}  // namespace
}  // namespace tolvaskern::cleaner
