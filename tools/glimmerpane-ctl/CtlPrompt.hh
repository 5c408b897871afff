#pragma once

// The prompt of `run`: commands read line by line from standard input while the program runs.

#include <functional>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "tools/glimmerpane-ctl/CtlClient.hh"

namespace nox::ctl {

/// Splits a prompt line into words; the rest of a `set` line after the port is one word (JSON may hold
/// spaces).
std::vector<std::string> splitLine(const std::string &line);

/// Reads commands from standard input and runs them until the input ends, "quit" or "exit", an
/// interruption, or `keepGoing` says no. A failed command is said on standard error and the prompt goes
/// on. `subscriber` (borrowed) is the run's telemetry channel, for `watch`.
void prompt(Controller &controller, zmq::socket_t &subscriber, const std::function<bool()> &keepGoing);

}  // namespace nox::ctl
