#pragma once

// The receiving end of NDI for tests: finding a source by name, receivers held in a unique_ptr, waiting
// for a sender to count its receivers, and video frames laid over a test's pixels ready to send.
//
//     test_support::ndi::SenderPtr sender = test_support::ndi::makeSender(name);
//     std::optional<test_support::ndi::Source> source = test_support::ndi::findSource(name);
//     test_support::ndi::ReceiverPtr receiver = test_support::ndi::makeReceiver(*source);
//     ASSERT_TRUE(test_support::ndi::waitForConnections(sender.get(), 1));
//     NDIlib_video_frame_v2_t frame = test_support::ndi::videoFrame(NDIlib_FourCC_video_type_BGRA, 1, 1,
//     pixel); NDIlib_send_send_video_v2(sender.get(), &frame);
//
// Header only: the test program links the NDI library (NoxNdiPlatform) and runs in the NDI loopback
// environment (tests/support/NdiLoopback.h). Thread-safety: as the NDI functions (any thread).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"
#include "tests/support/Wait.h"

namespace test_support::ndi {

struct ReceiverDeleter {
    void operator()(NDIlib_recv_instance_type *receiver) const { NDIlib_recv_destroy(receiver); }
};
struct FinderDeleter {
    void operator()(NDIlib_find_instance_type *finder) const { NDIlib_find_destroy(finder); }
};
/// An NDI receiver, destroyed with its holder.
using ReceiverPtr = std::unique_ptr<NDIlib_recv_instance_type, ReceiverDeleter>;
/// An NDI finder, destroyed with its holder.
using FinderPtr = std::unique_ptr<NDIlib_find_instance_type, FinderDeleter>;

/// A source a finder sees: its NDI name ("HOST (name)") and address.
struct Source {
    std::string name;
    std::string address;
};

/// The source whose NDI name ends in "(<name>)", seen by a finder of `groups` (null: the default group),
/// once it shows within `timeout`; nothing when it doesn't.
inline std::optional<Source> findSource(const std::string &name, const char *groups = nullptr,
                                        std::chrono::milliseconds timeout = defaultTimeout) {
    NDIlib_find_create_t settings{true, groups, nullptr};
    FinderPtr finder(NDIlib_find_create_v2(&settings));
    if (!finder) return std::nullopt;
    std::optional<Source> found;
    const std::string suffix = "(" + name + ")";
    pollUntil(
        [&] {
            uint32_t count = 0;
            const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder.get(), &count);
            for (uint32_t i = 0; i < count; ++i) {
                const std::string ndiName = sources[i].p_ndi_name ? sources[i].p_ndi_name : "";
                if (ndiName.size() >= suffix.size() &&
                    ndiName.compare(ndiName.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    found = Source{ndiName, sources[i].p_url_address ? sources[i].p_url_address : ""};
                    return true;
                }
            }
            return false;
        },
        timeout, 20ms);
    return found;
}

/// The names a finder of `groups` (null: the default group) sees at once, with local sources when
/// `showLocal`, asking the hosts of `extraIps` as well.
inline std::vector<std::string> visibleSources(const char *groups, bool showLocal = true,
                                               const char *extraIps = nullptr) {
    NDIlib_find_create_t settings{showLocal, groups, extraIps};
    FinderPtr finder(NDIlib_find_create_v2(&settings));
    uint32_t count = 0;
    const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder.get(), &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(sources[i].p_ndi_name);
    return names;
}

/// A receiver of the source by its name and address, as a viewer makes one: BGRA (BGRX when opaque)
/// pictures at full bandwidth unless asked otherwise.
inline ReceiverPtr makeReceiver(const Source &source,
                                NDIlib_recv_color_format_e color = NDIlib_recv_color_format_BGRX_BGRA,
                                NDIlib_recv_bandwidth_e bandwidth = NDIlib_recv_bandwidth_highest) {
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to.p_ndi_name = source.name.c_str();
    settings.source_to_connect_to.p_url_address = source.address.c_str();
    settings.color_format = color;
    settings.bandwidth = bandwidth;
    return ReceiverPtr(NDIlib_recv_create_v3(&settings));
}

/// A receiver named "test receiver" of a sender of this process, by the sender's name and address.
inline ReceiverPtr makeReceiver(NDIlib_send_instance_t sender,
                                NDIlib_recv_color_format_e color = NDIlib_recv_color_format_fastest,
                                NDIlib_recv_bandwidth_e bandwidth = NDIlib_recv_bandwidth_highest) {
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to = *NDIlib_send_get_source_name(sender);
    settings.color_format = color;
    settings.bandwidth = bandwidth;
    settings.p_ndi_recv_name = "test receiver";
    return ReceiverPtr(NDIlib_recv_create_v3(&settings));
}

/// Waits until the sender counts `count` receivers; false if `timeout` passes first.
inline bool waitForConnections(NDIlib_send_instance_t sender, int count,
                               std::chrono::milliseconds timeout = defaultTimeout) {
    // The sender announces nothing: ask it.
    return pollUntil([&] { return NDIlib_send_get_no_connections(sender, 0) == count; }, timeout);
}

/// A video frame of `fourCC` over `pixels` (borrowed), rows `stride` bytes apart (0: packed), top row
/// first; everything else zero.
inline NDIlib_video_frame_v2_t videoFrame(NDIlib_FourCC_video_type_e fourCC, int width, int height,
                                          const uint8_t *pixels, int stride = 0) {
    NDIlib_video_frame_v2_t frame{};
    frame.xres = width;
    frame.yres = height;
    frame.FourCC = fourCC;
    frame.p_data = const_cast<uint8_t *>(pixels);  // senders only read it
    frame.line_stride_in_bytes = stride;
    return frame;
}

/// A video frame as a live source sends one: progressive, with a timecode the sender makes.
inline NDIlib_video_frame_v2_t liveVideoFrame(NDIlib_FourCC_video_type_e fourCC, int width, int height,
                                              const uint8_t *pixels, int stride = 0) {
    NDIlib_video_frame_v2_t frame = videoFrame(fourCC, width, height, pixels, stride);
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    frame.timecode = NDIlib_send_timecode_synthesize;
    return frame;
}

}  // namespace test_support::ndi
