#pragma once

// Event-loop hooks for the runtime library's own modules.

/// Called on the main thread when SIGINT or SIGTERM arrived.
typedef void (*NoxEventLoopStopHandler)(void);
void NoxEventLoop_setStopHandler(NoxEventLoopStopHandler handler);
/// While disabled, a second interrupt signal no longer ends the process at once.
void NoxEventLoop_setTerminationDisabled(bool disabled);
/// Like NoxEventLoop_processEvent, waiting at most the given time for work.
void NoxEventLoop_processEventWithTimeout(int timeoutMilliseconds);
