#include "node/nox.ndi/NoxNdiSendVideo.hh"

namespace nox::ndi {

NDIlib_video_frame_v2_t bottomUpBgraFrame(const unsigned char *pixels, int width, int height) {
    NDIlib_video_frame_v2_t frame{};
    frame.xres = width;
    frame.yres = height;
    frame.FourCC = NDIlib_FourCC_video_type_BGRA;
    frame.frame_rate_N = 0;
    frame.frame_rate_D = 0;
    frame.picture_aspect_ratio = 0;
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    frame.timecode = NDIlib_send_timecode_synthesize;
    frame.p_data = const_cast<unsigned char *>(pixels) + size_t{4} * width * (height - 1);
    frame.line_stride_in_bytes = -4 * width;
    frame.p_metadata = nullptr;
    frame.timestamp = 0;
    return frame;
}

bool SendVideo::send(NDIlib_send_instance_t sender, NoxImage image) {
    if (!image || image->pixelsWide == 0 || image->pixelsHigh == 0) return false;
    const unsigned char *pixels = NoxImage_getBuffer(image, GL_BGRA);
    if (!pixels) return false;
    const NDIlib_video_frame_v2_t frame =
        bottomUpBgraFrame(pixels, static_cast<int>(image->pixelsWide), static_cast<int>(image->pixelsHigh));
    NDIlib_send_send_video_v2(sender, &frame);
    return true;
}

void SendVideo::clear() {}

}  // namespace nox::ndi
