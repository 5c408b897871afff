#pragma once

// A runner as the tests play it: a real ZeroMQ REQ socket for requests and a SUB socket for telemetry,
// in a private folder of ipc sockets (a temporary folder of tests/support).

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "platform/json/NoxJson.hh"
#include "tests/support/TemporaryFolder.h"

namespace test_support::runner {

using Json = nox::JsonRef;

inline Json parse(const std::string &text) {
    return Json(json_tokener_parse(text.c_str()));
}

inline std::string text(json_object *object, const char *key) {
    json_object *value = nullptr;
    if (!json_object_object_get_ex(object, key, &value) || !value) return "(null)";
    return json_object_get_string(value);
}

inline bool okOf(json_object *reply) {
    json_object *ok = nullptr;
    return json_object_object_get_ex(reply, "ok", &ok) && json_object_get_boolean(ok);
}

/// A folder only this user can enter, for ipc sockets, removed with its contents at the end.
class PrivateFolder : public TemporaryFolder {
public:
    PrivateFolder() : TemporaryFolder("glimmerpane-runner-test") {}
    /// The ipc endpoint of a socket named `name` in the folder.
    std::string endpoint(const std::string &name) const { return "ipc://" + path() + "/" + name; }
};

struct TelemetryMessage {
    std::string topic;
    Json body;
};

class Peer {
public:
    explicit Peer(int timeoutMilliseconds = 10000) : timeout_(timeoutMilliseconds) {}

    /// Binds both channels, as a runner does before it starts the program.
    void bind(const std::string &control, const std::string &telemetry) {
        makeRequester();
        requester_->bind(control);
        subscriber_.emplace(context_, zmq::socket_type::sub);
        subscriber_->set(zmq::sockopt::linger, 0);
        subscriber_->bind(telemetry);
    }
    /// Connects to a program that listens.
    void connect(const std::string &control) {
        makeRequester();
        requester_->connect(control);
    }
    void connectTelemetry(const std::string &telemetry) {
        subscriber_.emplace(context_, zmq::socket_type::sub);
        subscriber_->set(zmq::sockopt::linger, 0);
        subscriber_->connect(telemetry);
    }
    void useCurve(const std::string &serverPublicKey) { curveServerKey_ = serverPublicKey; }

    /// Sends raw bytes (possibly in several parts) and answers the reply text, or nullopt on timeout.
    std::optional<std::string> send(const std::vector<std::string> &parts) {
        for (size_t i = 0; i < parts.size(); ++i)
            if (!requester_->send(zmq::buffer(parts[i]),
                                  i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none))
                return std::nullopt;
        zmq::message_t reply;
        if (!requester_->recv(reply)) return std::nullopt;
        return reply.to_string();
    }
    std::optional<std::string> send(const std::string &message) {
        return send(std::vector<std::string>{message});
    }

    /// Sends a request and parses the reply (null JSON on timeout).
    Json request(const std::string &message) {
        std::optional<std::string> reply = send(message);
        return reply ? parse(*reply) : Json();
    }

    void subscribe(const std::string &topic) { subscriber_->set(zmq::sockopt::subscribe, topic); }
    void unsubscribe(const std::string &topic) { subscriber_->set(zmq::sockopt::unsubscribe, topic); }

    /// The next telemetry message, or nullopt after the timeout.
    std::optional<TelemetryMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        zmq::pollitem_t item{subscriber_->handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, timeout) <= 0) return std::nullopt;
        zmq::message_t topic, body;
        if (!subscriber_->recv(topic)) return std::nullopt;
        if (!subscriber_->get(zmq::sockopt::rcvmore)) return TelemetryMessage{topic.to_string(), nullptr};
        if (!subscriber_->recv(body)) return std::nullopt;
        return TelemetryMessage{topic.to_string(), parse(body.to_string())};
    }

    /// Waits for a message on `topic` whose body has `key` equal to `value` ("" matches any body).
    bool waitFor(const std::string &topic, const std::string &key = "", const std::string &value = "",
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<TelemetryMessage> message = next(left);
            if (!message) return false;
            if (message->topic != topic) continue;
            if (key.empty() || (message->body && text(message->body.get(), key.c_str()) == value))
                return true;
        }
        return false;
    }

    /// Drops the telemetry received so far.
    void drain() {
        while (next(std::chrono::milliseconds(50))) {
        }
    }

    zmq::context_t &context() { return context_; }

private:
    void makeRequester() {
        requester_.emplace(context_, zmq::socket_type::req);
        requester_->set(zmq::sockopt::linger, 0);
        requester_->set(zmq::sockopt::rcvtimeo, timeout_);
        requester_->set(zmq::sockopt::sndtimeo, timeout_);
        requester_->set(zmq::sockopt::req_relaxed, 1);
        requester_->set(zmq::sockopt::req_correlate, 1);
        if (!curveServerKey_.empty()) {
            char publicKey[41], secretKey[41];
            zmq_curve_keypair(publicKey, secretKey);
            requester_->set(zmq::sockopt::curve_serverkey, curveServerKey_);
            requester_->set(zmq::sockopt::curve_publickey, std::string(publicKey));
            requester_->set(zmq::sockopt::curve_secretkey, std::string(secretKey));
        }
    }

    int timeout_;
    std::string curveServerKey_;
    zmq::context_t context_{1};
    std::optional<zmq::socket_t> requester_;
    std::optional<zmq::socket_t> subscriber_;
};

}  // namespace test_support::runner
