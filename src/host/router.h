// The router: "plugin:<name>|<op>" calls go to built-in plugins, every other name to the
// command dispatcher; an unknown name is answered "command <name> not found".
#pragma once
#include "support/json.h"

#include <functional>
#include <string>

namespace tolvaskern::host {

//! One-shot answer channel: called exactly once, with ok=true and the value, or ok=false and
//! the error value (a JSON string in this system). May be called from any thread.
using Responder = std::function<void(bool ok, json value)>;

//! Where a call came from; the capability allow-list applies to the window and the HTTP bridge.
enum class Origin { Window, Bridge, Stdio };

//! Routes one call. Synchronous commands answer before this returns, on the calling thread;
//! asynchronous ones answer later from a task.
void route(const std::string& name, json args, Responder respond, Origin origin = Origin::Stdio);

//! The framework's not-found error text for a name.
std::string not_found_error(std::string_view name);

}  // namespace tolvaskern::host
