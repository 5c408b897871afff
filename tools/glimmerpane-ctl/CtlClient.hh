#pragma once

// The client side of the runner link: a REQ socket to the program's control channel that sends requests
// written by the shared protocol code (runtime/core/NoxRunnerProtocol.hh) and reads the replies.
//
// Thread-safety: one thread at a time (the tool has one).

#include <optional>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "platform/json/NoxJson.hh"
#include "runtime/core/NoxRunnerProtocol.hh"
#include "tools/glimmerpane-ctl/CtlPorts.hh"

namespace nox::ctl {

struct ConnectionSettings {
    std::string serverKey;  ///< the program's CURVE public key, or ""
    int timeoutMilliseconds = 5000;
};

/// Makes `socket` a CURVE client of the server key in `settings`, with a key pair of its own; leaves it as
/// it is without a server key.
void applyCurve(zmq::socket_t &socket, const ConnectionSettings &settings);

/// A request of one operation and nothing else ("ports", "pause", …).
inline runner::Request requestOf(runner::Operation operation) {
    runner::Request request;
    request.operation = operation;
    return request;
}

class Controller {
public:
    /// `context` is borrowed and must outlive the controller.
    Controller(zmq::context_t &context, ConnectionSettings settings);

    /// Attaches to a program that listens at `endpoint`.
    void connect(const std::string &endpoint);
    /// Binds `endpoint` for a program that this tool starts; answers the endpoint as bound.
    std::string bind(const std::string &endpoint);
    const std::string &endpoint() const { return endpoint_; }

    /// Sends a request and answers the reply, or nullopt when no answer came in time. Fails when the
    /// answer is not a JSON object.
    std::optional<JsonRef> tryRequest(const runner::Request &request, int timeoutMilliseconds);

    /// Sends a request; fails when no answer comes or the program refuses it.
    JsonRef request(const runner::Request &request);
    JsonRef request(runner::Operation operation) { return request(requestOf(operation)); }

    /// The program's ports (asked once). Waits while the composition is still starting.
    const std::vector<Port> &ports();

    /// The port named `name`; fails with the closest names when there is none. Borrowed, valid while the
    /// controller lives.
    const Port &port(const std::string &name);

    /// The telemetry endpoint a listening program reported in its hello.
    std::string telemetryEndpoint();

    const ConnectionSettings &settings() const { return settings_; }
    zmq::context_t &context() { return context_; }

private:
    void makeSocket();

    zmq::context_t &context_;
    ConnectionSettings settings_;
    std::optional<zmq::socket_t> socket_;
    std::string endpoint_;
    std::optional<std::vector<Port>> ports_;
};

/// Subscribes to data summaries of the ports for as long as it lives.
class PortSubscription {
public:
    /// `controller` is borrowed and must outlive the subscription.
    PortSubscription(Controller &controller, const std::vector<std::string> &ports);
    ~PortSubscription();
    PortSubscription(const PortSubscription &) = delete;
    PortSubscription &operator=(const PortSubscription &) = delete;

private:
    runner::Request request(runner::Operation operation) const;

    Controller &controller_;
    std::vector<std::string> ports_;
};

}  // namespace nox::ctl
