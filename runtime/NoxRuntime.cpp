// The command line, start-up and shut-down of the composition, and the wrappers around the runtime
// state of the running composition.

#include "runtime/NoxRuntime.h"

#include <dlfcn.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/app/NoxApp.h"
#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxEventLoop.h"

extern "C" {
// Set together with the file's own runtimeState in noxInitInProcess, and cleared in
// noxFiniRuntimeState when that state is destroyed.
NoxRuntimeState *noxRuntimeState = nullptr;
pthread_t NoxApp_mainThread;
const char *noxTopLevelCompositionIdentifier = "Top";
}

namespace {

/// The current runtime state, borrowed: the host that handed it to noxInitInProcess owns it, or the process
/// when noxInitInProcess made it; noxFiniRuntimeState destroys it and clears this.
NoxRuntimeState *runtimeState = nullptr;

// A composition state that is given decides alone, even if its runtime state is null; the
// process-wide one is used only when none is given. The result may be null, so callers check it.
NoxRuntimeState *runtimeStateOf(NoxCompositionState *compositionState) {
    return compositionState ? compositionState->runtimeState : runtimeState;
}

// Frees the earlier value, so the last of several repeated options wins. The setting must be null
// or heap memory, and value must not point into the old setting.
void replaceText(char *&setting, const char *value) {
    free(setting);
    setting = strdup(value);
}

}  // namespace

// Turns the arguments into settings without starting anything. The strings in the result are heap
// copies that the caller frees, as noxInit does.
NoxCommandLine noxParseCommandLine(int argc, char **argv, pid_t parentPid) {
    NoxCommandLine settings;
    bool controlChannelGiven = false;

    // The desktop launcher may add a process serial number argument; it is not an option.
    char **arguments = static_cast<char **>(malloc(sizeof(char *) * (argc > 0 ? argc : 1)));
    int count = 0;
    // The kept arguments go into an array of their own, because getopt_long may reorder the array
    // it parses; argv stays as it was. With one -psn_ argument among three, count ends at 2.
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "-psn_", 5) == 0)
            settings.initializeAppSupport = true;
        else
            arguments[count++] = argv[i];
    }

    // The position of an entry is its case number in the switch below, so a new option belongs at
    // the end, before the terminating entry. All entries return 0, which leaves optionIndex as the
    // only way to tell them apart.
    static const struct option options[] = {
        {"help", no_argument, nullptr, 0},
        {"nox-control", required_argument, nullptr, 0},
        {"nox-telemetry", required_argument, nullptr, 0},
        {"nox-pause", no_argument, nullptr, 0},
        {"nox-loader", required_argument, nullptr, 0},
        {"nox-runner-pipe", required_argument, nullptr, 0},
        {"nox-continue-if-runner-dies", no_argument, nullptr, 0},
        {"nox-licenses", no_argument, nullptr, 0},
        {"nox-runner-pid", required_argument, nullptr, 0},
        // Beside the options a runner passes: a controller attaches to the program at this endpoint.
        {"nox-listen", required_argument, nullptr, 0},
        {"nox-curve-secret-key", required_argument, nullptr, 0},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0;  // restart the parser (0 also resets its internal state in glibc)
    int optionIndex = 0;
    int result;
    while ((result = getopt_long(count, arguments, "", options, &optionIndex)) != -1) {
        // An unknown option or a missing argument doesn't set optionIndex for this round, so the
        // switch must not run on it. getopt_long prints its own message.
        if (result == '?') continue;
        switch (optionIndex) {
            case 0:
                settings.showHelp = true;
                break;
            case 1:
                replaceText(settings.controlChannel, optarg);
                controlChannelGiven = true;
                break;
            case 2:
                replaceText(settings.telemetryChannel, optarg);
                break;
            case 3:
                settings.startPaused = true;
                break;
            case 4:
                break;  // accepted for compatibility with runners that pass it; no effect
            case 5:
                settings.runnerPipe = atoi(optarg);
                break;
            case 6:
                settings.continueIfRunnerDies = true;
                break;
            case 7:
                settings.showLicenses = true;
                break;
            case 8:
                settings.runnerPid = atoi(optarg);
                break;
            case 9:
                replaceText(settings.listenEndpoint, optarg);
                break;
            case 10:
                replaceText(settings.curveSecretKeyFile, optarg);
                break;
            default:
                NOX_LOG(NoxLogError, "Unknown option %d.", optionIndex);
                break;
        }
    }
    // Only the array is freed. The strings belong to argv, and the option values kept from them
    // were copied by replaceText.
    free(arguments);

    // Started by the system's launcher rather than by a runner or a shell: a desktop application.
    if (!settings.initializeAppSupport && !controlChannelGiven && parentPid == 1)
        settings.initializeAppSupport = true;
    return settings;
}

extern "C" {

// Handles the options that print and exit before any runtime state exists, then starts the
// composition through noxInitInProcess with a handle to this executable. When both are given, help
// takes precedence over the licences.
void noxInit(int argc, char **argv) {
    NoxCommandLine settings = noxParseCommandLine(argc, argv, getppid());

    if (settings.showHelp) {
        printf(
            "Usage: %s [options]\nOptions:\n"
            "  --help                                   Display this information.\n"
            "  --nox-licenses                           Display license information.\n",
            argc > 0 ? argv[0] : "glimmerpane");
        fflush(stdout);
        exit(0);
    }
    if (settings.showLicenses) {
        noxPrintLicenseNotices();
        free(settings.controlChannel);
        free(settings.telemetryChannel);
        free(settings.listenEndpoint);
        free(settings.curveSecretKeyFile);
        exit(0);
    }

    // Must come before noxInitInProcess, which creates and initialises the state. Both strings are
    // freed right afterwards, so the callee must not hold on to these pointers.
    NoxRuntimeState::setRunnerLinkOptions(settings.listenEndpoint, settings.curveSecretKeyFile);
    free(settings.listenEndpoint);
    free(settings.curveSecretKeyFile);

    // The composition's entry points are exported by this executable; the main program's handle
    // finds them.
    void *executableHandle = dlopen(nullptr, RTLD_LAZY);
    // Returning here creates no runtime state, so unless one was set earlier,
    // noxIsCurrentCompositionStopped reports true.
    if (!executableHandle) {
        NOX_LOG(NoxLogInfo,
                "The composition couldn't be started because a handle to the executable couldn't be obtained "
                ": %s",
                dlerror());
        free(settings.controlChannel);
        free(settings.telemetryChannel);
        return;
    }
    noxInitInProcess(nullptr, settings.controlChannel, settings.telemetryChannel, settings.startPaused,
                     settings.runnerPid, settings.runnerPipe, settings.continueIfRunnerDies, "",
                     executableHandle, nullptr, settings.initializeAppSupport);
    // This only drops a reference: the main program stays loaded, so symbols found through the
    // handle remain valid.
    dlclose(executableHandle);
    free(settings.controlChannel);
    free(settings.telemetryChannel);
}

// Adopts the host's runtime state or makes one, publishes it, initialises it and starts the
// composition. The calling thread carries a temporary composition state meanwhile, which both ways
// out remove and free.
void noxInitInProcess(void *context, const char *controlChannel, const char *telemetryChannel,
                      bool startPaused, pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                      const char *runtimeText, void *executableHandle, NoxRuntimeState *existingRuntimeState,
                      bool initializeAppSupport) {
    runtimeState = existingRuntimeState;
    // Signal handlers and the App Nap setting concern the whole process, so they are touched only
    // when no host supplied a state.
    if (!runtimeState) {
        runtimeState = new NoxRuntimeState;
        NoxEventLoop_installSignalHandlers();
        NoxEventLoop_disableAppNap();
    }
    // Published before init, so that code called during initialisation and start can already reach
    // the state.
    noxRuntimeState = runtimeState;
    NoxApp_setRuntimeState(runtimeState);

    NoxCompositionState *compositionState = noxCreateCompositionState(runtimeState, "");
    noxAddCompositionStateToThreadLocalStorage(compositionState);

    try {
        runtimeState->init(context, controlChannel, telemetryChannel, startPaused, runnerPid, runnerPipe,
                           continueIfRunnerDies, runtimeText, executableHandle);
    } catch (const NoxException &exception) {
        // The runtime state stays set after a failed init, so the caller can still get it from
        // noxFini and destroy it with noxFiniRuntimeState.
        NOX_LOG(NoxLogInfo, "%s", exception.what());
        noxRemoveCompositionStateFromThreadLocalStorage();
        noxFreeCompositionState(compositionState);
        return;
    }

    if (initializeAppSupport) {
        // Looked up by name at run time, so the program also works without the app library: if the
        // symbol is absent, the step is skipped.
        if (auto appInit = reinterpret_cast<void (*)(bool)>(dlsym(RTLD_DEFAULT, "NoxApp_init")))
            appInit(true);
    }

    runtimeState->startComposition();
    // Catches a stop requested by the time startComposition returns, and carries it out before
    // this function does.
    if (runtimeState->persistentState->isStopRequested())
        runtimeState->stopCompositionAsOrderedByComposition();

    // Removed from the thread before it is freed, so that the thread never holds a dangling
    // pointer.
    noxRemoveCompositionStateFromThreadLocalStorage();
    noxFreeCompositionState(compositionState);
}

// Ends the composition but destroys nothing. The returned state, null if there is none, is meant
// for noxFiniRuntimeState.
NoxRuntimeState *noxFini(void) {
    if (runtimeState) runtimeState->fini();
    return runtimeState;
}

void noxFiniRuntimeState(NoxRuntimeState *state) {
    if (!state) return;
    // The globals are cleared before the delete and only if they refer to this state, so
    // destroying another one leaves the current one in place.
    if (state == runtimeState) runtimeState = nullptr;
    if (state == noxRuntimeState) {
        noxRuntimeState = nullptr;
        NoxApp_setRuntimeState(nullptr);
    }
    delete state;
}

// No state counts as stopped, which covers the time before start and after noxFiniRuntimeState.
bool noxIsCurrentCompositionStopped(void) {
    return !runtimeState || runtimeState->isStopped();
}

// The result is a heap copy that the caller frees. Without a runtime state, it is the current
// directory of the process.
char *noxGetWorkingDirectory(NoxCompositionState *compositionState) {
    NoxRuntimeState *state = runtimeStateOf(compositionState);
    if (!state) return strdup(NoxRuntimePersistentState::getCurrentWorkingDirectory().c_str());
    return strdup(state->persistentState->getWorkingDirectory());
}

pid_t noxGetRunnerPid(NoxCompositionState *compositionState) {
    NoxRuntimeState *state = runtimeStateOf(compositionState);
    return state ? state->getRunnerPid() : -1;
}

void noxStopComposition(NoxCompositionState *compositionState) {
    if (NoxRuntimeState *state = runtimeStateOf(compositionState))
        state->stopCompositionAsOrderedByComposition();
}

// A null callback or a missing runtime state makes this a no-op, so a callback registered before
// the state exists is dropped.
void noxAddCompositionFiniCallback(NoxCompositionState *compositionState, void (*callback)(void)) {
    NoxRuntimeState *state = runtimeStateOf(compositionState);
    if (state && callback) state->persistentState->addFiniCallback(callback);
}

void noxDisableTermination(NoxCompositionState *compositionState) {
    if (NoxRuntimeState *state = runtimeStateOf(compositionState)) state->disableTermination();
}

void noxEnableTermination(NoxCompositionState *compositionState) {
    if (NoxRuntimeState *state = runtimeStateOf(compositionState)) state->enableTermination();
}

}  // extern "C"
