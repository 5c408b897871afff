// The virtual-camera file (GLIMMERPANE_VIRTUAL_CAMERAS): cameras plugged, resized while streaming,
// plugged back as new devices and unplugged as the file changes; files and lines that are refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/capture/NoxCaptureInternal.hh"
#include "tests/capture/NoxCaptureTestSupport.hh"

namespace {

using namespace std::chrono_literals;

/// A private folder holding the file, named by the variable for the test's length. The watcher thread may
/// apply the file too when it started with the variable set; applying is idempotent, so both agree.
class VirtualCameraFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/glimmerpane-camera-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/cameras";
        setenv("GLIMMERPANE_VIRTUAL_CAMERAS", path_.c_str(), 1);
    }
    void TearDown() override {
        unlink(path_.c_str());
        NoxCaptureVirtualFile_apply();  // unplugs what the test left
        unsetenv("GLIMMERPANE_VIRTUAL_CAMERAS");
        rmdir(folder_.c_str());
    }
    void write(const std::string &text, mode_t mode = 0600) {
        const std::string temporary = path_ + ".new";
        std::ofstream(temporary) << text;
        chmod(temporary.c_str(), mode);
        ASSERT_EQ(rename(temporary.c_str(), path_.c_str()), 0);
        NoxCaptureVirtualFile_apply();
    }
    std::string folder_, path_;
};

struct LastSize {
    Watched<std::pair<int, int>> size;
    NoxCaptureSession::SampleBufferHandler handler() {
        return [this](const NoxCaptureSampleBufferRef &sample) {
            size.update([&](std::pair<int, int> &value) { value = {sample->width(), sample->height()}; });
        };
    }
};

TEST_F(VirtualCameraFile, PlugsResizesReplugsAndUnplugsAsTheFileChanges) {
    write("# a comment\n\nfile-cam | File Camera | 320x240@60 640x360\n");
    NoxCaptureDeviceRef device = NoxCapture_getDeviceWithUniqueId("file-cam");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->localizedName(), "File Camera");
    ASSERT_EQ(device->formats().size(), 2u);
    EXPECT_EQ(device->formats()[0].frameRateRanges.at(0).maxFrameRate, 60);
    EXPECT_EQ(device->formats()[1].width, 640);
    EXPECT_EQ(device->formats()[1].frameRateRanges.at(0).maxFrameRate, 30);

    NoxDispatchQueue queue = NoxDispatchQueue_createSerial("org.glimmerpane.tests.capture.file");
    LastSize last;
    {
        NoxCaptureSession session;
        session.setSampleBufferHandler(last.handler(), queue);
        ASSERT_TRUE(session.setInput(device));
        session.startRunning();
        auto delivers = [&](int width, int height) {
            return last.size.waitFor(
                [&](const std::pair<int, int> &size) {
                    return size == std::pair{width, height};
                },
                5s);
        };
        EXPECT_TRUE(delivers(320, 240));
        // The last field resizes the running stream, without unplugging the camera.
        write("file-cam | File Camera | 320x240@60 640x360 | 200x100\n");
        EXPECT_TRUE(delivers(200, 100));
        EXPECT_EQ(NoxCapture_getDeviceWithUniqueId("file-cam"), device);
        write("file-cam | File Camera | 320x240@60 640x360\n");
        EXPECT_TRUE(delivers(320, 240));
        session.stopRunning();
    }
    NoxDispatchQueue_release(queue);

    // Other formats: the old device is unplugged and a new one takes its place.
    write("file-cam | File Camera | 1280x720@30\n");
    EXPECT_FALSE(device->isConnected());
    NoxCaptureDeviceRef replugged = NoxCapture_getDeviceWithUniqueId("file-cam");
    ASSERT_NE(replugged, nullptr);
    EXPECT_NE(replugged, device);
    EXPECT_EQ(replugged->formats().at(0).width, 1280);

    // A removed file unplugs every camera it described.
    unlink(path_.c_str());
    NoxCaptureVirtualFile_apply();
    EXPECT_FALSE(replugged->isConnected());
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId("file-cam"), nullptr);
}

TEST_F(VirtualCameraFile, BadLinesAreSkippedAndAnUnsafeFileChangesNothing) {
    write(
        "good-cam | Good | 640x480\n"
        "no-formats | Missing\n"
        "tiny | Tiny | 8x8\n"
        "fast | Fast | 640x480@1000\n"
        "bad-size | Bad | 640x480 | 99999x1\n"
        "glimmerpane-test-pattern | Impostor | 640x480\n"
        "good-cam | Twice | 320x240\n");
    EXPECT_NE(NoxCapture_getDeviceWithUniqueId("good-cam"), nullptr);
    for (const char *id : {"no-formats", "tiny", "fast", "bad-size"})
        EXPECT_EQ(NoxCapture_getDeviceWithUniqueId(id), nullptr) << id;
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId("good-cam")->localizedName(), "Good");
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId(NoxCaptureTestPattern_uniqueId)->localizedName(),
              NoxCaptureTestPattern_name);

    // A file others can write is refused as a whole: the cameras stay as they were.
    write("other-cam | Other | 640x480\n", 0622);
    EXPECT_NE(NoxCapture_getDeviceWithUniqueId("good-cam"), nullptr);
    EXPECT_EQ(NoxCapture_getDeviceWithUniqueId("other-cam"), nullptr);
}

}  // namespace
