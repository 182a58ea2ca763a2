// The router: "plugin:<name>|<op>" calls go to built-in plugins, every other name to the
// command dispatcher; an unknown name is answered "command <name> not found".
#pragma once
#include "commands/args.h"
#include "support/answer_value.h"
#include "support/json.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tolvaskern::host {

//! One-shot answer channel: called exactly once, with ok=true and the value, or ok=false and
//! the error value (a JSON string in this system). May be called from any thread. A large value
//! arrives as written text, which transports pass on without parsing it.
using Responder = std::function<void(bool ok, AnswerValue value)>;

//! Where a call came from; the capability allow-list applies to the window and the HTTP bridge.
enum class Origin { Window, Bridge, Stdio };

//! Routes one call. Synchronous commands answer before this returns, on the calling thread;
//! asynchronous ones answer later from a task.
//! A tree converts to arguments by itself; a transport may hand a command's string lists aside.
void route(const std::string& name, commands::Arguments args, Responder respond, Origin origin = Origin::Stdio);

//! The framework's not-found error text for a name.
std::string not_found_error(std::string_view name);

//! A plugin operation that answers at once: a value, or an error text.
using PluginFunction = std::function<std::expected<json, std::string>(const json& args, Origin origin)>;
//! A plugin operation that answers through the responder, now or later (dialogs).
using PluginHandler = std::function<void(json args, Responder respond, Origin origin)>;

//! Adds (or replaces) the operation "plugin:<name>|<op>". Safe to call at any time.
void register_plugin(std::string_view name, std::string_view op, PluginFunction function);
void register_async_plugin(std::string_view name, std::string_view op, PluginHandler handler);

}  // namespace tolvaskern::host
