// The JSON-lines transport for tests and scripts (`tolvaskern --stdio`).
//
// In, one per line:  {"id": 1, "cmd": "format_size", "args": {"bytes": 1536}}
// Out, one per line: {"id":1,"ok":<value>} | {"id":1,"err":<value>} | {"event":"<name>","payload":<value>}
// Answers may come out of order. A malformed line is answered with an error (id null when
// none could be read) and the channel goes on. At end of input the transport waits for the
// calls still running, then returns 0.
#pragma once
#include "host/router.h"

#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace tolvaskern::host {

//! How a call is routed; the product uses route() with Origin::Stdio.
using RouteFunction = std::function<void(const std::string& name, json args, Responder respond)>;

//! Serves the channel until end of input; events of app() are written while it runs.
int run_stdio(std::istream& in, std::ostream& out, RouteFunction route_call = {});

}  // namespace tolvaskern::host
