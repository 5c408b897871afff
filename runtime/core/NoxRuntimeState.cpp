// The runtime state: finds the composition's entry points, drives its lifecycle on the runtime's own
// serial queue (so the main thread stays free for the work that nodes hand it while they start and
// stop), and stops it when asked by the composition, by a signal or by the death of the runner.

#include "runtime/core/NoxRuntimeState.hh"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"
#include "runtime/core/NoxCompositionContext.hh"
#include "runtime/core/NoxEventLoop.h"
#include "runtime/core/NoxEventLoopPrivate.hh"
#include "runtime/core/NoxRunnerLink.hh"
#include "runtime/core/NoxRunnerWatcher.hh"
#include "runtime/core/NoxTelemetry.h"

namespace {

// The identifier given to each composition state that this runtime creates for its own calls into
// the composition.
constexpr const char *topLevelCompositionIdentifier = "Top";

/// The runtime state that a SIGINT or SIGTERM stops.
std::atomic<NoxRuntimeState *> signalTarget{nullptr};

// The event loop's stop handler takes no argument, so the state is found through signalTarget. It
// is null before init and after the registered state is destroyed, and the signal then does
// nothing here.
void stopOnSignal() {
    if (NoxRuntimeState *state = signalTarget.load()) state->stopCompositionAsOrderedByComposition();
}

// A state moves through these in order: init leads to initialised, startComposition through
// starting to started, the stop through stopping to stopped, and fini to finalised. fini may also
// skip ahead, for a composition that was never started. The steps into starting and stopping are
// compare-and-exchange operations, so of several callers one carries out the transition.
enum class Phase { created, initialised, starting, started, stopping, stopped, finalised };

/// The runner link settings that the command line gives beside init's arguments.
nox::Mutex runnerLinkOptionsMutex;
// Shared by the whole process and copied by openRunnerLink during init, so a value set after init
// has no effect on a link that is already open.
std::string runnerListenEndpoint NOX_GUARDED_BY(runnerLinkOptionsMutex);
std::string runnerCurveSecretKeyFile NOX_GUARDED_BY(runnerLinkOptionsMutex);

/// Holds a composition state for the duration of a scope and pushes it on the thread's stack.
class ScopedCompositionState {
public:
    explicit ScopedCompositionState(NoxRuntimeState *runtimeState)
        : state_(noxCreateCompositionState(runtimeState, topLevelCompositionIdentifier)) {
        noxAddCompositionStateToThreadLocalStorage(state_);
    }
    ~ScopedCompositionState() {
        // Taken off the thread's stack before it is freed, so the stack doesn't refer to a freed
        // state. Scopes on one thread must end in the reverse order of their creation, which local
        // variables ensure.
        noxRemoveCompositionStateFromThreadLocalStorage();
        noxFreeCompositionState(state_);
    }
    NoxCompositionState *get() const { return state_; }

private:
    NoxCompositionState *state_;
};

}  // namespace

// ---- Persistent state

struct NoxRuntimePersistentState::Impl {
    // Set as soon as a stop is asked for, which may be well before the composition has stopped,
    // and not cleared again.
    std::atomic<bool> stopRequested{false};
    // Read once when the state is created, so a later chdir by a node doesn't change what
    // getWorkingDirectory returns.
    std::string workingDirectory = NoxRuntimePersistentState::getCurrentWorkingDirectory();
    nox::Mutex finiCallbacksMutex;
    std::vector<std::function<void()>> finiCallbacks NOX_GUARDED_BY(finiCallbacksMutex);
};

NoxRuntimePersistentState::NoxRuntimePersistentState() : impl_(std::make_unique<Impl>()) {}
NoxRuntimePersistentState::~NoxRuntimePersistentState() = default;

bool NoxRuntimePersistentState::isStopRequested() const {
    return impl_->stopRequested.load();
}

const char *NoxRuntimePersistentState::getWorkingDirectory() const {
    return impl_->workingDirectory.c_str();
}

std::string NoxRuntimePersistentState::getCurrentWorkingDirectory() {
    std::vector<char> buffer(PATH_MAX);
    // getcwd reports ERANGE when the path doesn't fit, and the buffer is then doubled and the call
    // repeated. Any other error, such as a directory that has been removed, gives an empty text.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void NoxRuntimePersistentState::addFiniCallback(std::function<void()> callback) {
    // An empty function would throw when fini calls it, so it is dropped here.
    if (!callback) return;
    nox::Lock guard(impl_->finiCallbacksMutex);
    impl_->finiCallbacks.push_back(std::move(callback));
}

// ---- Runtime state

struct NoxRuntimeState::Impl {
    // The functions that init looks up in the composition's binary. startComposition calls setup,
    // instanceInit and instanceTriggerStart; the stop calls instanceTriggerStop and instanceFini;
    // fini calls cleanup.
    struct EntryPoints {
        void (*setup)() = nullptr;
        void (*cleanup)() = nullptr;
        void (*instanceInit)() = nullptr;
        void (*instanceFini)() = nullptr;
        void (*instanceTriggerStart)() = nullptr;
        void (*instanceTriggerStop)() = nullptr;
        void (*setInputPortValue)(const char *, const char *) = nullptr;
    };

    explicit Impl(NoxRuntimeState *self)
        : compositionContext(self),
          lifecycleQueue(NoxDispatchQueue_createSerial("org.glimmerpane.runtime")) {}
    ~Impl() { NoxDispatchQueue_release(lifecycleQueue); }

    /// Runs a lifecycle step on the runtime's queue. On the main thread, keeps serving main-thread work
    /// while waiting, because nodes starting and stopping may need the main thread.
    void runOnLifecycleQueue(const std::function<void()> &step) {
        // Waiting for a serial queue from one of its own steps would deadlock, so a nested step
        // runs in place.
        if (NoxDispatchQueue_isCurrent(lifecycleQueue)) {
            step();
        } else if (NoxEventLoop_isMainThread()) {
            // `done` and `step` belong to this call and are captured by reference. That works
            // because the loop below doesn't end before the step has finished and stored `done`.
            std::atomic<bool> done{false};
            NoxDispatch_async(lifecycleQueue, [&] {
                step();
                done.store(true);
                // Ends the event loop's wait early, so the main thread notices the finished step
                // without sitting out the timeout.
                NoxEventLoop_wake();
            });
            while (!done.load()) NoxEventLoop_processEventWithTimeout(50);
        } else {
            // Other threads don't serve the main thread's work, so they can simply block until the
            // step is done.
            NoxDispatch_sync(lifecycleQueue, step);
        }
    }

    /// Looks up the node that owns a port, for the runner's port operations.
    const nox::runtime::NodeMetadata *nodeForPort(const char *portIdentifier) {
        // A null or unknown identifier gives nullptr, which callers take as "no such port". The
        // result points into the composition's metadata and isn't owned by the caller.
        if (!portIdentifier) return nullptr;
        auto it = compositionContext.portsByIdentifier.find(portIdentifier);
        if (it == compositionContext.portsByIdentifier.end()) return nullptr;
        return &compositionContext.nodeMetadata[it->second.nodeIndex];
    }

    /// What the runner link may do with the composition. The port records it reads are written only
    /// while the composition is set up and cleaned up, and the link serves port operations only between
    /// the two (it is closed before clean-up).
    class LinkHost : public nox::runner::RunnerLinkHost {
    public:
        LinkHost(NoxRuntimeState &state, Impl &impl) : state_(state), impl_(impl) {}
        std::string compositionTitle() override {
            // Until the start has finished, and for a composition without a title, the runner is
            // given the name of the program without its directory.
            if (portsAvailable() && !impl_.compositionContext.title.empty())
                return impl_.compositionContext.title;
            return program_invocation_short_name;
        }
        bool portsAvailable() override {
            // Loaded once, so that the three comparisons judge the same phase. stopping and
            // stopped count as available because the port records remain until clean-up; finalised
            // doesn't.
            Phase phase = impl_.phase.load();
            return phase == Phase::started || phase == Phase::stopping || phase == Phase::stopped;
        }
        std::vector<nox::runner::PortDescription> ports() override {
            std::vector<nox::runner::PortDescription> list;
            const auto &nodes = impl_.compositionContext.nodeMetadata;
            // Listed node by node, and within a node in the order of its ports. These two indices
            // are also what portsByIdentifier stores for each port.
            for (size_t n = 0; n < nodes.size(); ++n)
                for (size_t p = 0; p < nodes[n].ports.size(); ++p) list.push_back(describe(n, p));
            return list;
        }
        std::optional<nox::runner::PortDescription> port(const std::string &identifier) override {
            auto it = impl_.compositionContext.portsByIdentifier.find(identifier);
            if (it == impl_.compositionContext.portsByIdentifier.end()) return std::nullopt;
            return describe(it->second.nodeIndex, it->second.portIndex);
        }
        std::optional<std::string> portValue(const std::string &identifier, int serialization) override {
            char *text = state_.getPortValue(identifier.c_str(), serialization);
            // A null text means that there is no value to report: the phase is wrong, the port is
            // unknown or its node has no reader for values. The text is allocated with malloc, so
            // it is copied into a string and freed here.
            if (!text) return std::nullopt;
            std::string value = text;
            free(text);
            return value;
        }
        void setPortValue(const std::string &identifier, const std::string &valueJson) override {
            // The state drops the value without a report unless the composition is in the started
            // phase.
            state_.setInputPortValue(identifier.c_str(), valueJson.c_str());
        }
        void fireTriggerPort(const std::string &identifier) override {
            state_.fireTriggerPortEvent(identifier.c_str());
        }
        void pause() override { state_.pauseComposition(); }
        void resume() override { state_.unpauseComposition(); }
        // Goes through requestStop like the other stops from outside, so the stopping itself is
        // done by the main thread.
        void stop() override { state_.requestStop("the runner asked to stop"); }

    private:
        nox::runner::PortDescription describe(size_t nodeIndex, size_t portIndex) {
            const auto &metadata = impl_.compositionContext.nodeMetadata[nodeIndex].ports[portIndex];
            nox::runner::PortDescription description;
            description.identifier = metadata.identifier;
            description.typeName = metadata.typeName;
            description.role = metadata.role;
            const auto &contexts = impl_.compositionContext.nodeContexts;
            // The contexts can be fewer than the metadata entries, so the index is checked before
            // it is used. The two lists are parallel: the same index means the same node.
            NoxNodeContext *node = nodeIndex < contexts.size() ? contexts[nodeIndex] : nullptr;
            NoxPortContext *port = noxGetNodeContextPortContext(node, portIndex);
            description.hasData = port && port->data;
            description.isTrigger = port && port->isTrigger;
            // Without a description: what the port context tells (inputs and outputs look alike there).
            if (description.role.empty() && port)
                description.role = port->isTrigger ? "trig" : port->data ? "" : "ev-in";
            return description;
        }
        NoxRuntimeState &state_;
        Impl &impl_;
    };

    NoxCompositionContext compositionContext;
    NoxDispatchQueue lifecycleQueue;
    // Not owned. Usually the runner link below, which openRunnerLink installs and closeRunnerLink
    // removes.
    std::atomic<NoxTelemetryListener *> telemetryListener{nullptr};
    std::atomic<Phase> phase{Phase::created};
    EntryPoints entry;
    bool startPaused = false;
    pid_t runnerPid = 0;
    // Counts the calls to disableTermination that are still open, so that several nodes can hold
    // off termination independently.
    std::atomic<int> terminationDisabledCount{0};
    std::unique_ptr<nox::runtime::RunnerWatcher> runnerWatcher;
    // Declared before runnerLink because the link refers to the host. Members are destroyed in
    // reverse order, so the link goes first.
    std::unique_ptr<LinkHost> linkHost;
    std::unique_ptr<nox::runner::RunnerLink> runnerLink;
    /// Cleared on destruction, so that stop requests still queued for the main thread find no state.
    std::shared_ptr<std::atomic<NoxRuntimeState *>> liveSelf;
};

NoxRuntimeState::NoxRuntimeState()
    : persistentState(std::make_unique<NoxRuntimePersistentState>()), impl_(std::make_unique<Impl>(this)) {
    // Queued stop requests share this small object rather than the state. It outlives the state
    // for as long as a request still holds it.
    impl_->liveSelf = std::make_shared<std::atomic<NoxRuntimeState *>>(this);
}

NoxRuntimeState::~NoxRuntimeState() {
    // The exchange clears the target only if it is still this state, so a state registered later
    // keeps its signals. A failed exchange overwrites its first argument, hence the local copy of
    // `this`.
    NoxRuntimeState *self = this;
    signalTarget.compare_exchange_strong(self, nullptr);
    impl_->liveSelf->store(nullptr);
    closeRunnerLink();
    // Waits for the watcher's thread. Its callback uses this state, so the thread has to be
    // finished before the members are destroyed.
    impl_->runnerWatcher.reset();
}

void NoxRuntimeState::init(void *, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                           pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *,
                           void *compositionBinaryHandle) {
    // Checked first, because dlsym gives a null handle a meaning of its own on common platforms
    // and would search the program instead.
    if (!compositionBinaryHandle)
        throw NoxException("The composition couldn't be started because no handle to its binary was given.");

    auto find = [compositionBinaryHandle](const char *name) {
        // Clears any earlier error, so that the message fetched after a failed lookup belongs to
        // this symbol.
        dlerror();
        void *symbol = dlsym(compositionBinaryHandle, name);
        if (!symbol) {
            const char *error = dlerror();
            throw NoxException(std::string("The composition couldn't be started because its function ") +
                               name + " couldn't be found: " + (error ? error : "not defined"));
        }
        return symbol;
    };
    // Filled as a local copy and stored only when every lookup has succeeded. If one throws, the
    // state keeps its empty entry points.
    Impl::EntryPoints entry;
    entry.setup = reinterpret_cast<void (*)()>(find("noxSetup"));
    entry.cleanup = reinterpret_cast<void (*)()>(find("noxCleanup"));
    entry.instanceInit = reinterpret_cast<void (*)()>(find("noxInstanceInit"));
    entry.instanceFini = reinterpret_cast<void (*)()>(find("noxInstanceFini"));
    entry.instanceTriggerStart = reinterpret_cast<void (*)()>(find("noxInstanceTriggerStart"));
    entry.instanceTriggerStop = reinterpret_cast<void (*)()>(find("noxInstanceTriggerStop"));
    entry.setInputPortValue =
        reinterpret_cast<void (*)(const char *, const char *)>(find("noxSetInputPortValue"));
    impl_->entry = entry;

    impl_->startPaused = isPaused;
    // Paused from now on, so that a runner's resume that arrives before the start is kept.
    if (isPaused) impl_->compositionContext.pause.pause();
    impl_->runnerPid = runnerPid;
    // Throws if a requested link can't be opened. The watcher and the signal target aren't set up
    // then, and the phase stays at created, so a later startComposition refuses to run.
    openRunnerLink(controlUrl, telemetryUrl);

    // Either of the two is enough to notice the end of the runner; with neither there is nothing
    // to watch and no thread is started.
    if (runnerPid > 0 || runnerPipe >= 0) {
        NoxRuntimeState *self = this;
        impl_->runnerWatcher = std::make_unique<nox::runtime::RunnerWatcher>(
            runnerPid, runnerPipe, [self, continueIfRunnerDies] {
                const char *consequence = continueIfRunnerDies ? "the composition keeps running" : "stopping";
                NoxLogMessage(NoxLogInfo, NOX_LOG_SOURCE, __LINE__, "NoxRuntimeState::watchRunner",
                              "The runner has ended; %s.", consequence);
                // Runs on the watcher's thread. requestStop passes the stop on to the main thread,
                // so the callback can return and the watcher can be joined later.
                if (!continueIfRunnerDies) self->requestStop("the runner ended");
            });
    }

    signalTarget.store(this);
    NoxEventLoop_setStopHandler(stopOnSignal);
    // Stored last, because startComposition takes this phase as proof that the entry points are in
    // place.
    impl_->phase.store(Phase::initialised);
}

void NoxRuntimeState::startComposition() {
    Phase expected = Phase::initialised;
    // Succeeds for one caller only. A second start, a start before init and a start after a stop
    // all find another phase and are refused with a log message.
    if (!impl_->phase.compare_exchange_strong(expected, Phase::starting)) {
        NOX_LOG(NoxLogError, "The composition can't be started (it is not initialised, or already started).");
        return;
    }
    // The three steps share one composition state and must keep this order: the composition is set
    // up, then its instance is initialised, and only then do the triggers start to fire events.
    impl_->runOnLifecycleQueue([this] {
        ScopedCompositionState state(this);
        impl_->entry.setup();
        impl_->entry.instanceInit();
        impl_->entry.instanceTriggerStart();
    });
    // Reached once the triggers have started. Until then, values and events sent to ports from
    // outside are dropped, because those methods require the started phase.
    impl_->phase.store(Phase::started);
}

void NoxRuntimeState::stopCompositionAsOrderedByComposition() {
    // Set before the thread is checked, so isStopRequested is true at once, even when the stop
    // itself is still waiting for the main thread.
    persistentState->impl_->stopRequested.store(true);
    if (!NoxEventLoop_isMainThread()) {
        // Called from the composition's own threads, which may hold node locks that stopping needs:
        // the main thread's event loop performs the stop.
        requestStop("the composition asked to stop");
        return;
    }
    Phase expected = Phase::started;
    // Turns a repeated stop into a no-op: once a first call has moved the phase on, later ones
    // return here. This matters because a signal, the runner and the composition can all ask for a
    // stop.
    if (!impl_->phase.compare_exchange_strong(expected, Phase::stopping)) return;
    // A start still held for a resume never runs now.
    impl_->compositionContext.pause.dropHeldStart();
    impl_->runOnLifecycleQueue([this] {
        ScopedCompositionState state(this);
        // The reverse of the start: the triggers stop first so that no new events arise from them,
        // then running events are waited for, and only then is the instance finalised. The wait is
        // limited to 10 seconds, after which finalising goes ahead with a warning.
        impl_->entry.instanceTriggerStop();
        // Trigger stop returns once every node is free; the workers that freed them may still be
        // returning their threads. Nothing may be finalised under them.
        if (!impl_->compositionContext.scheduler.waitUntilIdle(std::chrono::seconds(10)))
            NOX_LOG(NoxLogWarning, "Events were still running 10 seconds after the triggers stopped.");
        impl_->entry.instanceFini();
    });
    impl_->phase.store(Phase::stopped);
    // The listener hears of it after the phase has changed, so a query made in response already
    // sees a stopped composition.
    if (NoxTelemetryListener *listener = telemetryListener()) listener->compositionStopped();
    // Lets an event loop that is waiting return and look at isStopped again.
    NoxEventLoop_wake();
}

void NoxRuntimeState::requestStop(const char *reason) {
    persistentState->impl_->stopRequested.store(true);
    if (NoxIsDebugEnabled()) NOX_LOG(NoxLogInfo, "Stop requested: %s.", reason ? reason : "");
    // Captures the shared pointer and not `this`. If the state is destroyed before the main thread
    // gets to the request, the pointer inside is null and nothing happens. The phase check in the
    // stop takes care of several queued requests.
    NoxEventLoop_executeOnMainThread(
        [liveSelf = impl_->liveSelf] {
            if (NoxRuntimeState *self = liveSelf->load()) self->stopCompositionAsOrderedByComposition();
        },
        false);
}

bool NoxRuntimeState::isStopped() const {
    Phase phase = impl_->phase.load();
    // Means "not running": it is also true before the start and after fini. Use hasStarted to tell
    // a composition that has yet to start from one that has ended.
    return phase != Phase::starting && phase != Phase::started && phase != Phase::stopping;
}

void NoxRuntimeState::fini() {
    // A composition that is still running is stopped first, since clean-up below requires the
    // stopped phase.
    if (impl_->phase.load() == Phase::started) stopCompositionAsOrderedByComposition();
    // The link reads the port records that clean-up frees.
    closeRunnerLink();
    // A composition that was never started was not set up either, so there is nothing to clean up.
    // A second fini finds the phase finalised and skips this too.
    if (impl_->phase.load() == Phase::stopped) {
        impl_->runOnLifecycleQueue([this] {
            ScopedCompositionState state(this);
            impl_->entry.cleanup();
        });
    }
    impl_->phase.store(Phase::finalised);
    impl_->runnerWatcher.reset();

    std::vector<std::function<void()>> callbacks;
    {
        nox::Lock guard(persistentState->impl_->finiCallbacksMutex);
        // Swapping empties the stored list, so each callback runs once, even if fini is called
        // again. The lock is released before they run, so a callback may call addFiniCallback
        // without blocking on it; what it adds isn't part of this round.
        callbacks.swap(persistentState->impl_->finiCallbacks);
    }
    for (auto &callback : callbacks) callback();
}

bool NoxRuntimeState::hasStarted() const {
    Phase phase = impl_->phase.load();
    // Remains true after stopping and after fini, so code that needs the port records has to
    // exclude finalised itself, as getPortValue does.
    return phase != Phase::created && phase != Phase::initialised && phase != Phase::starting;
}

pid_t NoxRuntimeState::getRunnerPid() const {
    return impl_->runnerPid;
}

void NoxRuntimeState::disableTermination() {
    impl_->terminationDisabledCount.fetch_add(1);
    NoxEventLoop_setTerminationDisabled(true);
}

void NoxRuntimeState::enableTermination() {
    int previous = impl_->terminationDisabledCount.load();
    // Lowers the count by one but not below zero. A failed exchange reloads `previous`, so the
    // loop tries again with the current count.
    while (previous > 0 && !impl_->terminationDisabledCount.compare_exchange_weak(previous, previous - 1)) {
    }
    // `previous` is the count before this call. After two calls to disableTermination the first
    // enable sees 2 and leaves termination disabled, and the second sees 1 and allows it again. An
    // unmatched call sees 0 and also leaves it allowed.
    if (previous <= 1) NoxEventLoop_setTerminationDisabled(false);
}

bool NoxRuntimeState::isTerminationDisabled() const {
    return impl_->terminationDisabledCount.load() > 0;
}

void NoxRuntimeState::pauseComposition() {
    impl_->compositionContext.pause.pause();
}
void NoxRuntimeState::unpauseComposition() {
    // Gives back the start event that was held during the pause, or an empty function if there was
    // none.
    nox::runtime::PauseState::FireFunction heldStart = impl_->compositionContext.pause.resume();
    // The start event that arrived during the pause runs now, as a new event of the start trigger (the
    // trigger functions exist from set-up until the composition stops).
    const Phase phase = impl_->phase.load();
    // starting is included because a resume can arrive while the start is still under way. In the
    // other phases the held event is discarded.
    if (heldStart && (phase == Phase::starting || phase == Phase::started)) heldStart();
}
bool NoxRuntimeState::isPaused() const {
    return impl_->compositionContext.pause.isPaused();
}

void NoxRuntimeState::setInputPortValue(const char *portIdentifier, const char *valueAsJson) {
    // Values that arrive before the start has finished or once stopping has begun are dropped
    // without a message.
    if (impl_->phase.load() != Phase::started || !impl_->entry.setInputPortValue) return;
    impl_->entry.setInputPortValue(portIdentifier, valueAsJson ? valueAsJson : "");
}

char *NoxRuntimeState::getPortValue(const char *portIdentifier, int serialization) {
    // The port records exist from set-up to clean-up.
    if (!hasStarted() || impl_->phase.load() == Phase::finalised) return nullptr;
    const auto *node = impl_->nodeForPort(portIdentifier);
    if (!node || !node->getPortValue) return nullptr;
    ScopedCompositionState state(this);
    // The caller owns the returned text and releases it with free, as LinkHost::portValue does.
    return node->getPortValue(state.get(), portIdentifier, serialization, true);
}

void NoxRuntimeState::fireTriggerPortEvent(const char *portIdentifier) {
    // Stricter than reading a value: a port can still be read after the stop, but an event needs a
    // running composition.
    if (impl_->phase.load() != Phase::started) return;
    const auto *node = impl_->nodeForPort(portIdentifier);
    if (!node || !node->fireTriggerPortEvent) return;
    ScopedCompositionState state(this);
    node->fireTriggerPortEvent(state.get(), portIdentifier);
}

void NoxRuntimeState::setTelemetryListener(NoxTelemetryListener *listener) {
    // Pairs with the acquire load in telemetryListener: a thread that sees the new pointer also
    // sees the listener as it was when it was stored. The listener isn't owned, and nullptr
    // removes it.
    impl_->telemetryListener.store(listener, std::memory_order_release);
}

NoxCompositionContext *NoxRuntimeState::compositionContext() {
    return &impl_->compositionContext;
}

NoxTelemetryListener *NoxRuntimeState::telemetryListener() const {
    return impl_->telemetryListener.load(std::memory_order_acquire);
}

void NoxRuntimeState::setRunnerLinkOptions(const char *listenEndpoint, const char *curveSecretKeyFile) {
    nox::Lock guard(runnerLinkOptionsMutex);
    // Both settings are replaced together, and a null pointer clears its setting.
    runnerListenEndpoint = listenEndpoint ? listenEndpoint : "";
    runnerCurveSecretKeyFile = curveSecretKeyFile ? curveSecretKeyFile : "";
}

void NoxRuntimeState::openRunnerLink(const char *controlUrl, const char *telemetryUrl) {
    nox::runner::RunnerLinkSettings settings;
    settings.controlUrl = controlUrl ? controlUrl : "";
    settings.telemetryUrl = telemetryUrl ? telemetryUrl : "";
    {
        // The lock covers only the two copies, not the opening of the link and the logging below.
        nox::Lock guard(runnerLinkOptionsMutex);
        settings.listenEndpoint = runnerListenEndpoint;
        settings.curveSecretKeyFile = runnerCurveSecretKeyFile;
    }
    // A composition started without any runner address is a normal case: no link is made, no
    // telemetry listener is set and init carries on.
    if (settings.controlUrl.empty() && settings.telemetryUrl.empty() && settings.listenEndpoint.empty())
        return;
    if (!settings.listenEndpoint.empty() && (!settings.controlUrl.empty() || !settings.telemetryUrl.empty()))
        NOX_LOG(NoxLogWarning, "The runner link listens on %s; the control and telemetry URLs are not used.",
                settings.listenEndpoint.c_str());

    // Must exist before the link is opened, because open is given a reference to it, and must stay
    // for as long as the link does.
    impl_->linkHost = std::make_unique<Impl::LinkHost>(*this, *impl_);
    std::string error;
    impl_->runnerLink = nox::runner::RunnerLink::open(settings, *impl_->linkHost, error);
    if (!impl_->runnerLink) {
        NOX_LOG(NoxLogError, "The runner link couldn't be opened: %s.", error.c_str());
        impl_->linkHost.reset();
        // A program that its runner can't reach is of no use to it: it doesn't start.
        throw NoxException("The composition wasn't started because its runner link couldn't be opened.");
    }
    // Installed only after the link has opened, so telemetry isn't sent to a link that failed.
    setTelemetryListener(impl_->runnerLink.get());
    if (!settings.listenEndpoint.empty())
        NOX_LOG(NoxLogInfo, "The runner link listens on %s (telemetry on %s).",
                settings.listenEndpoint.c_str(), impl_->runnerLink->telemetryEndpoint().c_str());
}

void NoxRuntimeState::closeRunnerLink() {
    // Both fini and the destructor call this, and the second call finds nothing left to do.
    if (!impl_->runnerLink) return;
    // Detached before the link is destroyed, so that new telemetry doesn't pick up its pointer. A
    // listener that someone else has set in the meantime stays.
    if (telemetryListener() == impl_->runnerLink.get()) setTelemetryListener(nullptr);
    // The link goes before the host it calls.
    impl_->runnerLink.reset();
    impl_->linkHost.reset();
}
