#pragma once

// The link to a runner over ZeroMQ (docs/runner-protocol.md). A REP socket serves the runner's requests
// one at a time on the link's own thread; an XPUB socket publishes telemetry, from a second thread, and
// only for the topics that some subscriber asked for. The link talks to the composition through a
// RunnerLinkHost, so that it never touches the runtime's records itself.
//
// Endpoints: ipc:// and tcp:// only. A TCP endpoint off the loopback addresses needs a CURVE secret
// key (the program is the CURVE server; a runner needs the matching public key). A socket file that the
// link binds is made readable and writable by the user only.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log/NoxThreadSafety.hh"
#include "runtime/core/NoxRunnerProtocol.hh"
#include "runtime/core/NoxTelemetry.h"

namespace nox::runner {

/// What a runner's port listing shows of one port.
struct PortDescription {
    std::string identifier;
    /// The value type's name ("NoxReal"); empty for an event-only port or when the composition didn't say.
    std::string typeName;
    /// "in", "ev-in", "out" or "trig"; empty when the composition didn't say.
    std::string role;
    bool hasData = false;
    bool isTrigger = false;
};

/// What the link asks of the running composition. Called on the link's control thread.
class RunnerLinkHost {
public:
    virtual ~RunnerLinkHost() = default;
    virtual std::string compositionTitle() = 0;
    /// False before the composition has been set up and once it is being cleaned up: port operations
    /// are then answered with an error.
    virtual bool portsAvailable() = 0;
    virtual std::vector<PortDescription> ports() = 0;
    virtual std::optional<PortDescription> port(const std::string &identifier) = 0;
    /// The port's value in a serialisation (0 summary, 1 JSON, 2 interprocess); nullopt when the port
    /// has no value.
    virtual std::optional<std::string> portValue(const std::string &identifier, int serialization) = 0;
    virtual void setPortValue(const std::string &identifier, const std::string &valueJson) = 0;
    virtual void fireTriggerPort(const std::string &identifier) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    /// Asks the composition to stop; returns without waiting for it.
    virtual void stop() = 0;
};

struct RunnerLinkSettings {
    /// Connect to these (the runner binds them)...
    std::string controlUrl;
    std::string telemetryUrl;
    /// ...or bind this control endpoint, and a telemetry endpoint beside it (see telemetryEndpoint()).
    std::string listenEndpoint;
    /// A file holding the program's CURVE secret key (Z85, 40 characters), readable by the user only.
    std::string curveSecretKeyFile;
};

/// One telemetry message waiting to be published.
struct QueuedTelemetry {
    TelemetryTopic topic;
    std::string body;
};

/// Telemetry waiting for the link's publisher thread, bounded in bytes: a message that doesn't fit
/// pushes out the oldest ones, which are counted as dropped.
///
/// Thread-safety: every member function may be called from any thread; mutex_ guards the fields.
class TelemetryQueue {
public:
    /// What a message costs beside its body (its record, the deque's share, the allocation).
    static constexpr size_t overheadBytes = 64;

    explicit TelemetryQueue(size_t maximumBytes) : maximumBytes_(maximumBytes) {}

    /// Adds a message at the end. Returns how many messages were dropped to make room: older ones, or
    /// this one when it is larger than the whole bound.
    size_t push(QueuedTelemetry message) NOX_EXCLUDES(mutex_);
    /// Takes every message queued, oldest first.
    std::deque<QueuedTelemetry> take() NOX_EXCLUDES(mutex_);

    struct Counts {
        size_t messages = 0;
        size_t bytes = 0;
        uint64_t dropped = 0;  ///< since the queue was made
    };
    Counts counts() const NOX_EXCLUDES(mutex_);

private:
    static size_t costOf(const QueuedTelemetry &message) { return message.body.size() + overheadBytes; }

    const size_t maximumBytes_;
    mutable nox::Mutex mutex_;
    std::deque<QueuedTelemetry> messages_ NOX_GUARDED_BY(mutex_);
    size_t bytes_ NOX_GUARDED_BY(mutex_) = 0;
    uint64_t dropped_ NOX_GUARDED_BY(mutex_) = 0;
};

class RunnerLink : public NoxTelemetryListener {
public:
    /// Opens the sockets and starts serving. Null (with the reason in `error`) when an endpoint is
    /// refused or can't be opened.
    static std::unique_ptr<RunnerLink> open(const RunnerLinkSettings &settings, RunnerLinkHost &host,
                                            std::string &error);
    /// Stops serving, sends the telemetry still queued (briefly) and closes the sockets.
    ~RunnerLink() override;
    RunnerLink(const RunnerLink &) = delete;
    RunnerLink &operator=(const RunnerLink &) = delete;

    /// The telemetry endpoint as bound or connected (in listen mode, the one a runner must connect to).
    std::string telemetryEndpoint() const;

    /// Answers one request (what the control thread does with each message); for tests and fuzzing.
    std::string handle(const char *data, size_t size);

    // NoxTelemetryListener
    void nodeExecutionStarted(const char *nodeIdentifier) override;
    void nodeExecutionFinished(const char *nodeIdentifier) override;
    void inputPortsUpdated(const char *portIdentifier, bool receivedEvent, bool receivedData,
                           const char *summary) override;
    void outputPortsUpdated(const char *portIdentifier, bool sentEvent, bool sentData,
                            const char *summary) override;
    void eventFinished(unsigned long eventId) override;
    void eventDropped(const char *portIdentifier) override;
    bool wantsPortData(const char *portIdentifier) override;
    void compositionStopped() override;
    void nodeFailed(const char *nodeIdentifier, const char *message) override;

private:
    struct Impl;
    explicit RunnerLink(RunnerLinkHost &host);
    std::unique_ptr<Impl> impl_;
};

/// Whether the endpoint may be used: ipc:// always, tcp:// on loopback always and elsewhere only with
/// CURVE. False with the reason in `error`.
bool isEndpointAllowed(const std::string &endpoint, bool withCurve, std::string &error);
/// The telemetry endpoint that a control endpoint given to --nox-listen implies: "ipc://P" gives
/// "ipc://P.telemetry", "tcp://HOST:PORT" gives "tcp://HOST:*" (a free port, reported by hello).
std::string telemetryEndpointFor(const std::string &listenEndpoint);

}  // namespace nox::runner
