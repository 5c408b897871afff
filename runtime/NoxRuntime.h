#pragma once

// Process entry: the command line, start-up and shut-down of the composition, and small wrappers
// through which other code reaches the runtime state of the running composition.

#include <pthread.h>
#include <sys/types.h>

#include "runtime/core/NoxCompositionRuntime.h"
#include "runtime/core/NoxRuntimeState.hh"

extern "C" {

/// The runtime state of the running composition (set by noxInitInProcess), borrowed: see noxInitInProcess
/// for who owns it.
extern NoxRuntimeState *noxRuntimeState;
/// The thread that ran the static initialisers: the main thread.
extern pthread_t NoxApp_mainThread;
/// "Top", the identifier of the top-level composition.
extern const char *noxTopLevelCompositionIdentifier;

void noxInit(int argc, char **argv);
/// Initialises and starts the composition under a runtime state. Ownership: a state the caller hands in
/// (`existingRuntimeState`, made with `new NoxRuntimeState`) stays the caller's; with null, this makes
/// one that belongs to the process, which main leaves to the end of the process. Whichever it is, it is
/// destroyed only by noxFiniRuntimeState, after noxFini.
void noxInitInProcess(void *context, const char *controlChannel, const char *telemetryChannel,
                      bool startPaused, pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                      const char *runtimeText, void *executableHandle, NoxRuntimeState *existingRuntimeState,
                      bool initializeAppSupport);
/// Finalises the composition; returns its runtime state (borrowed, valid until noxFiniRuntimeState), or null
/// when none was made.
NoxRuntimeState *noxFini(void);
/// Destroys a runtime state after noxFini (the one noxInitInProcess made or the caller's own), so that it is
/// no longer the current one. Null does nothing.
void noxFiniRuntimeState(NoxRuntimeState *runtimeState);
bool noxIsCurrentCompositionStopped(void);

/// The working directory the composition was started in, or the process's current working directory when
/// there is no runtime state. Returns an owned text the caller frees.
char *noxGetWorkingDirectory(NoxCompositionState *compositionState);
pid_t noxGetRunnerPid(NoxCompositionState *compositionState);
void noxStopComposition(NoxCompositionState *compositionState);
void noxAddCompositionFiniCallback(NoxCompositionState *compositionState, void (*callback)(void));
void noxDisableTermination(NoxCompositionState *compositionState);
void noxEnableTermination(NoxCompositionState *compositionState);

}  // extern "C"

/// The settings that the command line gives.
struct NoxCommandLine {
    char *controlChannel = nullptr;    ///< malloc'd, or null
    char *telemetryChannel = nullptr;  ///< malloc'd, or null
    char *listenEndpoint = nullptr;    ///< malloc'd, or null: the runner link binds it instead of connecting
    char *curveSecretKeyFile = nullptr;  ///< malloc'd, or null: the runner link's CURVE secret key
    bool startPaused = false;
    int runnerPid = 0;
    int runnerPipe = -1;
    bool continueIfRunnerDies = false;
    bool showHelp = false;
    bool showLicenses = false;
    bool initializeAppSupport = false;
};

/// Parses the command line (without acting on it). `parentPid` decides the orphan rule.
NoxCommandLine noxParseCommandLine(int argc, char **argv, pid_t parentPid);
/// Prints the licence notices found in the framework folders on standard output.
void noxPrintLicenseNotices(void);
/// Prints the licence notices of one folder; "" or a missing folder prints the no-licence line.
void noxPrintLicenseNoticesInFolder(const char *folder);
/// The licence folder path (bounded to 1023 bytes), or "" when no framework is present.
void noxGetLicenseFolderPath(char path[1024]);
