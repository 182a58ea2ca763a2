// Starts tools/mock_ai_provider on loopback with a script, and reads back what it received.
//
//     MockProvider mock({{{"status", 200}, {"body", R"({"data":[{"id":"m"}]})"}}});
//     mock.url("/v1")            // "http://127.0.0.1:<port>/v1"
//     mock.requests()            // one JSON object per request: method, target, headers, body
#pragma once
#include "support/json.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tolvaskern::test_support {

class MockProvider {
public:
    MockProvider(std::initializer_list<json> steps, std::string host = "127.0.0.1")
    {
        char dir_template[] = "/tmp/tolvaskern-mock-XXXXXX";
        dir_ = ::mkdtemp(dir_template);
        script_ = dir_ + "/script.json";
        log_ = dir_ + "/requests.jsonl";
        json script = json::object();
        script["steps"] = json::array();
        for (const auto& step : steps) script["steps"].push_back(step);
        std::ofstream(script_) << script.dump();
        std::ofstream(log_).flush();
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/mock_ai_provider";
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
        if (pid_ < 0 || !line.starts_with("listening ")) throw std::runtime_error("mock_ai_provider did not start: " + line);
        port_ = std::stoi(line.substr(10));
        host_ = std::move(host);
    }
    ~MockProvider()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(script_.c_str());
        std::remove(log_.c_str());
        ::rmdir(dir_.c_str());
    }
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
    std::string dir_, script_, log_, host_;
    pid_t pid_ = -1;
    int port_ = 0;
};

//! One server-sent event line of a JSON payload.
inline std::string sse(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

}  // namespace tolvaskern::test_support
