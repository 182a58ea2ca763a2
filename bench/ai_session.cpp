// The chat history and attachment stores against the least work they could do:
// - load_ai_session_range over ten years of day files with a limit of 40, against reading
//   only the day files the answer needs (it must not read the whole history);
// - saving and reading back an 8 MiB attachment, against decoding the same base64 with
//   libsodium's routine and writing the bytes, then reading them back.
#include "ai/config.h"
#include "ai/session.h"
#include "platform/fs.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tolvaskern;

constexpr int kDays = 3650;
constexpr int kMessagesPerDay = 6;
// Not a multiple of kMessagesPerDay, so the limit falls inside a day: six days give 36 messages,
// seven give 42.
constexpr std::uint64_t kLimit = 40;

// Builds the machine and its ten years of history on the first call and returns the host folder
// that holds drive C. Each benchmark calls it before its timed loop, so any of them can run alone
// and none times the setup.
const std::string& base()
{
    static const std::string root = [] {
        std::string dir = (fs::temp_directory_path() / "tolvaskern-bench-ai-session").string();
        fs::remove_all(dir);
        fs::create_directories(dir + "/c/Users/u/AppData/Local/Temp");
        platform::MachineProfile profile = platform::default_machine_profile();
        profile.drives = {platform::DriveConfig{'C', dir + "/c", platform::DriveType::Fixed, "", "", "", 0}};
        profile.env = {{"USERPROFILE", "C:\\Users\\u"}, {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                       {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"}, {"SYSTEMDRIVE", "C:"}};
        profile.elevated = false;
        // An installed program: the uninstaller beside the executable puts the data directory
        // under LOCALAPPDATA.
        profile.document["exe_path"] = "C:\\Apps\\tolvaskern\\tolvaskern.exe";
        fs::create_directories(dir + "/c/Apps/tolvaskern");
        std::ofstream(dir + "/c/Apps/tolvaskern/tolvaskern.exe") << "MZ";
        std::ofstream(dir + "/c/Apps/tolvaskern/uninstall.exe") << "MZ";
        // The profile must be complete before this line, and the machine installed before the data
        // directory is moved, because that move resolves its path on the installed drive C.
        platform::install_machine(profile);
        // C:\aidata is the c/aidata folder on the host, where the sessions are written next. If
        // the move failed, the benchmarks would look for them elsewhere, so the program stops.
        if (auto moved = ai::update_ai_data_dir("C:\\aidata"); !moved) {
            std::fprintf(stderr, "%s\n", moved.error().c_str());
            std::abort();
        }

        // Ten years of days, six messages each, named as the interface names them.
        std::string module = dir + "/c/aidata/sessions/junk-clean";
        fs::create_directories(module);
        // Every day file gets this same text; only the file names differ between days.
        std::string day_text;
        for (int i = 0; i < kMessagesPerDay; ++i)
            day_text += fmt::format(R"({{"role":"user","content":"消息 {} 的内容，带一点长度以像真实对话","images":[],"at":1714700000000,"reasoningContent":null,"localToolOutput":false,"producedByProfile":null}})",
                                    i) + "\n";
        for (int d = 0; d < kDays; ++d) {
            // Counts in years of 365 days and months of 28, which keeps the names distinct and
            // rising in text order. Day 400 gives year 2016 and day_of_year 35, so month 35 / 28 +
            // 1 = 2 and day 35 % 28 + 1 = 8: 2016-02-08. ReadOnlyTheNeededDays repeats this
            // arithmetic and must change with it.
            int year = 2015 + d / 365, day_of_year = d % 365;
            std::ofstream(fmt::format("{}/{:04}-{:02}-{:02}.jsonl", module, year, day_of_year / 28 + 1, day_of_year % 28 + 1))
                << day_text;
        }
        return dir;
    }();
    return root;
}

void RangeOfTenYears(benchmark::State& state)
{
    base();
    for (auto _ : state) {
        // The date lies after every day file, so the answer has to come from the newest days.
        auto range = ai::load_ai_session_range("junk-clean", "2099-12-31", kLimit);
        // 42 and not 40, because the day that reaches the limit is returned whole. A different
        // count means the fixture or the reader changed, and the time would no longer compare with
        // the seven files read below.
        if (!range || range->messages.size() != 42) state.SkipWithError("unexpected range");
        benchmark::DoNotOptimize(range);
    }
}
BENCHMARK(RangeOfTenYears)->Unit(benchmark::kMicrosecond);

// Reading only the newest day files the answer needs (7 days of 6 messages reach 40).
void ReadOnlyTheNeededDays(benchmark::State& state)
{
    base();
    std::vector<std::string> needed;
    // Walks back from the newest day and stops at seven files, since 6 * 6 = 36 is still below 40
    // and 7 * 6 = 42 is not. The list is built outside the timed loop.
    for (int d = kDays - 1; needed.size() * kMessagesPerDay < kLimit; --d) {
        int year = 2015 + d / 365, day_of_year = d % 365;
        needed.push_back(fmt::format("C:\\aidata\\sessions\\junk-clean\\{:04}-{:02}-{:02}.jsonl", year, day_of_year / 28 + 1,
                                     day_of_year % 28 + 1));
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        // Goes through platform::read_file with Windows paths, so finding the host file is part of
        // this baseline as well.
        for (const auto& path : needed) bytes += platform::read_file(path).value().size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(ReadOnlyTheNeededDays)->Unit(benchmark::kMicrosecond);

const std::string& attachment_base64()
{
    static const std::string text = [] {
        std::string bytes(ai::kMaxAttachmentBytes, '\0');
        // Fills the attachment with varied bytes that are the same on every run: i = 1 gives
        // 2654435761 >> 13 = 324027, whose low byte is 187. A fill of zeros would encode to one
        // repeated letter.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        return ai::encode_base64(bytes);
    }();
    return text;
}

void SaveAndReadAttachment(benchmark::State& state)
{
    base();
    const auto& text = attachment_base64();
    for (auto _ : state) {
        auto name = ai::save_ai_attachment(text, "image/jpeg");
        auto url = ai::read_ai_attachment(name.value());
        benchmark::DoNotOptimize(url);
        // Removes the file so that the attachments folder does not grow by 8 MiB per iteration.
        // The removal is inside the timed loop and counts towards the result.
        platform::remove_file("C:\\aidata\\attachments\\" + *name).value();
    }
}
BENCHMARK(SaveAndReadAttachment)->Unit(benchmark::kMillisecond);

void LibraryDecodeWriteAndRead(benchmark::State& state)
{
    base();
    // libsodium wants this before its other functions. It returns 1 when already initialised, so
    // only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    const auto& text = attachment_base64();
    const std::string path = base() + "/c/aidata/library.bin";
    for (auto _ : state) {
        // Four characters give at most three bytes, and padding makes the true length up to two
        // less. For 8 MiB the text has 11,184,812 characters, which gives room for 8,388,609
        // bytes; `length` then trims the one too many.
        std::string bytes(text.size() / 4 * 3, '\0');
        std::size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        bytes.resize(length);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading. Each iteration overwrites the same file.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ifstream in(path, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes, so this string is
        // one longer than the base64 text itself.
        std::string encoded(sodium_base64_ENCODED_LEN(back.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(back.data()), back.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(LibraryDecodeWriteAndRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
