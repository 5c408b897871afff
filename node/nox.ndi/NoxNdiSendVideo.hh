#pragma once

// How the Send NDI Video node puts an image on the network. A memory image in BGRA order (the CPU image
// backend's frames) is handed to the sender as it is. Any other image is read back as 8-bit BGRA and handed
// to the NDI sender from its last row with a negative stride, so that the bottom-up rows of the GPU image
// go out top row first without a copy on the node's side.
//
// The read-back goes into a pixel-pack buffer that the node keeps from frame to frame, mapped while the
// sender takes the frame and unmapped afterwards. Reading into fresh memory for every frame (as the image's
// own CPU cache does, once per image) costs a page fault per 4 KiB page: at 1080p that was most of the
// frame's time on this machine (docs/performance.md, "Send NDI Video"). Images the buffer can't serve
// (depth images, records whose size isn't their texture's) are read through NoxImage_getBuffer.
//
// Thread-safety: one object per node instance, used by the node's functions only (one at a time). GL work
// runs inside NoxGlContext_perform blocks; the mapping is held outside them, while the frame is sent, so
// that other threads' GL work isn't held up by the network.

#include <stddef.h>

#include "platform/ndi/NoxNdiLib.h"
#include "type/NoxImage.h"

namespace nox::ndi {

class SendVideo {
public:
    SendVideo() = default;
    SendVideo(const SendVideo &) = delete;
    SendVideo &operator=(const SendVideo &) = delete;

    /// Reads `image` back as BGRA and sends it as one progressive video frame with a synthesized timecode.
    /// False, with nothing sent, when the pixels can't be read.
    bool send(NDIlib_send_instance_t sender, NoxImage image);
    /// Deletes the pixel-pack buffer. Call before the object goes.
    void clear();

private:
    /// Reads the texture into the pack buffer and maps it; null when the buffer can't serve this image.
    const unsigned char *readIntoBuffer(NoxImage image, bool *failed);
    void unmap();

    /// The pack buffer and its size in bytes (0: none yet).
    unsigned int buffer_ = 0;
    size_t bufferBytes_ = 0;
};

/// The video frame for BGRA rows stored bottom row first, `bytesPerRow` apart (0: packed), in `pixels`
/// of `width` × `height` pixels: the data pointer on the last row, a negative stride.
NDIlib_video_frame_v2_t bottomUpBgraFrame(const unsigned char *pixels, int width, int height,
                                          size_t bytesPerRow = 0);

}  // namespace nox::ndi
