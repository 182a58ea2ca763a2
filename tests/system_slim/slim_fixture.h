// A fixture machine for the slimming tests: fake Windows tools, captured events, fast waits and a
// fresh component-store state for each test.
#pragma once
#include "data_dir/data_dir.h"
#include "host/app.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "support/fixture_machine.h"
#include "system_slim/records.h"
#include "system_slim/status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvaskern::test_support {

inline const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

//! Events the code under test emits, in order.
class EventLog {
public:
    EventLog()
    {
        id_ = host::app().add_sink([this](const std::string& event, const json& payload) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, payload);
            changed_.notify_all();
            return {};
        });
    }
    ~EventLog() { host::app().remove_sink(id_); }

    std::vector<json> payloads(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& [event, payload] : events_)
            if (event == name) out.push_back(payload);
        return out;
    }
    //! Waits until `count` events of the name arrived (at most a minute).
    bool wait_for(const std::string& name, std::size_t count = 1) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            std::size_t n = 0;
            for (const auto& e : events_) n += e.first == name;
            return n >= count;
        });
    }

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, json>> events_;
};

class SlimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An installed program on D:, so the data directory lies in the fixture's local app data.
        m.tools().elevated(true).drive('D').exe_path("D:\\Apps\\tolvaskern\\tolvaskern.exe");
        m.install();
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
        m.write_file("D:\\Apps\\tolvaskern\\uninstall.exe", "MZ");
        data_dir::reset_data_dir_for_tests();
        system_slim::reset_component_store_state();
        system_slim::set_slim_timings({std::chrono::milliseconds(5000), std::chrono::milliseconds(10), 5,
                                       std::chrono::milliseconds(10)});
    }
    void TearDown() override
    {
        // A background analysis may still run: let it end before the machine goes.
        for (int i = 0; i < 6000 && system_slim::WINSXS_ANALYSIS_RUNNING.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        system_slim::reset_component_store_state();
        system_slim::set_slim_timings({});
        data_dir::reset_data_dir_for_tests();
    }

    //! Installs the fake tool under a Windows tool's name, with its reply files.
    void tool(const std::string& name, const std::string& stdout_text = "", int exit_code = 0,
              const std::string& stderr_text = "")
    {
        const auto link = m.tools_path() + "/" + name;
        if (!std::filesystem::exists(link)) test_support::install_tool(kFakeTool, link);
        write(name + ".stdout", stdout_text);
        write(name + ".stderr", stderr_text);
        write(name + ".exit", std::to_string(exit_code));
    }
    void write(const std::string& file, const std::string& content) const
    {
        std::ofstream(m.tools_path() + "/" + file, std::ios::binary | std::ios::trunc) << content;
    }
    //! The argument vectors the tool was called with.
    std::vector<json> calls(const std::string& name) const
    {
        std::vector<json> out;
        std::ifstream in(m.tools_path() + "/" + name + ".log");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    void registry(const std::string& body) const
    {
        ASSERT_TRUE(platform::load_machine_registry("Windows Registry Editor Version 5.00\r\n\r\n" + body));
    }
    std::string data_file(const std::string& name) const
    {
        return data_dir::get_data_dir() + "\\" + name;
    }

    FixtureMachine m;
};

}  // namespace tolvaskern::test_support
