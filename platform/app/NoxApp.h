#pragma once

// Application services: the application's name, the framework folders, main-thread work and the
// callbacks that run when the composition is finalised.

#include <functional>

class NoxRuntimeState;

/// Runs the block on the main thread and waits for it (at once when called on the main thread).
/// The caller must not hold anything the main thread may be waiting for.
void NoxApp_executeOnMainThread(std::function<void()> block);
/// Queues the block to run on the main thread and returns at once.
void NoxApp_executeOnMainThreadAsync(std::function<void()> block);

extern "C" {

/// The application's name (from the executable's file name), as a heap text that the caller frees.
char *NoxApp_getName(void);
/// The folder holding Nox.framework (with its Documentation/Licenses), or "" when it is absent.
/// The text belongs to the library.
const char *NoxGetFrameworkPath(void);
/// The folder holding NoxRunner.framework when a runner installation provides one, else "".
const char *NoxGetRunnerFrameworkPath(void);
/// Registers a callback that runs when the composition is finalised. Does nothing while no runtime state
/// is set (NoxApp_setRuntimeState).
void NoxAddCompositionFiniCallback(void (*callback)(void));
/// The runtime state whose composition NoxAddCompositionFiniCallback adds to: the runtime sets it when it
/// starts a composition and sets null before it frees that state. Borrowed, valid until it is replaced.
/// Any thread.
void NoxApp_setRuntimeState(NoxRuntimeState *runtimeState);
/// Application start-up for processes started from the desktop. Looked up by name at run time.
void NoxApp_init(bool isStandaloneApplication);

}  // extern "C"
