#pragma once

// What the runtime tells a listener (the runner link, or a test) about a running composition.
// With no listener installed, every telemetry call returns at once and no summary is ever made.

#include <string>

class NoxTelemetryListener {
public:
    virtual ~NoxTelemetryListener() = default;
    virtual void nodeExecutionStarted(const std::string &nodeIdentifier) = 0;
    virtual void nodeExecutionFinished(const std::string &nodeIdentifier) = 0;
    /// `summary` is null when no data summary was made.
    virtual void inputPortsUpdated(const std::string &portIdentifier, bool receivedEvent, bool receivedData,
                                   const char *summary) = 0;
    virtual void outputPortsUpdated(const std::string &portIdentifier, bool sentEvent, bool sentData,
                                    const char *summary) = 0;
    virtual void eventFinished(unsigned long eventId) = 0;
    virtual void eventDropped(const std::string &portIdentifier) = 0;
    /// Whether a data summary is wanted for the port.
    virtual bool wantsPortData(const std::string &portIdentifier) = 0;
};
