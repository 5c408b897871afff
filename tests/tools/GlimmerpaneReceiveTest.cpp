// glimmerpane-receive against senders started by the test: its command line, listing sources by group,
// and watching a source (a PNG of a known frame, tally, metadata both ways). Built-in transport, loopback
// only, with a private sender registry that the tool inherits through the environment (the NDI loopback
// environment of tests/support).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/NdiReceive.h"
#include "tests/support/Pixels.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using test_support::ndi::makeSender;
using test_support::ndi::uniqueName;
using Sender = test_support::ndi::SenderPtr;

/// What a run of the tool left behind.
struct ToolRun {
    int status = -1;  // exit status, or -1 if it didn't exit normally in time
    std::string out;
    std::string err;
};

/// Runs the tool with `args` and waits up to `timeoutSeconds` for it to end.
ToolRun runTool(const std::vector<std::string> &args, int timeoutSeconds = 40) {
    test_support::ChildProcess tool(GLIMMERPANE_RECEIVE, args);
    ToolRun run;
    run.status = tool.wait(std::chrono::seconds(timeoutSeconds));
    run.out = tool.output();
    run.err = tool.errorOutput();
    return run;
}

constexpr int frameWidth = 64, frameHeight = 48;

/// The test frame in BGRA, top row first: every byte depends on its position and channel.
std::vector<uint8_t> knownFrame() {
    std::vector<uint8_t> bgra(frameWidth * frameHeight * 4);
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x) {
            uint8_t *pixel = &bgra[(y * frameWidth + x) * 4];
            pixel[0] = static_cast<uint8_t>(x * 4);        // blue
            pixel[1] = static_cast<uint8_t>(y * 5);        // green
            pixel[2] = static_cast<uint8_t>(255 - x * 3);  // red
            pixel[3] = static_cast<uint8_t>(128 + (x + y) % 128);
        }
    return bgra;
}

/// Sends the known frame every 20 ms until stopped; keeps what receivers send back.
class FrameSender {
public:
    explicit FrameSender(const std::string &name, const char *groups = nullptr)
        : sender_(makeSender(name, groups)), frame_(knownFrame()) {
        if (sender_) thread_ = std::thread([this] { loop(); });
    }
    ~FrameSender() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return sender_ != nullptr; }
    std::vector<std::string> metadata() {
        std::lock_guard<std::mutex> lock(mutex_);
        return metadata_;
    }
    bool sawProgram() const { return sawProgram_; }
    bool sawPreview() const { return sawPreview_; }

private:
    void loop() {
        for (int index = 0; !stop_; ++index) {
            NDIlib_video_frame_v2_t video = test_support::ndi::liveVideoFrame(
                NDIlib_FourCC_video_type_BGRA, frameWidth, frameHeight, frame_.data(), frameWidth * 4);
            NDIlib_send_send_video_v2(sender_.get(), &video);
            if (index % 10 == 0) {
                char text[] = "<status ok=\"1\"/>";
                NDIlib_metadata_frame_t status{0, NDIlib_send_timecode_synthesize, text};
                NDIlib_send_send_metadata(sender_.get(), &status);
            } else if (index % 10 == 5) {
                // A terminal escape sequence from the network must not reach the user's terminal.
                char text[] = "<clear>\x1b[2J</clear>";
                NDIlib_metadata_frame_t status{0, NDIlib_send_timecode_synthesize, text};
                NDIlib_send_send_metadata(sender_.get(), &status);
            }
            NDIlib_metadata_frame_t received{};
            if (NDIlib_send_capture(sender_.get(), &received, 20) == NDIlib_frame_type_metadata) {
                std::lock_guard<std::mutex> lock(mutex_);
                metadata_.push_back(received.p_data ? received.p_data : "");
                NDIlib_send_free_metadata(sender_.get(), &received);
            }
            NDIlib_tally_t tally{};
            NDIlib_send_get_tally(sender_.get(), &tally, 0);
            if (tally.on_program) sawProgram_ = true;
            if (tally.on_preview) sawPreview_ = true;
        }
    }

    Sender sender_;
    std::vector<uint8_t> frame_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> metadata_;
    std::atomic<bool> sawProgram_{false}, sawPreview_{false};
};

/// Compares a PNG with the known frame (BGRA sent, RGBA saved); the count of differing bytes.
int differencesFromKnownFrame(const std::string &path) {
    const std::optional<test_support::Pixels> saved = test_support::readPng(path);
    if (!saved || saved->width != unsigned{frameWidth} || saved->height != unsigned{frameHeight}) return -1;
    const std::vector<uint8_t> bgra = knownFrame();
    int differences = 0;
    for (unsigned y = 0; y < unsigned{frameHeight}; ++y)
        for (unsigned x = 0; x < unsigned{frameWidth}; ++x) {
            // The known frame is top row first; pixels count rows from the bottom.
            const std::array<uint8_t, 4> rgba = saved->at(x, frameHeight - 1 - y);
            const uint8_t *sent = &bgra[(y * frameWidth + x) * 4];
            differences +=
                (rgba[0] != sent[2]) + (rgba[1] != sent[1]) + (rgba[2] != sent[0]) + (rgba[3] != sent[3]);
        }
    return differences;
}

TEST(GlimmerpaneReceive, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *inOutput;  // looked for in standard output and error
    } cases[] = {
        {{"--help"}, 0, "Usage: glimmerpane-receive"},
        {{"-h"}, 0, "Exit status: 0 success, 1 run-time failure"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--wait"}, 2, "needs a value"},
        {{"--wait", "soon"}, 2, "invalid --wait"},
        {{"--frames", "0"}, 2, "invalid --frames"},
        {{"--max-frame-bytes", "0"}, 2, "invalid --max-frame-bytes"},
        {{"--max-frame-bytes", "lots"}, 2, "invalid --max-frame-bytes"},
        {{"--every", "3"}, 2, "--every needs --save"},
        {{"--metadata", "<unclosed>"}, 2, "isn't well-formed XML"},
        {{"--metadata", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>"}, 0, nullptr},
        {{"--list", "--save", "frame.png"}, 2, "--list doesn't take"},
        {{"one", "two"}, 2, "unexpected argument 'two'"},
        {{"--metadata-file", "/nonexistent/metadata.xml"}, 1, "can't read"},
        {{"--wait", "0.3", "*(no such source here)"}, 1, "no NDI source matches"},
        {{"--wait", "0.3", "--list", "--groups", "nobody-here"}, 0, "No NDI sources found"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        std::vector<std::string> args = c.args;
        if (c.status == 0 && !c.inOutput) {
            // Well-formed metadata (its external entity is never loaded) is accepted: only the missing
            // source makes this run fail.
            args.insert(args.begin(), {"--wait", "0.2", "*(no such source here)"});
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err.find("well-formed"), std::string::npos) << run.err;
            continue;
        }
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.inOutput), std::string::npos) << run.out << run.err;
    }
}

TEST(GlimmerpaneReceive, ListsSourcesWithTheirGroups) {
    const std::string name = uniqueName("Listed");
    Sender sender = makeSender(name, "Public,Studio");
    ASSERT_TRUE(sender);
    const std::string ndiName = NDIlib_send_get_source_name(sender.get())->p_ndi_name;
    const std::string address = NDIlib_send_get_source_name(sender.get())->p_url_address;

    const ToolRun plain = runTool({"--list", "--wait", "1.5"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("NAME"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(ndiName), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(address), std::string::npos) << plain.out;

    const ToolRun grouped = runTool({"--list", "--groups", "public, Elsewhere ,studio", "--wait", "1.5"});
    EXPECT_EQ(grouped.status, 0) << grouped.err;
    const size_t line = grouped.out.find(ndiName);
    ASSERT_NE(line, std::string::npos) << grouped.out;
    const std::string row = grouped.out.substr(line, grouped.out.find('\n', line) - line);
    EXPECT_NE(row.find("public,studio"), std::string::npos) << row;
    EXPECT_EQ(row.find("Elsewhere"), std::string::npos) << row;

    const ToolRun elsewhere = runTool({"--list", "--groups", "Elsewhere", "--wait", "1"});
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(elsewhere.out.find(ndiName), std::string::npos) << elsewhere.out;
}

TEST(GlimmerpaneReceive, WatchesASourceAndSavesItsFrameAsPng) {
    const std::string name = uniqueName("Watched");
    FrameSender sender(name);
    ASSERT_TRUE(sender.ok());
    const test_support::TemporaryFolder folder("glimmerpane-receive-test-png");
    const std::string &dir = folder.path();
    const std::string png = dir + "/latest.png";

    // By a pattern of the name alone; 60 frames at about 50 a second take more than a second, so at
    // least one report line is printed.
    const ToolRun run =
        runTool({"--save", png, "--frames", "60", "--wait", "10", "--program", "--metadata",
                 "<hello from=\"receiver\"/>", "--name", "test receiver", "*" + name.substr(3)});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Connecting to "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(" + name + ")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("64x48  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" fps"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("latency "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Metadata: <status ok=\"1\"/>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Metadata: <clear>?[2J</clear>"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(differencesFromKnownFrame(png), 0);

    EXPECT_TRUE(sender.sawProgram());
    EXPECT_FALSE(sender.sawPreview());
    bool heard = false;
    for (const std::string &text : sender.metadata()) heard = heard || text == "<hello from=\"receiver\"/>";
    EXPECT_TRUE(heard);
}

TEST(GlimmerpaneReceive, SavesEveryNthFrameByNameWithoutHost) {
    const std::string name = uniqueName("Every");
    FrameSender sender(name, "Studio");
    ASSERT_TRUE(sender.ok());
    const test_support::TemporaryFolder folder("glimmerpane-receive-test-every");
    const std::string &dir = folder.path();

    // The bare name finds "<host> (name)"; the source is only in the group asked for.
    const ToolRun run = runTool({"--groups", "studio", "--save", dir + "/frame-%d.png", "--every", "10",
                                 "--frames", "30", "--quiet", "--preview", name});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char *file : {"/frame-10.png", "/frame-20.png", "/frame-30.png"})
        EXPECT_EQ(differencesFromKnownFrame(dir + file), 0) << file;
    struct stat info {};
    EXPECT_NE(stat((dir + "/frame-9.png").c_str(), &info), 0);
    EXPECT_EQ(run.out.find(" fps"), std::string::npos) << "--quiet prints no reports";
    EXPECT_TRUE(sender.sawPreview());
}

}  // namespace

TEST(GlimmerpaneReceive, PrintsMetadataCutShortAtAFewTextsASecondWithControlsEscaped) {
    // A sender flooding the tool with long texts that carry C1 controls: the C1 CSI as a character
    // (U+009B, in UTF-8) and as a lone byte (CSI to a terminal in an 8-bit character set).
    Sender sender = makeSender(uniqueName("Chatty"));
    ASSERT_TRUE(sender);
    std::string text =
        "<flood>\xC2\x9B"
        "31m \x9B"
        "2J \xC2\x85 caf\xC3\xA9 ";
    text += std::string(10000 - text.size() - 8, 'x') + "</flood>";
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::vector<uint8_t> frame = knownFrame();
        while (!stop) {
            NDIlib_video_frame_v2_t video = test_support::ndi::videoFrame(
                NDIlib_FourCC_video_type_BGRA, frameWidth, frameHeight, frame.data());
            NDIlib_send_send_video_v2(sender.get(), &video);
            for (int i = 0; i < 20; ++i) {
                NDIlib_metadata_frame_t m{0, NDIlib_send_timecode_synthesize, text.data()};
                NDIlib_send_send_metadata(sender.get(), &m);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string address = NDIlib_send_get_source_name(sender.get())->p_url_address;
    const ToolRun run = runTool({"--duration", "3", "--quiet", "--wait", "0", address});
    stop = true;
    flood.join();
    EXPECT_EQ(run.status, 0) << run.err;

    size_t printed = 0, longest = 0;
    for (size_t at = 0; (at = run.out.find("Metadata: ", at)) != std::string::npos; ++at) {
        ++printed;
        longest = std::max(longest, run.out.find('\n', at) - at);
    }
    // About ten a second for three seconds, and a count of the rest.
    EXPECT_GE(printed, 5u) << run.out.substr(0, 2000);
    EXPECT_LE(printed, 40u);
    EXPECT_NE(run.out.find("more metadata texts not printed"), std::string::npos);
    EXPECT_LE(longest, 4096u + 100u);
    EXPECT_NE(run.out.find("(cut; 10000 bytes in all)"), std::string::npos) << run.out.substr(0, 5000);
    // Controls gone, other characters kept.
    EXPECT_EQ(run.out.find("\x9B"), std::string::npos);
    EXPECT_EQ(run.out.find("\xC2\x85"), std::string::npos);
    EXPECT_NE(run.out.find("<flood>?31m ?2J ? caf\xC3\xA9 "), std::string::npos) << run.out.substr(0, 200);
}

TEST(GlimmerpaneReceive, RefusesFramesPastItsLimitAndConnectsAgain) {
    // 64×48 BGRA frames are 12,288 bytes: over a limit of 4,096, none is taken.
    const std::string name = uniqueName("Too big");
    FrameSender sender(name);
    ASSERT_TRUE(sender.ok());
    const ToolRun run = runTool(
        {"--max-frame-bytes", "4096", "--frames", "1", "--duration", "2", "--quiet", "*" + name.substr(3)});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("past this receiver's limit of 4096"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0 of 1 frames arrived"), std::string::npos) << run.err;
    // Over the limit the connection goes, and is made again.
    EXPECT_GE(std::count(run.out.begin(), run.out.end(), 'C'), 1) << run.out;
    const ToolRun roomy = runTool({"--max-frame-bytes", "12288", "--frames", "3", "*" + name.substr(3)});
    EXPECT_EQ(roomy.status, 0) << roomy.err;
}
