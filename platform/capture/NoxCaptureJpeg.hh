#pragma once

// The TurboJPEG decompressor that each thread keeps for camera JPEG frames, shared by the capture
// library's conversions and the video node's CPU frames (whose library links this one).

#include <turbojpeg.h>

/// The calling thread's TurboJPEG decompressor: made at the thread's first call, destroyed when the thread
/// ends; null when none could be made.
/// Thread-safety: any thread; each thread gets its own handle, which must not be used by another thread.
tjhandle NoxCapture_threadJpegDecompressor();
