#pragma once

// glimmerpane-receive's monitor window (--window): every received frame, laid over a checkerboard (or the
// --background colour or picture) so that translucency shows, in a resizable window that keeps the frame's
// aspect. Its title gives the source, size, frame rate and latency, once a second. Keys: f full screen,
// a alpha view, s save the frame as PNG, b next background, q or Escape quit.
//
// The window runs on a thread of its own (SDL2, X11 or Wayland). The receiving loop only hands it frames:
// a frame that arrives while the window still has one waiting is dropped for display, never waited for.
// Quitting the window asks the receiving loop to stop through the flag it was opened with.
//
// The tool has at most one window; the functions below act on it and do nothing when none is open, so the
// receiving loop calls them unconditionally.

#include <atomic>
#include <optional>
#include <string>

#include "platform/ndi/NoxNdiLib.h"
#include "tools/glimmerpane-receive/ReceiveComposite.hh"

namespace nox::receive::window {

/// What the command line asked of the window.
struct Options {
    bool enabled = false;
    /// --background, when given.
    std::optional<Background> background;
};

/// Takes --window, --background VALUE and --background=VALUE out of the command line (before "--"), so that
/// the rest of the tool reads the rest. Returns the exit status (2, with a usage error naming the option)
/// when a value is missing or isn't a colour or a readable PNG file.
std::optional<int> takeOptions(int &argc, char **argv, Options &options);

/// Opens the window when the options ask for it. `listing` says the tool was asked to list sources, which
/// has nothing to show (a usage error, 2). Without a display (neither DISPLAY nor WAYLAND_DISPLAY set),
/// or when SDL can't make the window, prints why and returns 1. `stop` is set when the user quits the
/// window; it must outlive the window. On the main thread.
std::optional<int> open(const Options &options, bool listing, std::atomic<bool> &stop);

/// The source being watched, for the title (copied).
void setSource(const std::string &name);

/// Offers a received frame to the window: converted and handed over when the window is ready for one,
/// dropped for display otherwise. Also counts it for the title's figures. Never waits for drawing.
/// Called by the receiving loop.
void offer(const NDIlib_video_frame_v2_t &frame);

/// ", N shown" (frames drawn so far) for the once-a-second report, or "" without a window.
std::string reportSuffix();

/// Closes the window and waits for its thread. Also done at exit.
void close();

}  // namespace nox::receive::window
