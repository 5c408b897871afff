#pragma once

// The telemetry view: what `watch` prints from the program's telemetry channel, one line per event or one
// per second with rates, drops and node timings, or the values of chosen ports as they change; and, in
// every view, a line for each failure a node reports ("HH:MM:SS.mmm SendNDIVideo failed: ...").

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <zmq.hpp>

#include "tools/glimmerpane-ctl/CtlPorts.hh"

namespace nox::ctl {

struct WatchOptions {
    bool events = false;
    double duration = 0;  ///< seconds; 0 for until interrupted
    std::vector<std::string> ports;
};

/// The options of `watch` from `arguments[first]` on; fails (usage) on an unknown option.
WatchOptions parseWatchOptions(const std::vector<std::string> &arguments, size_t first);

/// Follows the telemetry: one line per event, or one per second with rates, drops and node timings.
/// Returns when interrupted, when the duration passes, when `keepGoing` says so, or when the program
/// reports that it stopped.
///
/// Thread-safety: one thread at a time.
class Watcher {
public:
    /// `subscriber` is borrowed and must outlive the watcher; `ports` names the triggers whose firings
    /// the per-second lines count.
    Watcher(zmq::socket_t &subscriber, std::vector<Port> ports, WatchOptions options);

    /// True if the program said it stopped. Returns false, too, when `extraFd` (if not -1) becomes
    /// readable.
    bool run(const std::function<bool()> &keepGoing, int extraFd = -1);

private:
    /// Takes one telemetry message; true if the program said it stopped.
    bool take(const std::string &topic, const std::string &bodyText);
    /// Prints the line of the second that ended and starts counting the next.
    void report();

    zmq::socket_t &subscriber_;
    WatchOptions options_;
    std::vector<std::string> triggers_;
    size_t events_ = 0, dropped_ = 0;
    std::map<std::string, size_t> fired_;
    std::map<std::string, std::chrono::steady_clock::time_point> started_;
    std::map<std::string, std::pair<double, size_t>> timings_;
};

}  // namespace nox::ctl
