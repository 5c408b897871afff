#pragma once

// The commands on a connected program: ports, get, set, fire, pause, resume, stop, resources, watch.

#include <functional>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "tools/glimmerpane-ctl/CtlClient.hh"

namespace nox::ctl {

/// Runs one command (the words after the global options, or a line typed at the prompt) and answers the
/// exit status; fails with what went wrong. `subscriber` (borrowed, or null for a socket of the
/// command's own) is the telemetry channel `watch` follows until `keepGoing` says no or `stopFd` (if not
/// -1) becomes readable.
int command(
    Controller &controller, const std::vector<std::string> &words, zmq::socket_t *subscriber = nullptr,
    const std::function<bool()> &keepGoing = [] { return true; }, int stopFd = -1);

}  // namespace nox::ctl
