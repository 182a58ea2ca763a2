/*
 * Sends a call by its name to a plugin operation or to the command dispatcher, and answers a name
 * that neither knows with the not-found error. Plugin operations live in one table behind a shared
 * mutex: registering takes it exclusively, while routing shares it just long enough to copy a
 * handler. Functions that answer at once are wrapped into the responder form, so the table holds a
 * single kind of handler.
 */
#include "host/router.h"

#include "commands/dispatcher.h"
#include "host/plugins.h"
#include "support/log.h"
#include "support/tasks.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tolvaskern::host {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginTable {
    std::shared_mutex mutex;
    // std::less<> lets route() look up a string_view without building a string.
    std::map<std::string, PluginHandler, std::less<>> handlers;  // key "<name>|<op>"
};

PluginTable& plugins()
{
    static PluginTable table;
    return table;
}

// The built-ins are added on first route, so nothing depends on static initialisers.
void ensure_builtin_plugins()
{
    static std::once_flag once;
    // Registering takes the table's lock exclusively, so this must run before route() takes it
    // shared. It also replaces an "app" operation registered earlier under the same key.
    std::call_once(once, [] { register_app_plugin(); });
}

void add_handler(std::string_view name, std::string_view op, PluginHandler handler)
{
    auto& table = plugins();
    std::unique_lock lock(table.mutex);
    table.handlers[fmt::format("{}|{}", name, op)] = std::move(handler);
}

}  // namespace

std::string not_found_error(std::string_view name)
{
    return fmt::format("command {} not found", name);
}

void register_async_plugin(std::string_view name, std::string_view op, PluginHandler handler)
{
    add_handler(name, op, std::move(handler));
}

void register_plugin(std::string_view name, std::string_view op, PluginFunction function)
{
    // The wrapper answers before it returns, on the caller's thread; an error text becomes a JSON
    // string with ok=false.
    add_handler(name, op, [function = std::move(function)](json args, Responder respond, Origin origin) {
        auto outcome = function(args, origin);
        if (outcome) respond(true, std::move(*outcome));
        else respond(false, json(std::move(outcome).error()));
    });
}

void route(const std::string& name, commands::Arguments args, Responder respond, Origin origin)
{
    if (std::string_view(name).starts_with(kPluginPrefix)) {
        ensure_builtin_plugins();
        PluginHandler handler;
        {
            auto& table = plugins();
            std::shared_lock lock(table.mutex);
            // "plugin:app|version" is looked up as "app|version", the key add_handler() builds.
            auto it = table.handlers.find(std::string_view(name).substr(kPluginPrefix.size()));
            // Copied so that the handler runs unlocked: it may register plugins or route further
            // calls without a deadlock, and replacing it meanwhile does not destroy the one
            // running.
            if (it != table.handlers.end()) handler = it->second;
        }
        if (!handler) {
            respond(false, json(not_found_error(name)));
            return;
        }
        // A throwing plugin is a bug; its call still gets an answer and the transport lives on.
        Responder fallback = respond;
        // respond is moved into the handler, so the catch block answers through the copy made
        // before.
        try {
            handler(std::move(args).into_tree(), std::move(respond), origin);
        } catch (...) {
            auto text = tasks::detail::current_exception_text();
            LOG_ERROR("tolvaskern_lib::host::router", "插件调用 {} 异常: {}", name, text);
            fallback(false, json(std::move(text)));
        }
        return;
    }
    // The dispatcher keeps the responder only when it recognises the name; copy first.
    Responder fallback = respond;
    if (!commands::dispatch_command(name, std::move(args), std::move(respond)))
        fallback(false, json(not_found_error(name)));
}

}  // namespace tolvaskern::host
