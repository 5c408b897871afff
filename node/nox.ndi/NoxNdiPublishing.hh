#pragma once

// What a Send NDI Video node publishes, said once in the log so that a user knows what the program does
// and how to watch it:
//
//     publishing "HOST (Nox Glimmerpane)" in Public: Glimmerpane Test Pattern 1280x720 at 60 fps — watch:
//     glimmerpane-receive --window
//
// (one line). The node tells it every frame it has sent; the line is logged after a sender is made, at its
// first frame, and again whenever the camera, the size or the sender changes. The camera is the connected
// capture device whose active format has the frame's size (cameras first, then the test pattern and the
// virtual devices), with that format's rate; when none has, the camera is left out and the rate is the one
// the frames arrive at over their first second.

#include <cstdint>
#include <string>

#include "platform/ndi/NoxNdiLib.h"
#include "type/list/NoxList_NoxText.h"

namespace nox::ndi {

/// What the line says.
struct PublishingFacts {
    std::string ndiName;
    /// The groups, comma-separated; empty: the default group.
    std::string groups;
    /// Empty when unknown.
    std::string camera;
    uint64_t width = 0;
    uint64_t height = 0;
    /// Frames per second.
    double rate = 0;
};

/// The line for `facts`.
std::string describePublishing(const PublishingFacts &facts);

/// Notes that node instance `node` sent a frame of `width` × `height` through `sender`, made for `groups`
/// (borrowed for the call); logs the line when it has something new to say. Any thread; calls for one node
/// come one at a time.
void notePublished(const void *node, NDIlib_send_instance_t sender, NoxList_NoxText groups, uint64_t width,
                   uint64_t height);

/// Forgets what was noted for `node` (its sender is gone).
void forgetPublished(const void *node);

}  // namespace nox::ndi
