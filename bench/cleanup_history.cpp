// The cleanup history against what one log may hold: sessions whose size is another program's
// choice must not make listing them hold more than a few tens of MiB. Measured in one run, each
// against a logs folder holding a small session of ours beside:
//   1. one session whose one entry has a path of 450 MiB;
//   2. one session with a member the history does not know holding 200 MiB of small numbers
//      (a document of them would take several times that);
//   3. one session of 300,000 entries, as a large clean-up writes it (time only).
// Each step prints its time and how far the resident peak grew; the target is a growth of at
// most 32 MiB, and every session listed.
// Usage: bench_cleanup_history [work folder (default /tmp)]
#include "data_dir/data_dir.h"
#include "logger/cleanup_log.h"
#include "platform/drive_map.h"
#include "platform/machine.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>  // for getpid

using namespace tolvaskern;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kTargetGrowth = 32ull << 20;

std::uint64_t status_bytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    return 0;
}

// Peak resident set since the last reset (VmHWM; reset through clear_refs).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string session_head(std::string_view start)
{
    return fmt::format(R"({{
  "session_start": "{}",
  "session_end": "{}",
  "total_files": 1,
  "success_count": 1,
  "failed_count": 0,
  "total_freed_bytes": 4096,
)",
                       start, start);
}

// Writes `count` copies of `piece` in large blocks, never the whole text at once.
void write_repeated(std::ofstream& out, std::string_view piece, std::uint64_t count)
{
    std::string block;
    const std::uint64_t per_block = std::max<std::uint64_t>(1, (8u << 20) / piece.size());
    for (std::uint64_t i = 0; i < per_block; ++i) block += piece;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t now = std::min(per_block, count - done);
        out.write(block.data(), static_cast<std::streamsize>(now * piece.size()));
        done += now;
    }
}

void write_long_path_session(const fs::path& file, std::uint64_t path_bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << session_head("2025-03-01 14:05:09") << R"(  "entries": [
    {
      "timestamp": "2025-03-01 14:05:09.042",
      "category": "垃圾清理",
      "path": "C:\\Temp\\)";
    write_repeated(out, "abcdefgh\\\\", path_bytes / 10);
    out << R"(x.tmp",
      "size": 4096,
      "result": "Success"
    }
  ]
})";
}

void write_unknown_member_session(const fs::path& file, std::uint64_t bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << session_head("2025-03-01 14:05:10") << R"(  "note": [0)";
    write_repeated(out, ",0", bytes / 2);
    out << R"(],
  "entries": [
    {
      "timestamp": "2025-03-01 14:05:10.042",
      "category": "垃圾清理",
      "path": "C:\\Temp\\x.tmp",
      "size": 4096,
      "result": "Success"
    }
  ]
})";
}

void write_many_entries_session(const fs::path& file, int entries)
{
    std::ofstream out(file, std::ios::binary);
    out << fmt::format(R"({{
  "session_start": "2025-03-01 14:05:11",
  "session_end": "2025-03-01 14:05:11",
  "total_files": {},
  "success_count": {},
  "failed_count": 0,
  "total_freed_bytes": {},
  "entries": [)",
                       entries, entries, std::uint64_t{4096} * entries);
    for (int i = 0; i < entries; ++i)
        out << fmt::format(R"({}
    {{
      "timestamp": "2025-03-01 14:05:11.042",
      "category": "垃圾清理",
      "path": "C:\\Users\\tester\\AppData\\Local\\Packages\\Microsoft.Windows.Photos_8wekyb3d8bbwe\\LocalState\\thumbnail_{:08}.tmp",
      "size": 4096,
      "result": "Success"
    }})",
                           i == 0 ? "" : ",", i);
    out << "\n  ]\n}";
}

void write_small_session(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    out << session_head("2025-01-01 00:00:00") << R"(  "entries": [
    {"timestamp": "2025-01-01 00:00:00.000", "category": "垃圾清理", "path": "C:\\a", "size": 4096, "result": "Success"}
  ]
})";
}

bool measure(std::string_view job, const std::function<void()>& write, std::size_t expected_items)
{
    const std::string logs = *platform::to_host_path(data_dir::get_data_dir() + "\\logs");
    fs::remove_all(logs);
    fs::create_directories(logs);
    write_small_session(fs::path(logs) / "cleanup_20250101_000000.json");
    write();
    std::uint64_t on_disk = 0;
    for (const auto& entry : fs::directory_iterator(logs)) on_disk += entry.file_size();

    const std::uint64_t before = status_bytes("VmRSS:");
    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    auto history = logger::get_cleanup_history();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t peak = status_bytes("VmHWM:");
    const std::uint64_t growth = peak > before ? peak - before : 0;
    const bool listed = history.size() == expected_items;
    const bool ok = listed && growth <= kTargetGrowth;
    fmt::print("{}: {:.1f} MiB of logs listed in {:.2f} s, {} of {} sessions, resident peak grew {:.1f} MiB "
               "(target {} MiB) {}\n",
               job, on_disk / 1048576.0, seconds, history.size(), expected_items, growth / 1048576.0,
               kTargetGrowth >> 20, ok ? "ok" : "MISSED");
    fs::remove_all(logs);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const std::string work = fmt::format("{}/bench-cleanup-history-{}", base, ::getpid());
    fs::create_directories(work + "/c/Users/u/AppData/Local");
    platform::MachineProfile profile = platform::default_machine_profile();
    profile.drives = {platform::DriveConfig{'C', work + "/c", platform::DriveType::Fixed, "", "", "", 0}};
    profile.env = {{"USERPROFILE", "C:\\Users\\u"}, {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                   {"SYSTEMDRIVE", "C:"}};
    profile.elevated = false;
    // Installed: the uninstaller beside the executable puts the data directory under LOCALAPPDATA.
    profile.document["exe_path"] = "C:\\Apps\\tolvaskern\\tolvaskern.exe";
    fs::create_directories(work + "/c/Apps/tolvaskern");
    std::ofstream(work + "/c/Apps/tolvaskern/tolvaskern.exe") << "MZ";
    std::ofstream(work + "/c/Apps/tolvaskern/uninstall.exe") << "MZ";
    platform::install_machine(profile);
    data_dir::reset_data_dir_for_tests();

    auto logs = [] { return fs::path(*platform::to_host_path(data_dir::get_data_dir() + "\\logs")); };
    bool ok = true;
    ok &= measure("one path of 450 MiB", [&] { write_long_path_session(logs() / "cleanup_20250301_140509.json", 450ull << 20); }, 2);
    ok &= measure("a member of 200 MiB of numbers",
                  [&] { write_unknown_member_session(logs() / "cleanup_20250301_140510.json", 200ull << 20); }, 2);
    ok &= measure("300,000 entries", [&] { write_many_entries_session(logs() / "cleanup_20250301_140511.json", 300000); }, 2);
    fs::remove_all(work);
    return ok ? 0 : 1;
}
