// The application handle: emits events to every connected transport, from any thread.
#pragma once
#include "support/json.h"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvaskern::host {

//! Receives events; a transport (window, HTTP bridge, stdio) registers one.
using EventSink = std::function<std::expected<void, std::string>(const std::string& event, const json& payload)>;

class App {
public:
    //! Delivers the event to every sink. A failure of any sink is returned to the caller,
    //! who logs or ignores it as its feature says.
    std::expected<void, std::string> emit(const std::string& event, const json& payload) const;
    //! Adds a sink; returns its id for remove_sink.
    int add_sink(EventSink sink);
    void remove_sink(int id);

private:
    mutable std::mutex mutex_;
    int next_id_ = 1;
    std::vector<std::pair<int, EventSink>> sinks_;
};

//! The process-wide application handle.
App& app();

}  // namespace tolvaskern::host
