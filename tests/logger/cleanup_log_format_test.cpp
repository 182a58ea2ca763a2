/*
 * Checks the parts of the clean-up log that work on values alone: an entry's input and output,
 * time texts, the choice of files to rotate out, session names, and the summary read back from a
 * session's text. Clock readings and creation times are passed in as plain numbers, so neither the
 * current time nor a disk affects the results. The history tests build session texts by hand,
 * since they need damaged and oversized ones.
 */
#include "logger/cleanup_log.h"

#include <gtest/gtest.h>

#include <set>

using namespace tolvaskern;
using namespace tolvaskern::logger;

TEST(CleanupLogEntryInput, NamesTheFirstMissingKeyInReadingOrder)
{
    // Both category and path are absent; the error has to name category, which is read first.
    auto missing = parse_entry_input(json{{"success", true}, {"size", 1}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("`category`"), std::string::npos);
    auto no_size = parse_entry_input(json{{"category", "c"}, {"path", "p"}, {"success", true}});
    ASSERT_FALSE(no_size);
    EXPECT_NE(no_size.error().find("`size`"), std::string::npos);
    // A negative size is refused, not wrapped round to a huge unsigned one.
    EXPECT_FALSE(parse_entry_input(json{{"category", "c"}, {"path", "p"}, {"size", -1}, {"success", true}}));

    // An explicit null counts the same as leaving the key out.
    auto with_null = parse_entry_input(
        json{{"category", "c"}, {"path", "p"}, {"size", 5}, {"success", false}, {"error_message", nullptr}});
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->error_message);
}

// What decides is whether the optional is set, not whether its text is empty.
TEST(CleanupLogEntry, LeavesOutAbsentErrorMessageButKeepsEmptyOne)
{
    CleanupLogEntry entry{"2025-03-01 14:05:09.007", "垃圾清理", "C:\\a", 4096, "Success", std::nullopt};
    EXPECT_FALSE(to_json(entry).contains("error_message"));
    entry.error_message = "";
    EXPECT_EQ(to_json(entry)["error_message"], "");
}

TEST(CleanupLogClock, FormatsLocalTimeWithMillisecondsOnlyInEntries)
{
    // Local time depends on the process's time zone, so it is fixed before anything is formatted.
    setenv("TZ", "UTC", 1);
    tzset();
    // The 7 milliseconds must be padded to three digits, as .007; unpadded, they would read as
    // 700.
    ClockReading reading{1740837909, 7};  // 2025-03-01 14:05:09 UTC
    EXPECT_EQ(entry_timestamp(reading), "2025-03-01 14:05:09.007");
    EXPECT_EQ(format_local(reading, "%Y%m%d_%H%M%S"), "20250301_140509");
}

// No limit given means 10, and a given one is held to 1 through 100. The floor keeps a limit of 0
// from removing every log.
TEST(CleanupLogRotation, ClampsTheLimit)
{
    EXPECT_EQ(clamp_max_log_files(std::nullopt), 10u);
    EXPECT_EQ(clamp_max_log_files(0), 1u);
    EXPECT_EQ(clamp_max_log_files(250), 100u);
    EXPECT_EQ(clamp_max_log_files(37), 37u);
}

TEST(CleanupLogRotation, RemovesOldestByCreationTimeWithStableTies)
{
    std::vector<RotationCandidate> files = {
        {"z_newest", 50}, {"a_oldest", 10}, {"tie_first", 20}, {"tie_second", 20}, {"mid", 30}};
    // Five files with a limit of 2 leave three to remove: the one created at 10, then both from 20
    // in the order listed. Those from 30 and 50 stay, whatever their names.
    EXPECT_EQ(rotation_victims(files, 2), (std::vector<std::string>{"a_oldest", "tie_first", "tie_second"}));
    EXPECT_TRUE(rotation_victims(files, 5).empty());
}

TEST(CleanupLogRotation, CountsOnlyLowerCaseJsonExtension)
{
    EXPECT_TRUE(is_cleanup_log_name("cleanup_20250301_140509.json"));
    // The extension alone decides, so a JSON file without the cleanup_ prefix counts too.
    EXPECT_TRUE(is_cleanup_log_name("notes.json"));
    EXPECT_FALSE(is_cleanup_log_name("CLEANUP.JSON"));
    // Nothing stands before the dot, so this is a bare name and not an extension.
    EXPECT_FALSE(is_cleanup_log_name(".json"));
    EXPECT_FALSE(is_cleanup_log_name("shell_icons.log"));
    EXPECT_FALSE(is_cleanup_log_name("json"));
}

TEST(CleanupLogSession, SecondSessionInTheSameSecondGetsASuffix)
{
    // The second argument is the attempt: 1 gives the plain name, later ones append their number.
    EXPECT_EQ(session_file_name("20250301_140510", 1), "cleanup_20250301_140510.json");
    EXPECT_EQ(session_file_name("20250301_140509", 2), "cleanup_20250301_140509_2.json");
    EXPECT_EQ(session_file_name("20250301_140509", 3), "cleanup_20250301_140509_3.json");
}

TEST(CleanupHistory, ReadsOnlyCompleteSessions)
{
    const std::string good = R"({"session_start":"2025-03-01 14:05:09","session_end":"2025-03-01 14:05:09",
        "total_files":1,"success_count":1,"failed_count":0,"total_freed_bytes":4096,
        "entries":[{"timestamp":"t","category":"c","path":"p","size":4096,"result":"Success","error_message":null}]})";
    // White space after the closing brace is accepted; any other text there, as below, refuses the
    // whole file.
    auto item = parse_session_summary(good + "\r\n \t");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->total_freed_bytes, 4096u);

    EXPECT_FALSE(parse_session_summary(good + " x"));
    std::string no_result = good;
    // The 19 characters include the leading comma, so the text stays valid JSON and only the
    // missing key can cause the refusal.
    no_result.replace(no_result.find(R"(,"result":"Success")"), 19, "");
    EXPECT_FALSE(parse_session_summary(no_result));
    std::string negative = good;
    negative.replace(negative.find(R"("failed_count":0)"), 16, R"("failed_count":-1)");
    EXPECT_FALSE(parse_session_summary(negative));
    // A UTF-8 byte order mark in front is refused as well.
    EXPECT_FALSE(parse_session_summary("\xEF\xBB\xBF" + good));
}

// An entry's texts are checked but never held, so any length of them leaves the session listed;
// what the history would hold (its times, a key, a number) is bounded, and a file holding more
// than that is no session the program wrote.
TEST(CleanupHistory, ReadsEntriesOfAnyLengthAndLeavesOutWhatItWouldHold)
{
    // One byte over the bound, the shortest text that must be refused.
    const std::string long_text(kSessionHeldTextBytes + 1, 'x');
    // Arguments go into the JSON as they are: backslashes must already be doubled, and a non-empty
    // extra must end in a comma. The path serves twice, as the first entry's path and the second's
    // error message.
    auto session = [](const std::string& start, const std::string& path, const std::string& extra) {
        return R"({"session_start":")" + start + R"(","session_end":"2025-03-01 14:05:10",
            "total_files":2,"success_count":1,"failed_count":1,"total_freed_bytes":4096,)" + extra + R"(
            "entries":[{"timestamp":"t","category":"c","path":")" + path + R"(","size":4096,"result":"Success"},
                       {"timestamp":"t","category":"c","path":"C:\\b","size":1,"result":"Failed","error_message":")" +
               path + R"("}]})";
    };
    // Over 4 MiB, with multi-byte characters at the very end, so the check has to get through the
    // whole text.
    const std::string huge_path = "C:\\\\" + std::string(4u << 20, 'a') + "\\\\日本.tmp";
    struct Case {
        const char* name;
        std::string text;
        bool listed;
    };
    // The same length passes in a path and fails in a start time. The byte \xff never occurs in
    // UTF-8, so that case shows that text which is not held is still validated.
    const Case cases[] = {
        {"a path and an error of megabytes", session("2025-03-01 14:05:09", huge_path, ""), true},
        {"an unknown member holding megabytes", session("2025-03-01 14:05:09", "C:\\\\a", R"("note":[")" + huge_path + R"("],)"), true},
        {"a long path that is not UTF-8", session("2025-03-01 14:05:09", huge_path + "\xff", ""), false},
        {"a start longer than the bound", session(long_text, "C:\\\\a", ""), false},
        {"a key longer than the bound", session("2025-03-01 14:05:09", "C:\\\\a", "\"" + long_text + "\":1,"), false},
        {"a number longer than the bound", session("2025-03-01 14:05:09", "C:\\\\a", R"("note":0.)" + std::string(kSessionHeldTextBytes, '0') + "1,"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = parse_session_summary(c.text);
        ASSERT_EQ(item.has_value(), c.listed);
        // A refused text has no summary to compare.
        if (!item) continue;
        EXPECT_EQ(item->session_start, "2025-03-01 14:05:09");
        EXPECT_EQ(item->session_end, "2025-03-01 14:05:10");
        EXPECT_EQ(item->total_files, 2u);
        EXPECT_EQ(item->failed_count, 1u);
        EXPECT_EQ(item->total_freed_bytes, 4096u);
    }
}

TEST(CleanupHistory, SortsNewestFirstKeepingListingOrderForTies)
{
    std::vector<CleanupHistoryItem> items(4);
    items[0] = {.filename = "a", .session_start = "2025-01-01 00:00:00", .session_end = {}};
    items[1] = {.filename = "b", .session_start = "2025-03-01 00:00:00", .session_end = {}};
    items[2] = {.filename = "c", .session_start = "2025-01-01 00:00:00", .session_end = {}};
    items[3] = {.filename = "d", .session_start = "2025-03-01 00:00:00x", .session_end = {}};  // a longer text with the same prefix is greater
    // Starts compare as text, which matches time order because the date runs from year to second
    // at fixed width. Thus d comes before b, and the equal a and c keep their places.
    sort_history(items);
    std::vector<std::string> names;
    for (auto& i : items) names.push_back(i.filename);
    EXPECT_EQ(names, (std::vector<std::string>{"d", "b", "a", "c"}));
}
