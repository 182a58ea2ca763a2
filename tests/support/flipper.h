// A folder swapped for a link on the host while a command runs, for race tests.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace tolvaskern::test_support {

// Flips a folder between itself and a link to a canary folder, on the host, until stopped;
// paused, it leaves the real folder in place.
class Flipper {
public:
    Flipper(std::string real, std::string canary_folder)
        : real_(std::move(real)), parked_(real_ + ".parked"), canary_(std::move(canary_folder)), thread_([this] { loop(); })
    {
    }
    ~Flipper()
    {
        stop_ = true;
        thread_.join();
        restore();
    }
    // Returns once the thread has flipped at least once, so every round a test runs between run()
    // and pause() meets a flipping folder however busy the machine is. The wait is bounded; a
    // flipper that never got to flip shows in flips().
    void run()
    {
        const auto before = flips_.load();
        running_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (flips_.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    void pause()
    {
        running_ = false;
        while (!paused_) std::this_thread::yield();
    }
    std::uint64_t flips() const { return flips_; }

private:
    void restore()
    {
        std::error_code ec;
        if (std::filesystem::is_symlink(real_, ec)) std::filesystem::remove(real_, ec);
        if (std::filesystem::exists(parked_, ec)) std::filesystem::rename(parked_, real_, ec);
        std::filesystem::create_directories(real_, ec);
    }
    void loop()
    {
        while (!stop_) {
            if (!running_) {
                if (!paused_) {
                    restore();
                    paused_ = true;
                }
                std::this_thread::yield();
                continue;
            }
            paused_ = false;
            std::error_code ec;
            std::filesystem::rename(real_, parked_, ec);
            if (!ec) std::filesystem::create_directory_symlink(canary_, real_, ec);
            ++flips_;
            std::this_thread::yield();
            restore();
        }
    }

    std::string real_, parked_, canary_;
    std::atomic<bool> stop_{false}, running_{false}, paused_{false};
    std::atomic<std::uint64_t> flips_{0};
    std::thread thread_;
};

}  // namespace tolvaskern::test_support
