// Calls a registered command the way the host does and waits for its one answer.
#pragma once
#include "commands/dispatcher.h"
#include "support/json.h"

#include <future>
#include <memory>
#include <string>

namespace tolvaskern::test_support {

struct CommandAnswer {
    bool ok = false;
    json value;
};

inline CommandAnswer call_command(const std::string& name, json args = json::object())
{
    commands::register_all_commands();
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    bool found = commands::dispatch_command(name, std::move(args), [answer](bool ok, json value) {
        answer->set_value({ok, std::move(value)});
    });
    if (!found) return {false, "not found"};
    return future.get();
}

}  // namespace tolvaskern::test_support
