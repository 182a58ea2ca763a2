// Starts tools/mock_ai_provider on loopback with a script, and reads back what it received.
//
//     MockProvider mock({{{"status", 200}, {"body", R"({"data":[{"id":"m"}]})"}}});
//     mock.url("/v1")            // "http://127.0.0.1:<port>/v1"
//     mock.requests()            // one JSON object per request: method, target, headers, body
#pragma once
#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/current_process.h"
#include "platform/process.h"
#include "support/fixture_machine.h"

#include <atomic>
#include <filesystem>
#include <optional>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tolvaskern::test_support {

class MockProvider {
public:
    MockProvider(std::initializer_list<json> steps, std::string host = "127.0.0.1")
    {
        make_folder();
        script_ = dir_ + "/script.json";
        log_ = dir_ + "/requests.jsonl";
        json script = json::object();
        script["steps"] = json::array();
        for (const auto& step : steps) script["steps"].push_back(step);
        std::ofstream(script_) << script.dump();
        std::ofstream(log_).flush();
        port_ = start(host);
        host_ = std::move(host);
    }
    ~MockProvider() { stop(); }
    MockProvider(const MockProvider&) = delete;
    MockProvider& operator=(const MockProvider&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "") const
    {
        return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
    }
    std::vector<json> requests() const
    {
        std::vector<json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }

private:
    static std::string program() { return std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/mock_ai_provider"; }

#ifdef _WIN32
    void make_folder()
    {
        static std::atomic<unsigned> counter{0};
        const auto dir = std::filesystem::temp_directory_path() /
                         ("tolvaskern-mock-" + std::to_string(platform::current_process_id()) + "-" +
                          std::to_string(counter++));
        std::filesystem::create_directories(dir);
        dir_ = dir.string();
    }

    //! Starts the tool and answers the port it listens on.
    int start(const std::string& host)
    {
        // Started from a copy in its own folder: the build folder has no drive letter of its own.
        const std::string copy = dir_ + "\\mock_ai_provider.exe";
        install_tool(program(), copy);
        auto started = platform::start_process(copy, {"--script", script_, "--log", log_, "--host", host});
        if (!started) throw std::runtime_error("mock_ai_provider did not start: error " + std::to_string(started.error()));
        child_.emplace(std::move(*started));
        child_->take_stderr();  // closed: the tool writes there only when it fails to start
        auto out = child_->take_stdout();
        std::string line;
        char c;
        while (out && out->read(&c, 1).value_or(0) == 1 && c != '\n') line += c;
        if (!line.starts_with("listening ")) {
            stop();  // the destructor does not run for a constructor that throws
            throw std::runtime_error("mock_ai_provider did not start: " + line);
        }
        return std::stoi(line.substr(10));
    }

    void stop()
    {
        if (child_) {
            (void)child_->kill();
            (void)child_->wait();
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::optional<platform::ChildProcess> child_;
#else
    void make_folder()
    {
        char dir_template[] = "/tmp/tolvaskern-mock-XXXXXX";
        dir_ = ::mkdtemp(dir_template);
    }

    //! Starts the tool and answers the port it listens on.
    int start(const std::string& host)
    {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = MockProvider::program();
        std::vector<std::string> args = {program, "--script", script_, "--log", log_, "--host", host};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (pid_ < 0 || !line.starts_with("listening ")) {
            stop();  // the destructor does not run for a constructor that throws
            throw std::runtime_error("mock_ai_provider did not start: " + line);
        }
        return std::stoi(line.substr(10));
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(script_.c_str());
        std::remove(log_.c_str());
        ::rmdir(dir_.c_str());
    }

    pid_t pid_ = -1;
#endif

    std::string dir_, script_, log_, host_;
    int port_ = 0;
};

//! One server-sent event line of a JSON payload.
inline std::string sse(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

}  // namespace tolvaskern::test_support
