#pragma once

// How the Send NDI Video node puts an image on the network: the image read back as 8-bit BGRA and handed
// to the NDI sender from its last row with a negative stride, so that the bottom-up rows of the GPU image
// go out top row first without a copy on the node's side.
//
// Thread-safety: one object per node instance, used by the node's functions only (one at a time).

#include "platform/ndi/NoxNdiLib.h"
#include "type/NoxImage.h"

namespace nox::ndi {

class SendVideo {
public:
    /// Reads `image` back as BGRA and sends it as one progressive video frame with a synthesized timecode.
    /// False, with nothing sent, when the pixels can't be read.
    bool send(NDIlib_send_instance_t sender, NoxImage image);
    /// Gives back what the read-back keeps between frames.
    void clear();
};

/// The video frame for BGRA rows stored bottom row first (`pixels` holds `width` × `height` pixels):
/// the data pointer on the last row, a negative stride.
NDIlib_video_frame_v2_t bottomUpBgraFrame(const unsigned char *pixels, int width, int height);

}  // namespace nox::ndi
