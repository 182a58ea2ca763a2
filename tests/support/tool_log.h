#pragma once
// Reading what a fake tool logged. A tool started detached may still be writing: its log exists
// before its line is finished, so only whole lines count, and waits have a deadline a busy
// machine meets.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tolvaskern::test_support {

//! The whole lines of a log, without their line ends (a last line without its line feed is
//! still being written).
inline std::vector<std::string> whole_lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start - (end > start && text[end - 1] == '\r' ? 1 : 0)));
    return lines;
}

//! Waits until a log holds at least `count` whole lines (or a minute has passed); answers them.
inline std::vector<std::string> wait_for_lines(const std::string& path, std::size_t count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto lines = whole_lines(path);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = whole_lines(path);
    }
    return lines;
}

}  // namespace tolvaskern::test_support
