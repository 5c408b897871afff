// The line the program logs to say what it publishes and how to watch it: its wording, and the real
// program on the test pattern (no camera on a test machine), once at 1280x720 after start-up and once more
// after glimmerpane-ctl changes the size over the runner link. NDI over the built-in transport on the
// loopback only (tests/support/NdiLoopback.h).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "node/nox.ndi/NoxNdiPublishing.hh"
#include "tests/support/ChildProcess.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/TemporaryFolder.h"

namespace {

TEST(PublishingLine, Wording) {
    using nox::ndi::PublishingFacts;
    struct Case {
        PublishingFacts facts;
        const char *line;
    } cases[] = {
        {{"HOST (Nox Glimmerpane)", "Public", "Glimmerpane Test Pattern", 1280, 720, 60},
         "publishing \"HOST (Nox Glimmerpane)\" in Public: Glimmerpane Test Pattern 1280x720 at 60 fps — "
         "watch: "
         "glimmerpane-receive --window"},
        {{"H (Studio)", "studio, Public", "USB Camera", 640, 480, 30000.0 / 1001},
         "publishing \"H (Studio)\" in studio, Public: USB Camera 640x480 at 29.97 fps — watch: "
         "glimmerpane-receive --window"},
        // No camera known: the size and the rate the frames came at; no groups: the default one.
        {{"H (X)", "", "", 1920, 1080, 24.5},
         "publishing \"H (X)\" in public: 1920x1080 at 24.5 fps — watch: "
         "glimmerpane-receive --window"},
    };
    for (const Case &c : cases) EXPECT_EQ(nox::ndi::describePublishing(c.facts), c.line);
}

/// The lines of `text` that contain `part`.
std::vector<std::string> linesWith(const std::string &text, const std::string &part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(PublishingLine, ProgramSaysWhatItPublishesAndAgainAfterASizeChange) {
    test_support::TemporaryFolder folder("publishing-test");
    const std::string endpoint = "ipc://" + folder.path() + "/control";
    test_support::ChildProcess program(GLIMMERPANE_PATH, {"--nox-listen", endpoint}, {},
                                       {"GLIMMERPANE_VIRTUAL_CAMERAS"});
    ASSERT_TRUE(program.started());

    auto waitForLines = [&](const std::string &part, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            program.waitForLine("\x01", std::chrono::milliseconds(200));  // reads what is there
            if (linesWith(program.errorOutput(), part).size() >= count) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitForLines("publishing \"", 1)) << program.errorOutput();
    const std::vector<std::string> first = linesWith(program.errorOutput(), "publishing \"");
    ASSERT_EQ(first.size(), 1u) << program.errorOutput();
    // "HOST (Nox Glimmerpane)", or "HOST (Nox Glimmerpane PID)" when another program on this host has the
    // name.
    EXPECT_NE(first[0].find("publishing \""), std::string::npos) << first[0];
    EXPECT_NE(first[0].find(" (Nox Glimmerpane"), std::string::npos) << first[0];
    EXPECT_NE(first[0].find(")\" in Public: "), std::string::npos) << first[0];
    EXPECT_NE(
        first[0].find(": Glimmerpane Test Pattern 1280x720 at 60 fps — watch: glimmerpane-receive --window"),
        std::string::npos)
        << first[0];

    for (const char *setting : {"ReceiveLiveVideo:width=640", "ReceiveLiveVideo:height=480"}) {
        const std::string text = setting;
        const size_t equals = text.find('=');
        test_support::ChildProcess ctl(GLIMMERPANE_CTL, {"--endpoint", endpoint, "set",
                                                         text.substr(0, equals), text.substr(equals + 1)});
        EXPECT_EQ(ctl.wait(std::chrono::seconds(20)), 0) << ctl.errorOutput();
    }
    ASSERT_TRUE(waitForLines("Glimmerpane Test Pattern 640x480 at 60 fps", 1)) << program.errorOutput();
    // A moment for a line that shouldn't come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.waitForLine("\x01", std::chrono::milliseconds(200));
    EXPECT_EQ(linesWith(program.errorOutput(), "1280x720 at").size(), 1u) << program.errorOutput();
    EXPECT_EQ(linesWith(program.errorOutput(), "640x480 at").size(), 1u) << program.errorOutput();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(20)), 0) << program.errorOutput();
}

}  // namespace
