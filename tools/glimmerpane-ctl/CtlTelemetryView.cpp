// The telemetry view of `watch`.

#include "tools/glimmerpane-ctl/CtlTelemetryView.hh"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "runtime/core/NoxRunnerProtocol.hh"
#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlJson.hh"

namespace nox::ctl {

namespace {

std::string clockText() {
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    int milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
             milliseconds);
    return text;
}

using Topic = runner::TelemetryTopic;

/// Whether a message's topic is `which`, as the program names it.
bool is(const std::string &topic, Topic which) {
    return topic == runner::topicName(which);
}

/// `text` for a terminal: control characters (which a message may carry from a port's value) as '?'.
std::string printable(std::string text) {
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace

WatchOptions parseWatchOptions(const std::vector<std::string> &arguments, size_t first) {
    WatchOptions options;
    for (size_t i = first; i < arguments.size(); ++i) {
        if (arguments[i] == "--events")
            options.events = true;
        else if (arguments[i] == "--duration" && i + 1 < arguments.size())
            options.duration = atof(arguments[++i].c_str());
        else if (arguments[i].rfind("--", 0) == 0)
            fail("watch: unknown option " + arguments[i] + ".", exitUsage);
        else
            options.ports.push_back(arguments[i]);
    }
    return options;
}

Watcher::Watcher(zmq::socket_t &subscriber, std::vector<Port> ports, WatchOptions options)
    : subscriber_(subscriber), options_(std::move(options)) {
    for (const Port &port : ports)
        if (port.role == "trig") triggers_.push_back(port.identifier);
}

bool Watcher::run(const std::function<bool()> &keepGoing, int extraFd) {
    auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    while (!interrupted.load() && keepGoing()) {
        auto now = std::chrono::steady_clock::now();
        if (options_.duration > 0 && now - start >= std::chrono::duration<double>(options_.duration)) break;
        zmq::pollitem_t items[] = {{subscriber_.handle(), 0, ZMQ_POLLIN, 0},
                                   {nullptr, extraFd, ZMQ_POLLIN, 0}};
        try {
            zmq::poll(items, extraFd >= 0 ? 2 : 1, std::chrono::milliseconds(100));
        } catch (const zmq::error_t &failure) {
            if (failure.num() == EINTR) continue;
            throw;
        }
        if (extraFd >= 0 && (items[1].revents & ZMQ_POLLIN)) return false;
        while (items[0].revents & ZMQ_POLLIN) {
            zmq::message_t topic, body;
            if (!subscriber_.recv(topic, zmq::recv_flags::dontwait)) break;
            if (!subscriber_.get(zmq::sockopt::rcvmore)) continue;
            if (!subscriber_.recv(body, zmq::recv_flags::dontwait)) break;
            while (subscriber_.get(zmq::sockopt::rcvmore))
                if (!subscriber_.recv(body, zmq::recv_flags::dontwait)) break;
            if (take(topic.to_string(), body.to_string())) return true;
        }
        if (!options_.events && options_.ports.empty() && std::chrono::steady_clock::now() >= nextReport) {
            report();
            nextReport += std::chrono::seconds(1);
        }
    }
    return false;
}

bool Watcher::take(const std::string &topic, const std::string &bodyText) {
    std::optional<JsonRef> body = parseJson(bodyText);
    if (!body) return false;
    json_object *object = body->get();
    if (is(topic, Topic::stopped)) {
        printf("%s stopped\n", clockText().c_str());
        fflush(stdout);
        return true;
    }
    // Whatever the view, a node's failure gets a line of its own, as it comes.
    if (is(topic, Topic::nodeFailed)) {
        printf("%s %s failed: %s\n", clockText().c_str(), printable(member(object, "node")).c_str(),
               printable(member(object, "message")).c_str());
        fflush(stdout);
        return false;
    }
    std::string port = member(object, "port");
    if (!options_.ports.empty()) {
        if ((is(topic, Topic::inputPortsUpdated) || is(topic, Topic::outputPortsUpdated)) &&
            std::find(options_.ports.begin(), options_.ports.end(), port) != options_.ports.end()) {
            std::string summary = hasMember(object, "summary") ? member(object, "summary") : "";
            printf("%s %s%s%s%s\n", clockText().c_str(), port.c_str(),
                   json_object_get_boolean(json_object_object_get(object, "event")) ? " event" : "",
                   summary.empty() ? "" : " = ", summary.c_str());
            fflush(stdout);
        }
        return false;
    }
    if (options_.events) {
        std::string what = hasMember(object, "node") ? member(object, "node") : port;
        if (is(topic, Topic::eventFinished)) what = member(object, "event");
        std::string summary = hasMember(object, "summary") ? " = " + member(object, "summary") : "";
        printf("%s %s %s%s\n", clockText().c_str(), topic.c_str(), what.c_str(), summary.c_str());
        fflush(stdout);
        return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (is(topic, Topic::eventFinished)) ++events_;
    if (is(topic, Topic::eventDropped)) ++dropped_;
    if (is(topic, Topic::outputPortsUpdated) &&
        std::find(triggers_.begin(), triggers_.end(), port) != triggers_.end())
        ++fired_[port];
    if (is(topic, Topic::nodeExecutionStarted)) started_[member(object, "node")] = now;
    if (is(topic, Topic::nodeExecutionFinished)) {
        std::string node = member(object, "node");
        auto it = started_.find(node);
        if (it != started_.end()) {
            auto &timing = timings_[node];
            timing.first += std::chrono::duration<double, std::milli>(now - it->second).count();
            ++timing.second;
            started_.erase(it);
        }
    }
    return false;
}

void Watcher::report() {
    std::string line =
        clockText() + "  events " + std::to_string(events_) + "/s  dropped " + std::to_string(dropped_);
    for (const auto &[port, count] : fired_) line += "  " + port + " " + std::to_string(count) + "/s";
    if (!timings_.empty()) {
        line += "  nodes:";
        for (const auto &[node, timing] : timings_) {
            char text[64];
            snprintf(text, sizeof text, " %.2f ms", timing.first / static_cast<double>(timing.second));
            line += " " + node + text;
        }
    }
    printf("%s\n", line.c_str());
    fflush(stdout);
    events_ = dropped_ = 0;
    fired_.clear();
    timings_.clear();
}

}  // namespace nox::ctl
