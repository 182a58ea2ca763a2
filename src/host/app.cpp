#include "host/app.h"

namespace tolvaskern::host {

std::expected<void, std::string> App::emit(const std::string& event, const json& payload) const
{
    // Sinks are called outside the lock, so one may add or remove sinks, or emit, itself.
    std::vector<std::pair<int, EventSink>> sinks;
    {
        std::lock_guard lock(mutex_);
        sinks = sinks_;
    }
    std::expected<void, std::string> result;
    for (const auto& [id, sink] : sinks) {
        auto delivered = sink(event, payload);
        if (!delivered && result) result = std::unexpected(std::move(delivered).error());
    }
    return result;
}

int App::add_sink(EventSink sink)
{
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    sinks_.emplace_back(id, std::move(sink));
    return id;
}

void App::remove_sink(int id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
}

App& app()
{
    // Never destroyed: tasks may still emit while the process exits.
    static auto* instance = new App();
    return *instance;
}

}  // namespace tolvaskern::host
