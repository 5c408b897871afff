/*
 * Turns an image into one NDI video frame and sends it synchronously, choosing between direct
 * memory, a mapped pixel-pack buffer and the image's own CPU read-back. A null from readIntoBuffer
 * has two meanings, told apart by its failed flag: the buffer doesn't suit this image, so send
 * takes the other read-back, or the read went wrong, so nothing is sent. After a successful read
 * the buffer stays mapped until unmap, which must come before the next read; clear gives the
 * buffer up at the end.
 */
#include "node/nox.ndi/NoxNdiSendVideo.hh"

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlPool.h"

namespace nox::ndi {

NDIlib_video_frame_v2_t bottomUpBgraFrame(const unsigned char *pixels, int width, int height,
                                          size_t bytesPerRow) {
    if (!bytesPerRow) bytesPerRow = size_t{4} * static_cast<size_t>(width);
    NDIlib_video_frame_v2_t frame{};
    frame.xres = width;
    frame.yres = height;
    frame.FourCC = NDIlib_FourCC_video_type_BGRA;
    frame.frame_rate_N = 0;
    frame.frame_rate_D = 0;
    frame.picture_aspect_ratio = 0;
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    frame.timecode = NDIlib_send_timecode_synthesize;
    // Needs at least one row. For packed 1280 × 720 pixels a row takes 5120 bytes, so the pointer
    // moves on by 5120 × 719 = 3681280 bytes and the stride is -5120: the sender starts at the top
    // row and steps back through memory.
    frame.p_data = const_cast<unsigned char *>(pixels) + bytesPerRow * static_cast<size_t>(height - 1);
    frame.line_stride_in_bytes = -static_cast<int>(bytesPerRow);
    frame.p_metadata = nullptr;
    frame.timestamp = 0;
    return frame;
}

const unsigned char *SendVideo::readIntoBuffer(NoxImage image, bool *failed) {
    *failed = false;
    if (image->glInternalFormat == GL_DEPTH_COMPONENT) return nullptr;
    const GLuint name = NoxImage_getGlTextureName(image);
    if (!name) {
        *failed = true;
        return nullptr;
    }
    const size_t bytes = size_t{4} * image->pixelsWide * image->pixelsHigh;
    const unsigned char *mapped = nullptr;
    bool ran = false;
    NoxGlContext_perform([&](NoxGlContext) {
        ran = true;
        const GLenum target = static_cast<GLenum>(image->glTextureTarget);
        // Errors left by earlier GL work are drained first, or the checks below would blame this
        // read-back for them.
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindTexture(target, name);
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &height);
        if (static_cast<uint64_t>(width) != image->pixelsWide ||
            static_cast<uint64_t>(height) != image->pixelsHigh) {
            glBindTexture(target, 0);
            return;  // the image's own read-back knows how to crop
        }
        // Only the byte count decides on reuse: 1280 × 720 and 720 × 1280 both need 3686400 bytes
        // and can share one buffer.
        if (bytes != bufferBytes_) {
            if (buffer_) {
                glDeleteBuffers(1, &buffer_);
                NoxGlPool_logVRAMFreed(bufferBytes_);
            }
            // Both fields go to zero before the new allocation, and the size is set only once it
            // succeeds, so after a failure the next frame tries again and clear finds nothing to
            // delete.
            buffer_ = 0;
            bufferBytes_ = 0;
            glGenBuffers(1, &buffer_);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
            glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
            if (glGetError() != GL_NO_ERROR) {
                glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
                glDeleteBuffers(1, &buffer_);
                buffer_ = 0;
                glBindTexture(target, 0);
                *failed = true;
                return;
            }
            bufferBytes_ = bytes;
            NoxGlPool_logVRAMAllocated(bytes);
        } else {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
        }
        // Rows of 4-byte pixels are always 4-byte aligned: the default pack alignment holds.
        glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(target, 0);
        if (glGetError() == GL_NO_ERROR)
            mapped = static_cast<const unsigned char *>(
                glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT));
        // Unbinding leaves the mapping valid, and keeps later texture reads in this context from
        // landing in the buffer.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (!mapped) *failed = true;
    });
    // If the block never ran, the null result must count as a failure, not as a request for the
    // other read-back.
    if (!ran) *failed = true;
    return mapped;
}

void SendVideo::unmap() {
    NoxGlContext_perform([&](NoxGlContext) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    });
}

bool SendVideo::send(NDIlib_send_instance_t sender, NoxImage image) {
    if (!image || image->pixelsWide == 0 || image->pixelsHigh == 0) return false;
    const int width = static_cast<int>(image->pixelsWide), height = static_cast<int>(image->pixelsHigh);
    // A memory image in the sender's byte order goes out as it is: no texture, no read-back.
    NoxImageMemory memory;
    if (NoxImage_getMemory(image, &memory) && memory.order == NoxImagePixelOrder_Bgra) {
        const NDIlib_video_frame_v2_t frame =
            bottomUpBgraFrame(memory.pixels, width, height, memory.bytesPerRow);
        NDIlib_send_send_video_v2(sender, &frame);
        return true;
    }
    bool failed = false;
    if (const unsigned char *mapped = readIntoBuffer(image, &failed)) {
        const NDIlib_video_frame_v2_t frame = bottomUpBgraFrame(mapped, width, height);
        NDIlib_send_send_video_v2(sender, &frame);  // returns when the library is done with the pixels
        unmap();
        return true;
    }
    if (failed) return false;
    const unsigned char *pixels = NoxImage_getBuffer(image, GL_BGRA);
    if (!pixels) return false;
    const NDIlib_video_frame_v2_t frame = bottomUpBgraFrame(pixels, width, height);
    NDIlib_send_send_video_v2(sender, &frame);
    return true;
}

void SendVideo::clear() {
    if (!buffer_) return;
    NoxGlContext_perform([&](NoxGlContext) { glDeleteBuffers(1, &buffer_); });
    // Logged before the size is reset below.
    NoxGlPool_logVRAMFreed(bufferBytes_);
    buffer_ = 0;
    bufferBytes_ = 0;
}

}  // namespace nox::ndi
