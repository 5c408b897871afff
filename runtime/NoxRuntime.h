#pragma once

// Process entry: the command line, start-up and shut-down of the composition, and small wrappers
// through which other code reaches the runtime state of the running composition.

#include <pthread.h>
#include <sys/types.h>

#include "platform/heap/NoxCompositionRuntime.h"
#include "platform/heap/NoxRuntimeState.h"

extern "C" {

/// The runtime state of the running composition (set by noxInitInProcess).
extern NoxRuntimeState *noxRuntimeState;
/// The thread that ran the static initialisers: the main thread.
extern pthread_t NoxApp_mainThread;
/// "Top", the identifier of the top-level composition.
extern const char *noxTopLevelCompositionIdentifier;

void noxInit(int argc, char **argv);
void noxInitInProcess(void *context, const char *controlChannel, const char *telemetryChannel,
                      bool startPaused, pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                      const char *runtimeText, void *executableHandle, NoxRuntimeState *existingRuntimeState,
                      bool initializeAppSupport);
NoxRuntimeState *noxFini(void);
void noxFiniRuntimeState(NoxRuntimeState *runtimeState);
bool noxIsCurrentCompositionStopped(void);

/// With a runtime state: its working directory (not to be freed); without: a heap copy of the current
/// working directory, which the caller frees.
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
