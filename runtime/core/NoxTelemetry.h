#pragma once

// What the runtime tells a listener (the runner link, or a test) about a running composition.
// With no listener installed, every telemetry call returns at once and no summary is ever made.
// Called from several threads at once: every thread that runs the composition's events (trigger queues,
// chain workers on the global queue); compositionStopped on the main thread.

class NoxTelemetryListener {
public:
    virtual ~NoxTelemetryListener() = default;
    virtual void nodeExecutionStarted(const char *nodeIdentifier) = 0;
    virtual void nodeExecutionFinished(const char *nodeIdentifier) = 0;
    /// `summary` is null when no data summary was made.
    virtual void inputPortsUpdated(const char *portIdentifier, bool receivedEvent, bool receivedData,
                                   const char *summary) = 0;
    virtual void outputPortsUpdated(const char *portIdentifier, bool sentEvent, bool sentData,
                                    const char *summary) = 0;
    virtual void eventFinished(unsigned long eventId) = 0;
    virtual void eventDropped(const char *portIdentifier) = 0;
    /// Whether a data summary is wanted for the port.
    virtual bool wantsPortData(const char *portIdentifier) = 0;
    /// The composition has stopped (its triggers are stopped and its nodes finalised).
    virtual void compositionStopped() {}
    /// A node failed at something it will go on trying (say, making its sender under the name given), with
    /// a message for people. Once per distinct failure, as the node logs it (see noxReportNodeFailure).
    /// Called from any thread: the one that called the node.
    virtual void nodeFailed(const char *nodeIdentifier, const char *message) {
        (void)nodeIdentifier;
        (void)message;
    }
};

extern "C" {
/// For node classes: reports a failure of the node being called on this thread to the telemetry listener
/// (nodeFailed, with the node's identifier in the composition). The node rate-limits its reports as it does
/// its log lines: once per distinct failure, not on every retry. Nothing happens outside a node call or
/// without a listener. Any thread.
void noxReportNodeFailure(const char *message);
}
