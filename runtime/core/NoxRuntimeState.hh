#pragma once

// The runtime state of one running composition: its settings from the command line, the composition's
// entry points, its lifecycle (start, pause, stop, fini), the link to a runner process and the
// composition context that the compiled code works with.

#include <sys/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class NoxTelemetryListener;
struct NoxCompositionContext;

/// Thrown by NoxRuntimeState::init when a composition can't be initialised.
class NoxException : public std::exception {
public:
    explicit NoxException(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

/// The part of the runtime state that callers from the composition reach through the wrappers.
class NoxRuntimePersistentState {
public:
    NoxRuntimePersistentState();
    ~NoxRuntimePersistentState();
    /// True once anyone (the composition, a signal, a dying runner) asked the composition to stop.
    bool isStopRequested() const;
    /// The working directory the composition was started in.
    const char *getWorkingDirectory() const;
    /// The process's current working directory ("" if it can't be read).
    static std::string getCurrentWorkingDirectory();
    /// Registers a callback that runs when the composition is finalised, on the thread that finalises it
    /// (the one that calls fini), after the runner link is closed. Any thread may register.
    void addFiniCallback(std::function<void()> callback);

private:
    friend class NoxRuntimeState;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class NoxRuntimeState {
public:
    NoxRuntimeState();
    ~NoxRuntimeState();
    NoxRuntimeState(const NoxRuntimeState &) = delete;
    NoxRuntimeState &operator=(const NoxRuntimeState &) = delete;

    /// Finds the composition's entry points through `compositionBinaryHandle` (a handle from dlopen)
    /// and opens the runner link. Throws NoxException when an entry point is missing or the runner link
    /// can't be opened (an endpoint refused or in use by another program; the log says why).
    /// `context` and `runtimeText` are reserved for hosts (null and "" when started from main).
    void init(void *context, const char *controlUrl, const char *telemetryUrl, bool isPaused, pid_t runnerPid,
              int runnerPipe, bool continueIfRunnerDies, const char *runtimeText,
              void *compositionBinaryHandle);
    /// Settings of the runner link that the command line gives beside init's arguments, for every runtime
    /// state initialised afterwards in this process: an endpoint to bind (instead of connecting to the
    /// control and telemetry URLs) and a file holding the link's CURVE secret key. Null or "" for none.
    static void setRunnerLinkOptions(const char *listenEndpoint, const char *curveSecretKeyFile);
    /// Sets up the composition, creates its nodes' instance data and starts their triggers.
    void startComposition();
    /// Stops the triggers (waiting for events already running) and finalises the nodes. Called from
    /// any thread; once it has run, isStopped() answers true. Repeated calls do nothing.
    void stopCompositionAsOrderedByComposition();
    /// Requests a stop from any thread without waiting for it: the main thread's event loop performs it.
    void requestStop(const char *reason);
    bool isStopped() const;
    /// True once startComposition has run (whether or not the composition has stopped since).
    bool hasStarted() const;
    /// Stops the composition if it still runs, cleans up its contexts and runs the fini callbacks.
    void fini();

    pid_t getRunnerPid() const;
    /// While termination is disabled, a second interrupt signal does not end the process at once.
    void disableTermination();
    void enableTermination();
    bool isTerminationDisabled() const;

    /// While paused, events are discarded as they arrive (and still end), except the start event, which is
    /// held for the first resume (noxIsPausedHoldingStart).
    void pauseComposition();
    /// Ends the pause and fires the held start event, if any, on the calling thread.
    void unpauseComposition();
    bool isPaused() const;

    // What a runner can do while the composition runs.
    /// Sets an input port from JSON text (locking the node, refreshing its triggers, with telemetry).
    void setInputPortValue(const char *portIdentifier, const char *valueAsJson);
    /// The port's value as a summary (0), JSON text (1) or interprocess text (other); null if none.
    /// The caller frees the text.
    char *getPortValue(const char *portIdentifier, int serialization);
    /// Fires a trigger port by hand with its last value.
    void fireTriggerPortEvent(const char *portIdentifier);

    /// Installs the listener that receives telemetry (null removes it). The listener must outlive its
    /// installation. A runner link, when init opens one, installs itself.
    void setTelemetryListener(NoxTelemetryListener *listener);

    /// Made with the runtime state and destroyed with it; callers borrow it (`state->persistentState->…`).
    const std::unique_ptr<NoxRuntimePersistentState> persistentState;

    // For the runtime library's own modules.
    NoxCompositionContext *compositionContext();
    NoxTelemetryListener *telemetryListener() const;

private:
    void openRunnerLink(const char *controlUrl, const char *telemetryUrl);
    void closeRunnerLink();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
