// What a receiver sees: the frosted camera frames under the source's name and groups, the tally and
// metadata it sends coming back as the send node's trigger values, and the built program started as a
// process, publishing "Nox Glimmerpane" until it is interrupted.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/ndi/NoxNdiLib.h"
#include "tests/composition/CompositionFixture.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/NdiReceive.h"

extern char **environ;

using namespace test_support::composition;
using test_support::ndi::findSource;
using test_support::ndi::makeReceiver;
using test_support::ndi::ReceiverPtr;
using test_support::ndi::Source;

namespace {

/// How long the tests wait for the composition's source to show.
constexpr std::chrono::milliseconds sourceTimeout = 15s;

/// What a received frame looked like.
struct FrameCheck {
    int width = 0;
    int height = 0;
    int minAlpha = 255, maxAlpha = 0;
    bool colourAboveAlpha = false;
};

/// Receives one video frame (calling `pump` between tries) and checks its pixels.
std::optional<FrameCheck> receiveFrame(NDIlib_recv_instance_t receiver, const std::function<void()> &pump,
                                       std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        NDIlib_video_frame_v2_t frame{};
        if (NDIlib_recv_capture_v3(receiver, &frame, nullptr, nullptr, 50) != NDIlib_frame_type_video) {
            if (pump) pump();
            continue;
        }
        FrameCheck check;
        check.width = frame.xres;
        check.height = frame.yres;
        for (int y = 0; y < frame.yres; y += 7) {
            const uint8_t *row = frame.p_data + static_cast<ptrdiff_t>(y) * frame.line_stride_in_bytes;
            for (int x = 0; x < frame.xres; x += 5) {
                const uint8_t *pixel = row + 4 * x;
                check.minAlpha = std::min<int>(check.minAlpha, pixel[3]);
                check.maxAlpha = std::max<int>(check.maxAlpha, pixel[3]);
                if (pixel[0] > pixel[3] || pixel[1] > pixel[3] || pixel[2] > pixel[3])
                    check.colourAboveAlpha = true;
            }
        }
        NDIlib_recv_free_video_v2(receiver, &frame);
        return check;
    }
    return std::nullopt;
}

void expectFrostedCameraFrame(const FrameCheck &frame) {
    const bool testPatternSize = (frame.width == 640 && frame.height == 480) ||
                                 (frame.width == 1280 && frame.height == 720) ||
                                 (frame.width == 1920 && frame.height == 1080);
    EXPECT_TRUE(testPatternSize) << frame.width << "x" << frame.height;
    // The frost tint's alpha, 0.39, times the mapped image's alpha, which is that of the gradient colours
    // (0.27 to 0.75 for the colours of MakeList); colours premultiplied.
    EXPECT_GE(frame.minAlpha, static_cast<int>(0.39 * 0.26 * 255));
    EXPECT_LE(frame.maxAlpha, static_cast<int>(0.39 * 0.76 * 255) + 1);
    EXPECT_LT(frame.minAlpha, frame.maxAlpha) << "brighter parts take more opaque gradient colours";
    EXPECT_FALSE(frame.colourAboveAlpha);
}

}  // namespace

TEST_F(CompositionTest, AReceiverGetsTheFrostedFramesAndItsTallyAndMetadataComeBack) {
    start();
    ASSERT_TRUE(waitForFramesSent(1));
    const std::string name = test_support::ndi::uniqueName("Composition Test");
    state->setInputPortValue("SendNDIVideo:sourceName", ("\"" + name + "\"").c_str());
    std::optional<Source> source = findSource(name, "public", sourceTimeout);
    ASSERT_TRUE(source) << "the sender was made again under its new name";

    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(receiver);
    std::optional<FrameCheck> frame =
        receiveFrame(receiver.get(), [&] { test_support::pumpMainLoopFor(10ms); });
    ASSERT_TRUE(frame);
    expectFrostedCameraFrame(*frame);

    EXPECT_TRUE(pumpUntil([&] { return portValue("SendNDIVideo:connectionsChanged") == "1"; }));
    const NDIlib_tally_t onProgram{true, false};
    NDIlib_recv_set_tally(receiver.get(), &onProgram);
    EXPECT_TRUE(pumpUntil([&] { return portValue("SendNDIVideo:tallyProgramChanged") == "true"; }));
    EXPECT_EQ(portValue("SendNDIVideo:tallyPreviewChanged"), "false");
    char metadata[] = "<note text=\"from the receiver\"/>";
    NDIlib_metadata_frame_t frameOfMetadata{0, NDIlib_send_timecode_synthesize, metadata};
    ASSERT_TRUE(NDIlib_recv_send_metadata(receiver.get(), &frameOfMetadata));
    EXPECT_TRUE(pumpUntil([&] {
        return portValue("SendNDIVideo:receivedMetadata", 2).find("from the receiver") != std::string::npos;
    }));

    // Another group: the sender is made again in it, and leaves the public group.
    const std::string group = "composition-test-" + std::to_string(getpid());
    receiver.reset();
    state->setInputPortValue("MakeList4:1", ("\"" + group + "\"").c_str());
    EXPECT_TRUE(findSource(name, group.c_str(), sourceTimeout));
    EXPECT_FALSE(findSource(name, "public", 1500ms));
}

namespace {

/// The built program, started with this test program's environment (NDI on loopback).
class ProgramProcess {
public:
    ProgramProcess() {
        char *argv[] = {const_cast<char *>(GLIMMERPANE_PATH), nullptr};
        if (posix_spawn(&pid_, GLIMMERPANE_PATH, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~ProgramProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    /// Sends SIGINT and waits for the exit; the exit status, or -1 if it didn't exit in time.
    int interrupt(std::chrono::milliseconds timeout, std::chrono::milliseconds *took) {
        const auto sent = std::chrono::steady_clock::now();
        kill(pid_, SIGINT);
        while (std::chrono::steady_clock::now() - sent < timeout) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                *took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - sent);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace

TEST(CompositionProgram, PublishesTheFrostedCameraUntilInterrupted) {
    (void)test_support::ndi::registryDir();  // this program's loopback environment, which the child inherits
    ProgramProcess program;
    ASSERT_TRUE(program.running());
    std::optional<Source> source = findSource("Nox Glimmerpane", "public", 30s);
    ASSERT_TRUE(source);
    ReceiverPtr receiver = makeReceiver(*source);
    ASSERT_TRUE(receiver);
    for (int i = 0; i < 3; ++i) {
        std::optional<FrameCheck> frame = receiveFrame(receiver.get(), nullptr);
        ASSERT_TRUE(frame);
        expectFrostedCameraFrame(*frame);
    }
    receiver.reset();

    std::chrono::milliseconds took{};
    EXPECT_EQ(program.interrupt(10s, &took), 0);
    RecordProperty("stopMilliseconds", static_cast<int>(took.count()));
    // A frame under way finishes first; in optimised builds well under a second.
    EXPECT_LT(took, 5s);
}
