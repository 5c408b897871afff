// The client side of the runner link.

#include "tools/glimmerpane-ctl/CtlClient.hh"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tools/glimmerpane-ctl/CtlEndpoints.hh"
#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlJson.hh"

namespace nox::ctl {

// Sends JSON requests over a ZeroMQ REQ socket and checks the replies. connect() or bind() has to
// come first, since they create the socket that tryRequest() uses. request() builds on
// tryRequest() and turns a timeout or a refusal into a Failure; ports(), telemetryEndpoint() and
// PortSubscription all go through it. With a server key set, the socket gets a newly generated
// CURVE key pair before it connects or binds.
void applyCurve(zmq::socket_t &socket, const ConnectionSettings &settings) {
    if (settings.serverKey.empty()) return;
    char publicKey[41], secretKey[41];
    zmq_curve_keypair(publicKey, secretKey);
    socket.set(zmq::sockopt::curve_serverkey, settings.serverKey);
    socket.set(zmq::sockopt::curve_publickey, std::string(publicKey));
    socket.set(zmq::sockopt::curve_secretkey, std::string(secretKey));
}

Controller::Controller(zmq::context_t &context, ConnectionSettings settings)
    : context_(context), settings_(std::move(settings)) {}

void Controller::connect(const std::string &endpoint) {
    endpoint_ = endpoint;
    makeSocket();
    socket_->connect(endpoint);
}

// Reads the endpoint back after binding, so a wildcard port comes back as the number the system
// chose, and later messages name the real one.
std::string Controller::bind(const std::string &endpoint) {
    endpoint_ = endpoint;
    makeSocket();
    socket_->bind(endpoint);
    restrictIpc(endpoint);
    endpoint_ = socket_->get(zmq::sockopt::last_endpoint);
    return endpoint_;
}

// Returns nothing on a timeout, but fails on a reply that isn't a JSON object. The timeout applies
// to the send and the receive separately, so a call can take up to twice as long.
std::optional<JsonRef> Controller::tryRequest(const runner::Request &request, int timeoutMilliseconds) {
    std::string text = runner::requestText(request);
    socket_->set(zmq::sockopt::sndtimeo, timeoutMilliseconds);
    socket_->set(zmq::sockopt::rcvtimeo, timeoutMilliseconds);
    if (!socket_->send(zmq::buffer(text), zmq::send_flags::none)) return std::nullopt;
    zmq::message_t reply;
    if (!socket_->recv(reply)) return std::nullopt;
    std::optional<JsonRef> parsed = parseJson(reply.to_string());
    if (!parsed || !json_object_is_type(parsed->get(), json_type_object))
        fail("The program answered gibberish.");
    return parsed;
}

JsonRef Controller::request(const runner::Request &request) {
    std::optional<JsonRef> reply = tryRequest(request, settings_.timeoutMilliseconds);
    if (!reply)
        fail("No answer from the program at " + endpoint_ + " within " +
             std::to_string(settings_.timeoutMilliseconds / 1000) +
             " s. Is it running, started with --nox-listen " + endpoint_ + "?");
    // A reply without "ok" counts as a refusal, just like a false one.
    json_object *ok = nullptr;
    if (!json_object_object_get_ex(reply->get(), "ok", &ok) || !json_object_get_boolean(ok))
        fail(member(reply->get(), "error").empty() ? "The program refused." : member(reply->get(), "error"));
    return std::move(*reply);
}

// The list is fetched once and kept, so ports that appear later aren't seen. While the program
// says its composition isn't running, the request is repeated every 100 ms until the deadline; any
// other failure is passed on at once.
const std::vector<Port> &Controller::ports() {
    if (ports_) return *ports_;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.timeoutMilliseconds);
    while (true) {
        try {
            JsonRef reply = request(runner::Operation::ports);
            std::vector<Port> list;
            json_object *entries = nullptr;
            json_object_object_get_ex(reply.get(), "ports", &entries);
            for (size_t i = 0; entries && i < json_object_array_length(entries); ++i) {
                json_object *entry = json_object_array_get_idx(entries, i);
                list.push_back({member(entry, "port"), member(entry, "type"), member(entry, "role")});
            }
            ports_ = std::move(list);
            return *ports_;
        } catch (const Failure &failure) {
            // The match is on the exact message text, so the program's wording and this string
            // have to change together.
            if (failure.message != "The composition is not running." ||
                std::chrono::steady_clock::now() > deadline)
                throw;
            usleep(100000);
        }
    }
}

const Port &Controller::port(const std::string &name) {
    for (const Port &port : ports())
        if (port.identifier == name) return port;
    fail(unknownPortMessage(name, ports()));
}

std::string Controller::telemetryEndpoint() {
    JsonRef hello = request(runner::Operation::hello);
    std::string telemetry = member(hello.get(), "telemetry");
    if (telemetry.empty()) fail("The program reports no telemetry endpoint.");
    // A program that binds every interface reports 0.0.0.0: reach it where the control endpoint does.
    for (const char *any : {"tcp://0.0.0.0:", "tcp://*:", "tcp://[::]:"}) {
        if (telemetry.rfind(any, 0) != 0) continue;
        size_t colon = endpoint_.rfind(':');
        if (endpoint_.rfind("tcp://", 0) == 0 && colon != std::string::npos)
            telemetry = endpoint_.substr(0, colon) + telemetry.substr(strlen(any) - 1);
    }
    return telemetry;
}

void Controller::makeSocket() {
    socket_.emplace(context_, zmq::socket_type::req);
    socket_->set(zmq::sockopt::linger, 0);
    // A request that timed out doesn't block the next one.
    socket_->set(zmq::sockopt::req_relaxed, 1);
    // Matches replies to requests, so a late answer to a request that timed out is dropped and not
    // taken for the next one's.
    socket_->set(zmq::sockopt::req_correlate, 1);
    socket_->set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(64 << 20));
    applyCurve(*socket_, settings_);
}

PortSubscription::PortSubscription(Controller &controller, const std::vector<std::string> &ports)
    : controller_(controller), ports_(ports) {
    // An empty port list sends nothing here, and the destructor skips its request to match.
    if (!ports_.empty()) controller_.request(request(runner::Operation::subscribe));
}

// Uses the controller once more, so the controller has to outlive the subscription. If the program
// is gone, this can wait out the request timeout; the Failure is caught because an exception
// leaving a destructor would terminate the tool.
PortSubscription::~PortSubscription() {
    if (ports_.empty()) return;
    try {
        controller_.request(request(runner::Operation::unsubscribe));
    } catch (const Failure &) {
        // The program may have stopped; its subscriptions went with it.
    }
}

runner::Request PortSubscription::request(runner::Operation operation) const {
    runner::Request request = requestOf(operation);
    request.ports = ports_;
    return request;
}

}  // namespace nox::ctl
