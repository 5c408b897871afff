// The other process of the NDI tests: a sender, a receiver, or a probe of the chosen backend, driven by
// its command line and reporting on standard output one "key=value" line at a time.
//
//   ndi_test_peer backend                 which backend serves; whether a sender can be made
//   ndi_test_peer loopback <name>         sender and receiver in this process: video, metadata, tally
//   ndi_test_peer send <name> <frames>    sends pattern frames to whoever connects; reports tally and
//   metadata ndi_test_peer receive <source> <n>    receives n pattern frames from the named source, answers
//   with
//                                         tally and metadata, waits for "<bye/>"
//   ndi_test_peer hold <name>             keeps a sender alive until killed
//   ndi_test_peer sink <source>           receives (and drops) frames until killed

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiPlatform.h"
#include "tests/ndi/NdiTestSupport.hh"
#include "tests/support/NdiReceive.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Both ends take the size from here, so a frame of any other size fails the check. At four bytes a
// pixel a row is 256 bytes and a frame 8192.
constexpr int kWidth = 64, kHeight = 32;

// Flushed line by line because standard output into a pipe is block buffered: a process waiting
// for "ready" would otherwise see nothing until this one exits.
void say(const std::string &line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Returns 1 so that a mode can end with it directly; main passes the value on as the exit status.
int fail(const std::string &why) {
    say("error=" + why);
    return 1;
}

// The index travels in the frame's metadata, from which checkPatternFrame rebuilds the same
// pattern at the other end.
void sendPatternFrame(NDIlib_send_instance_t sender, uint32_t index) {
    std::vector<uint8_t> pixels = test_support::ndi::patternFrame(kWidth * 4, kHeight, index);
    std::string metadata = "<frame index=\"" + std::to_string(index) + "\"/>";
    // Bottom-up in memory, sent top row first with a negative stride, as the program sends its images.
    std::vector<uint8_t> flipped(pixels.size());
    // Row y lands in row 31 - y: the top row starts at byte 7936, the bottom row at byte 0.
    for (int y = 0; y < kHeight; ++y)
        memcpy(flipped.data() + (kHeight - 1 - y) * kWidth * 4, pixels.data() + y * kWidth * 4, kWidth * 4);
    // The data pointer is the top row at byte 7936 and the stride is -256, so each step down the
    // image goes back one row and the last ends at byte 0. A pointer to the start of the buffer
    // would make the reader run in front of it.
    NDIlib_video_frame_v2_t frame =
        test_support::ndi::liveVideoFrame(NDIlib_FourCC_video_type_BGRA, kWidth, kHeight,
                                          flipped.data() + (kHeight - 1) * kWidth * 4, -kWidth * 4);
    // The frame only borrows the text and the pixels. Both are locals, which is enough for this
    // synchronous send but would not be for the asynchronous one.
    frame.p_metadata = metadata.c_str();
    NDIlib_send_send_video_v2(sender, &frame);
}

/// True if `frame` is pattern frame number `index` (taken from its metadata).
bool checkPatternFrame(const NDIlib_video_frame_v2_t &frame, uint32_t &index) {
    if (frame.xres != kWidth || frame.yres != kHeight || !frame.p_metadata) return false;
    // The index comes from the frame itself, so this proves that pixels and metadata belong
    // together, not that frames arrive in order; a caller that cares compares the index too.
    if (sscanf(frame.p_metadata, "<frame index=\"%u\"/>", &index) != 1) return false;
    std::vector<uint8_t> expected = test_support::ndi::patternFrame(kWidth * 4, kHeight, index);
    // Only a stride of exactly +256 passes: top row first and no padding, which lets a single
    // memcmp cover all 8192 bytes.
    return frame.line_stride_in_bytes == kWidth * 4 &&
           memcmp(frame.p_data, expected.data(), expected.size()) == 0;
}

// With a null address the library has to find the source by its name, as the receive and sink
// modes do; loopback passes the address it already knows.
NDIlib_recv_instance_t receiverFor(const char *name, const char *address) {
    NDIlib_recv_create_v3_t settings{};
    settings.source_to_connect_to.p_ndi_name = name;
    settings.source_to_connect_to.p_url_address = address;
    settings.color_format = NDIlib_recv_color_format_fastest;
    settings.bandwidth = NDIlib_recv_bandwidth_highest;
    return NDIlib_recv_create_v3(&settings);
}

int backend() {
    say(std::string("kind=") + NoxNdiPlatform_getBackendKind());
    say(std::string("path=") + NoxNdiPlatform_getRuntimePath());
    say(std::string("reason=") + NoxNdiPlatform_getBackendReason());
    // The process id keeps probes that run at the same time from sharing a source name.
    const std::string name = "probe " + std::to_string(getpid());
    NDIlib_send_create_t settings{name.c_str(), nullptr, false, false};
    NDIlib_send_instance_t sender = NDIlib_send_create(&settings);
    // A sender that cannot be made is a result here, not an error: the mode prints create=0 and
    // still exits with 0.
    say(std::string("create=") + (sender ? "1" : "0"));
    if (sender) say(std::string("address=") + NDIlib_send_get_source_name(sender)->p_url_address);
    NDIlib_send_destroy(sender);
    return 0;
}

int loopback(const std::string &name) {
    say(std::string("kind=") + NoxNdiPlatform_getBackendKind());
    if (!NDIlib_is_supported_CPU() || !NDIlib_version()) return fail("library");
    NDIlib_send_create_t sendSettings{name.c_str(), nullptr, false, false};
    NDIlib_send_instance_t sender = NDIlib_send_create(&sendSettings);
    if (!sender) return fail("send_create");
    const NDIlib_source_t *source = NDIlib_send_get_source_name(sender);
    const std::optional<test_support::ndi::Source> listed = test_support::ndi::findSource(name);
    const bool found = listed && listed->name == source->p_ndi_name;
    if (!found) return fail("finder");
    NDIlib_recv_instance_t receiver = receiverFor(source->p_ndi_name, source->p_url_address);
    // Both ends must see the connection before the first frame goes out, since a frame sent
    // earlier would reach nobody and the capture below would time out.
    if (NDIlib_send_get_no_connections(sender, 10000) != 1) return fail("connections");
    if (!test_support::pollUntil([&] { return NDIlib_recv_get_no_connections(receiver) == 1; }))
        return fail("recv connect");

    // One thread plays both ends, so each frame is captured before the next is sent, and the index
    // must match exactly.
    for (uint32_t i = 0; i < 3; ++i) {
        sendPatternFrame(sender, i);
        NDIlib_video_frame_v2_t video{};
        if (NDIlib_recv_capture_v3(receiver, &video, nullptr, nullptr, 10000) != NDIlib_frame_type_video)
            return fail("capture video");
        uint32_t index = 0;
        const bool ok = checkPatternFrame(video, index) && index == i;
        // Freed only after the check, because the pixels and metadata belong to the receiver's
        // frame until then.
        NDIlib_recv_free_video_v2(receiver, &video);
        if (!ok) return fail("video content");
    }
    NDIlib_metadata_frame_t out{0, NDIlib_send_timecode_synthesize, const_cast<char *>("<to-receiver/>")};
    NDIlib_send_send_metadata(sender, &out);
    NDIlib_metadata_frame_t in{};
    // Null video and audio pointers ask for metadata alone.
    if (NDIlib_recv_capture_v3(receiver, nullptr, nullptr, &in, 10000) != NDIlib_frame_type_metadata ||
        std::string(in.p_data) != "<to-receiver/>")
        return fail("metadata to receiver");
    NDIlib_recv_free_metadata(receiver, &in);
    NDIlib_metadata_frame_t back{0, 0, const_cast<char *>("<to-sender/>")};
    if (!NDIlib_recv_send_metadata(receiver, &back)) return fail("recv_send_metadata");
    NDIlib_metadata_frame_t got{};
    if (NDIlib_send_capture(sender, &got, 10000) != NDIlib_frame_type_metadata ||
        std::string(got.p_data) != "<to-sender/>")
        return fail("metadata to sender");
    NDIlib_send_free_metadata(sender, &got);
    NDIlib_tally_t tally{true, false};
    NDIlib_recv_set_tally(receiver, &tally);
    NDIlib_tally_t seen{};
    // Both flags are checked, so a tally that arrives with program and preview swapped fails as
    // well.
    if (!NDIlib_send_get_tally(sender, &seen, 10000) || !seen.on_program || seen.on_preview)
        return fail("tally");
    // The instances go before NDIlib_destroy, which shuts down the library they depend on.
    NDIlib_recv_destroy(receiver);
    NDIlib_send_destroy(sender);
    NDIlib_destroy();
    say("loopback=ok");
    return 0;
}

int send(const std::string &name, int frames) {
    say(std::string("kind=") + NoxNdiPlatform_getBackendKind());
    NDIlib_send_create_t settings{name.c_str(), nullptr, false, false};
    NDIlib_send_instance_t sender = NDIlib_send_create(&settings);
    if (!sender) return fail("send_create");
    say(std::string("source=") + NDIlib_send_get_source_name(sender)->p_ndi_name);
    if (NDIlib_send_get_no_connections(sender, 15000) < 1) return fail("no receiver");
    for (int i = 0; i < frames; ++i) {
        sendPatternFrame(sender, static_cast<uint32_t>(i));
        // The sender is created with clocking off, so this pause sets the pace: 100 frames take at
        // least a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    NDIlib_tally_t tally{};
    if (!test_support::pollUntil(
            [&] {
                // The flag decides, not the call's return value; the tally lives outside the
                // lambda, so each poll looks at the latest state written to it.
                NDIlib_send_get_tally(sender, &tally, 50);
                return tally.on_program;
            },
            15s))
        return fail("no tally");
    say("tally=program");
    NDIlib_metadata_frame_t metadata{};
    if (NDIlib_send_capture(sender, &metadata, 15000) != NDIlib_frame_type_metadata)
        return fail("no metadata");
    say(std::string("metadata=") + metadata.p_data);
    NDIlib_send_free_metadata(sender, &metadata);
    NDIlib_send_destroy(sender);
    return 0;
}

int receive(const std::string &source, int frames) {
    say(std::string("kind=") + NoxNdiPlatform_getBackendKind());
    NDIlib_recv_instance_t receiver = receiverFor(source.c_str(), nullptr);
    if (!receiver) return fail("recv_create");
    int received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The 20 seconds cover finding the source as well as all frames. Captures wait 200 ms at most,
    // so the deadline is looked at regularly.
    while (received < frames && std::chrono::steady_clock::now() < deadline) {
        NDIlib_video_frame_v2_t video{};
        if (NDIlib_recv_capture_v3(receiver, &video, nullptr, nullptr, 200) != NDIlib_frame_type_video)
            continue;
        uint32_t index = 0;
        // The index is not compared with the count: frames missed while connecting do no harm, but
        // one with wrong pixels ends the run.
        const bool ok = checkPatternFrame(video, index);
        NDIlib_recv_free_video_v2(receiver, &video);
        if (!ok) return fail("video content");
        ++received;
    }
    say("received=" + std::to_string(received));
    if (received < frames) return fail("too few frames");
    NDIlib_tally_t tally{true, false};
    // Tally and metadata go out only after the last frame, which is when the send mode starts
    // waiting for them.
    NDIlib_recv_set_tally(receiver, &tally);
    NDIlib_metadata_frame_t back{0, 0, const_cast<char *>("<from-child/>")};
    NDIlib_recv_send_metadata(receiver, &back);
    // Counted from the start, not from the last frame: 30 seconds in all, so frames done after 5
    // leave 25 for the farewell. Other metadata is freed and passed over.
    while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
        NDIlib_metadata_frame_t metadata{};
        if (NDIlib_recv_capture_v3(receiver, nullptr, nullptr, &metadata, 200) != NDIlib_frame_type_metadata)
            continue;
        const bool bye = std::string(metadata.p_data) == "<bye/>";
        NDIlib_recv_free_metadata(receiver, &metadata);
        if (bye) {
            say("bye");
            NDIlib_recv_destroy(receiver);
            return 0;
        }
    }
    return fail("no bye");
}

int hold(const std::string &name) {
    NDIlib_send_create_t settings{name.c_str(), nullptr, false, false};
    NDIlib_send_instance_t sender = NDIlib_send_create(&settings);
    if (!sender) return fail("send_create");
    // Said once the sender exists, so whoever reads the line can start looking for it.
    say("ready");
    // An upper limit: a process nobody kills ends by itself after a minute.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    NDIlib_send_destroy(sender);
    return 0;
}

int sink(const std::string &source) {
    NDIlib_recv_instance_t receiver = receiverFor(source.c_str(), nullptr);
    bool reported = false;
    // With nothing arriving, 6000 waits of 10 ms last about a minute; arriving frames cut waits
    // short, so a fast stream ends the loop sooner.
    for (int i = 0; i < 6000; ++i) {
        NDIlib_video_frame_v2_t video{};
        if (NDIlib_recv_capture_v3(receiver, &video, nullptr, nullptr, 10) == NDIlib_frame_type_video) {
            NDIlib_recv_free_video_v2(receiver, &video);
            // Reported for the first frame only, so the output stays one line however many follow.
            if (!reported) say("got");
            reported = true;
        }
    }
    NDIlib_recv_destroy(receiver);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // A missing count becomes 0: send then goes straight to waiting for the tally, and receive
    // straight to sending its own.
    const std::string a = argc > 2 ? argv[2] : "", b = argc > 3 ? argv[3] : "0";
    if (mode == "backend") return backend();
    if (mode == "loopback") return loopback(a);
    if (mode == "send") return send(a, atoi(b.c_str()));
    if (mode == "receive") return receive(a, atoi(b.c_str()));
    if (mode == "hold") return hold(a);
    if (mode == "sink") return sink(a);
    // Usage goes to standard error with status 2, apart from the report on standard output and the
    // 1 of a failed mode.
    fprintf(stderr, "usage: ndi_test_peer backend|loopback|send|receive|hold|sink ...\n");
    return 2;
}
