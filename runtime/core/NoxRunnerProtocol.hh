#pragma once

// The runner link's messages (docs/runner-protocol.md): reading a runner's request into a checked
// record, and writing replies and telemetry. Nothing here touches a socket, so the reader can be fed any
// bytes (tests/fuzz/NoxRunnerProtocolFuzzer.cpp does).
//
// A request is one JSON object, at most maximumRequestSize bytes of UTF-8 without zero bytes, nested at
// most maximumRequestDepth deep, and strictly JSON: no NaN or Infinity, no overlong UTF-8, encoded
// surrogates or lone surrogate escapes. Everything else is answered with an error reply. Every reply is
// valid UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nox::runner {

constexpr int protocolVersion = 1;
/// Requests larger than this are answered with an error reply.
constexpr size_t maximumRequestSize = 1u << 20;
/// The link accepts messages up to this size from the socket (so that it can answer those above
/// maximumRequestSize); a peer that sends more is disconnected by ZeroMQ.
constexpr size_t maximumReceivedSize = 16u << 20;
constexpr int maximumRequestDepth = 32;

enum class Operation { hello, ports, get, set, fire, pause, resume, stop, subscribe, unsubscribe, resources };

/// The serialisation a `get` asks for: the numbers are those of the port-value functions.
enum class Form { summary = 0, json = 1, interprocess = 2 };

struct Request {
    Operation operation = Operation::hello;
    /// get, set, fire: the port identifier ("Node:port"), without zero bytes.
    std::string port;
    /// get
    Form form = Form::summary;
    /// set: the value as compact JSON text (any JSON value, null included).
    std::string valueJson;
    /// subscribe, unsubscribe
    std::vector<std::string> ports;
};

/// A request, or the text of the error reply that answers the bytes.
struct ParsedRequest {
    std::optional<Request> request;
    std::string error;
};

/// Reads one request. Never fails on any input: malformed bytes give an error text.
ParsedRequest parseRequest(const char *data, size_t size);

/// The request as a runner sends it: {"op":…} and the members its operation reads, in this order: get:
/// port, form; set: port, value; fire: port; subscribe, unsubscribe: ports. Where its texts are UTF-8 and
/// `valueJson` is JSON text, parseRequest reads it back as the same request (a `valueJson` that isn't JSON
/// is sent as null).
std::string requestText(const Request &request);

/// The name of an operation as requests spell it ("hello", …).
const char *operationName(Operation operation);
/// The name of a form as `get` requests spell it ("summary", "json", "interprocess").
const char *formName(Form form);

/// The length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when it is not
/// one: a stray continuation byte, an overlong form, an encoded surrogate, a code point past U+10FFFF,
/// or a sequence cut short.
size_t utf8SequenceLength(const unsigned char *bytes, size_t available);
/// The reply with every byte that isn't part of well-formed UTF-8 written as the escape \ufffd (the
/// replacement character). JSON text is written with such bytes only inside its texts, so the reply stays
/// JSON.
std::string validUtf8Reply(std::string reply);

/// {"ok":false,"error":"<text>"}
std::string errorReply(const std::string &text);
/// {"ok":true}
std::string okReply();

/// A port identifier as quoted in an error text: cut at 200 bytes (on a UTF-8 boundary).
std::string quotedPort(const std::string &port);

/// The telemetry topics, in the order of TelemetryTopic.
enum class TelemetryTopic {
    nodeExecutionStarted,
    nodeExecutionFinished,
    inputPortsUpdated,
    outputPortsUpdated,
    eventFinished,
    eventDropped,
    nodeFailed,
    stopped,
    count
};
const char *topicName(TelemetryTopic topic);

// Telemetry bodies (the second frame). Null identifiers and summaries are written as JSON null.
std::string nodeBody(const char *nodeIdentifier);
std::string portUpdateBody(const char *portIdentifier, bool event, bool data, const char *summary);
std::string eventBody(unsigned long eventId);
std::string portBody(const char *portIdentifier);
/// {"node":...,"message":...}, the message cut (at a character's start) after maxFailureMessageBytes.
constexpr size_t maxFailureMessageBytes = 1024;
std::string nodeFailedBody(const char *nodeIdentifier, const char *message);

}  // namespace nox::runner
