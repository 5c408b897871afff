#pragma once

// The main thread's event loop: work that must run on the main thread, and the signals that ask the
// process to stop.

#include <functional>

extern "C" {

/// SIGINT and SIGTERM request a clean stop of the running composition. A second interrupt while the
/// stop is under way ends the process at once, unless termination is disabled.
void NoxEventLoop_installSignalHandlers(void);
/// Keeping the process from being throttled while in the background has no meaning here; does nothing.
void NoxEventLoop_disableAppNap(void);
/// Runs the main-thread work that is pending, waiting briefly for some if there is none, and returns,
/// so that the caller can check whether the composition has stopped. `mode` is reserved (0).
void NoxEventLoop_processEvent(int mode);
/// Wakes a main thread that waits in NoxEventLoop_processEvent.
void NoxEventLoop_wake(void);

}  // extern "C"

/// Runs the block on the main thread: at once if called there, otherwise queued for the event loop;
/// `wait` makes the caller wait until it has run.
void NoxEventLoop_executeOnMainThread(std::function<void()> block, bool wait);
/// True on the thread that started the process (or that NoxEventLoop_setMainThread named).
bool NoxEventLoop_isMainThread(void);
/// Names the calling thread the main thread (done before main runs by the program's entry module).
extern "C" void NoxEventLoop_setMainThread(void);
