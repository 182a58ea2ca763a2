// Start-up: logging, mode decision, command registration, and the chosen transport.
#pragma once

namespace tolvaskern {

//! Runs the program with its command line; returns the process exit code.
int run(int argc, char** argv);

}  // namespace tolvaskern
