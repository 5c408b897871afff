// glimmerpane-receive's monitor window: the pictures it lays frames over (pure functions), its options and
// their usage errors, its exit without a display, and the window itself under a private Xvfb server that
// the test starts (skipped when Xvfb isn't installed): a known frame shows red over the checkerboard on
// one side and the bare checkerboard on the other, "a" shows the alpha, "b" another background, "s" saves
// the frame as received, "q" quits with 0, and --frames still ends a run with the window open.
// NDI over the built-in transport on the loopback only (tests/support/NdiLoopback.h).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NdiLoopback.h"
#include "tests/support/NdiReceive.h"
#include "tests/support/TemporaryFolder.h"
#include "tools/glimmerpane-receive/ReceiveComposite.hh"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using nox::receive::Background;
using nox::receive::RgbaFrame;

RgbaFrame makeFrame(int width, int height, std::vector<uint8_t> rgba) {
    RgbaFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = std::move(rgba);
    return frame;
}

std::vector<int> pixel(const RgbaFrame &frame, int x, int y) {
    const uint8_t *p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(ReceiveComposite, LaysAFrameOverEachBackground) {
    // One row: opaque red, transparent, half-transparent green, opaque with colour in the transparent byte.
    const RgbaFrame frame = makeFrame(4, 1, {255, 0, 0, 255, 9, 9, 9, 0, 0, 255, 0, 128, 10, 20, 30, 255});
    RgbaFrame picture = makeFrame(2, 1, {0, 0, 200, 255, 100, 100, 100, 255});
    Background stretched;
    stretched.kind = Background::Kind::Picture;
    stretched.picture = picture;

    const uint8_t light = nox::receive::checkerLight;
    const int mixedGreen = (255 * 128 + light * 127 + 127) / 255, mixedGrey = (light * 127 + 127) / 255;
    struct Case {
        const char *name;
        Background background;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {"checkerboard",
         Background::checkerboard(),
         {{255, 0, 0, 255},
          {light, light, light, 255},
          {mixedGrey, mixedGreen, mixedGrey, 255},
          {10, 20, 30, 255}}},
        {"black",
         Background::solid({0, 0, 0}, "black"),
         {{255, 0, 0, 255}, {0, 0, 0, 255}, {0, 128, 0, 255}, {10, 20, 30, 255}}},
        {"white",
         Background::solid({255, 255, 255}, "white"),
         {{255, 0, 0, 255}, {255, 255, 255, 255}, {127, 255, 127, 255}, {10, 20, 30, 255}}},
        // The 2-pixel picture stretched over 4 pixels: columns 0-1 from its first pixel, 2-3 from its second.
        {"picture", stretched, {{255, 0, 0, 255}, {0, 0, 200, 255}, {50, 178, 50, 255}, {10, 20, 30, 255}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RgbaFrame out;
        nox::receive::composite(frame, c.background, out);
        ASSERT_EQ(out.width, 4);
        ASSERT_EQ(out.height, 1);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(out, x, 0), c.expected[static_cast<size_t>(x)]) << "x " << x;
    }

    RgbaFrame alpha;
    nox::receive::alphaAsGrey(frame, alpha);
    EXPECT_EQ(pixel(alpha, 0, 0), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(alpha, 1, 0), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(alpha, 2, 0), (std::vector<int>{128, 128, 128, 255}));
}

TEST(ReceiveComposite, CheckerboardSquaresAlternate) {
    const int side = nox::receive::checkerSquare;
    const RgbaFrame clear =
        makeFrame(2 * side, 2 * side, std::vector<uint8_t>(size_t{4} * 4 * side * side, 0));
    RgbaFrame out;
    nox::receive::composite(clear, Background::checkerboard(), out);
    const int light = nox::receive::checkerLight, dark = nox::receive::checkerDark;
    EXPECT_EQ(pixel(out, 0, 0)[0], light);
    EXPECT_EQ(pixel(out, side - 1, side - 1)[0], light);
    EXPECT_EQ(pixel(out, side, 0)[0], dark);
    EXPECT_EQ(pixel(out, 0, side)[0], dark);
    EXPECT_EQ(pixel(out, side, side)[0], light);
}

TEST(ReceiveComposite, ReadsBackgroundValues) {
    test_support::TemporaryFolder folder("receive-window-test");
    const std::string png = folder.path() + "/back.png";
    std::string error;
    ASSERT_TRUE(nox::receive::writePngFile(png, makeFrame(2, 1, {1, 2, 3, 255, 4, 5, 6, 255}), error))
        << error;
    const std::string notPng = folder.path() + "/text.png";
    FILE *file = fopen(notPng.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("not a picture", file);
    fclose(file);

    struct Case {
        std::string text;
        std::optional<Background::Kind> kind;  // nothing: refused
        std::array<uint8_t, 3> color;
        const char *inError;
    } cases[] = {
        {"checkerboard", Background::Kind::Checkerboard, {}, nullptr},
        {"Black", Background::Kind::Color, {0, 0, 0}, nullptr},
        {"gray", Background::Kind::Color, {128, 128, 128}, nullptr},
        {"#204060", Background::Kind::Color, {0x20, 0x40, 0x60}, nullptr},
        {"#fA0", Background::Kind::Color, {0xff, 0xaa, 0x00}, nullptr},
        {png, Background::Kind::Picture, {}, nullptr},
        {"", std::nullopt, {}, "empty"},
        {"chartreuse-ish", std::nullopt, {}, "unknown colour 'chartreuse-ish'"},
        {"#12345", std::nullopt, {}, "unknown colour '#12345'"},
        {"#ggg", std::nullopt, {}, "unknown colour"},
        {folder.path() + "/missing.png", std::nullopt, {}, "No such file"},
        {notPng, std::nullopt, {}, "not a PNG picture"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string reason;
        const std::optional<Background> background = nox::receive::parseBackground(c.text, reason);
        ASSERT_EQ(background.has_value(), c.kind.has_value()) << reason;
        if (!background) {
            EXPECT_NE(reason.find(c.inError), std::string::npos) << reason;
            continue;
        }
        EXPECT_EQ(background->kind, *c.kind);
        if (*c.kind == Background::Kind::Color) {
            EXPECT_EQ(background->color, c.color);
        }
        if (*c.kind == Background::Kind::Picture) {
            EXPECT_EQ(background->picture.width, 2);
            EXPECT_EQ(pixel(background->picture, 1, 0), (std::vector<int>{4, 5, 6, 255}));
        }
    }
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun runTool(const std::vector<std::string> &args, const std::vector<std::string> &set = {},
                const std::vector<std::string> &unset = {}) {
    test_support::ChildProcess tool(GLIMMERPANE_RECEIVE, args, set, unset);
    ToolRun run;
    run.status = tool.wait(std::chrono::seconds(20));
    run.out = tool.output();
    run.err = tool.errorOutput();
    return run;
}

TEST(ReceiveWindow, CommandLine) {
    test_support::TemporaryFolder folder("receive-window-test");
    const std::string notPng = folder.path() + "/notes.png";
    FILE *file = fopen(notPng.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("not a picture", file);
    fclose(file);
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *inError;
    } cases[] = {
        {{"--window", "--background", "nosuch"}, 2, "invalid --background: unknown colour 'nosuch'"},
        {{"--window", "--background=#12"}, 2, "invalid --background: unknown colour '#12'"},
        {{"--window", "--background", folder.path() + "/missing.png"}, 2, "invalid --background: can't read"},
        {{"--window", "--background", notPng}, 2, "invalid --background: can't read"},
        {{"--window", "--background"}, 2, "option '--background' needs a value"},
        {{"--window", "--background="}, 2, "invalid --background: it can't be empty"},
        // After "--" the words are the tool's: here the source to look for.
        {{"--wait", "0.2", "--", "--window"}, 1, "no NDI source matches '--window'"},
        {{"--background", "black"}, 2, "--background needs --window"},
        {{"--window", "--list"}, 2, "--list doesn't take --window"},
        {{"--window", "--wait", "0.2"},
         1,
         "--window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {{"--window", "--background", "white", "--frames", "5"}, 1, "needs a display"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = runTool(c.args, {}, noDisplay);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
    }
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--window"), std::string::npos);
    EXPECT_NE(help.out.find("--background COLOR|FILE.png"), std::string::npos);
}

// ---- The window under Xvfb

/// The path of `program` on PATH, or "".
std::string findProgram(const std::string &program) {
    const char *path = getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
    return "";
}

constexpr int frameWidth = 64, frameHeight = 48;

/// Left half opaque red, right half fully transparent (with colour in it that must not show).
std::vector<uint8_t> halfRedFrame() {
    std::vector<uint8_t> rgba(size_t{frameWidth} * frameHeight * 4);
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x) {
            uint8_t *p = &rgba[(static_cast<size_t>(y) * frameWidth + x) * 4];
            if (x < frameWidth / 2) {
                p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
            } else {
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 0;
            }
        }
    return rgba;
}

/// Sends the half-red frame every 20 ms until destroyed.
class HalfRedSender {
public:
    explicit HalfRedSender(const std::string &name)
        : sender_(test_support::ndi::makeSender(name)), frame_(halfRedFrame()) {
        if (sender_)
            thread_ = std::thread([this] {
                while (!stop_) {
                    NDIlib_video_frame_v2_t video =
                        test_support::ndi::liveVideoFrame(NDIlib_FourCC_video_type_RGBA, frameWidth,
                                                          frameHeight, frame_.data(), frameWidth * 4);
                    NDIlib_send_send_video_v2(sender_.get(), &video);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    ~HalfRedSender() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return sender_ != nullptr; }

private:
    test_support::ndi::SenderPtr sender_;
    std::vector<uint8_t> frame_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

struct DisplayClose {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

/// Xlib's default handler ends the process on any error; windows the tool makes and destroys while it
/// starts (SDL tries renderers) may vanish between listing them and asking their names. Such requests just
/// fail.
int ignoreXError(Display *, XErrorEvent *) {
    return 0;
}

/// The top-level window whose title contains `text`, or 0.
Window findWindow(Display *display, const std::string &text) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::string(name).find(text) != std::string::npos) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

void pressKey(Display *display, Window window, KeySym key) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    for (int type : {KeyPress, KeyRelease}) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.same_screen = True;
        event.xkey.keycode = XKeysymToKeycode(display, key);
        event.xkey.time = CurrentTime;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(display);
}

TEST(ReceiveWindow, ShowsTheFrameOverTheCheckerboardUnderXvfb) {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb isn't installed (Debian package xvfb): the window isn't tried";
    // -terminate: the server ends with its last client, so that it never outlives a test program that dies.
    test_support::ChildProcess server(
        xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-terminate"});
    ASSERT_TRUE(server.started());
    const std::optional<std::string> number = server.waitForLine("");
    ASSERT_TRUE(number && !number->empty()) << server.errorOutput();
    const std::string displayName = ":" + *number;
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(displayName.c_str()));
    ASSERT_TRUE(display) << displayName;
    XSetErrorHandler(ignoreXError);

    const std::string name = test_support::ndi::uniqueName("Window");
    HalfRedSender sender(name);
    ASSERT_TRUE(sender.ok());
    test_support::TemporaryFolder folder("receive-window-test");
    // The tool saves into its working folder: it runs in the temporary one.
    const std::string tool = GLIMMERPANE_RECEIVE;
    // In the AddressSanitizer build the leak check at exit would also judge what the X11, D-Bus and GL
    // client libraries under SDL keep for the life of the process; this test is about the pictures and the
    // keys (the tool's own leaks are checked by the runs without a window).
    std::vector<std::string> environment = {"DISPLAY=" + displayName};
    if (const char *asan = getenv("ASAN_OPTIONS"))
        environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    test_support::ChildProcess receiver(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" --window \"$2\"", folder.path(), tool, name}, environment,
        {"WAYLAND_DISPLAY"});
    ASSERT_TRUE(receiver.started());

    // The title names the source and gives the frame rate once frames arrive.
    Window window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string title;
    while (std::chrono::steady_clock::now() < deadline) {
        window = findWindow(display.get(), name);
        if (window) {
            char *text = nullptr;
            if (XFetchName(display.get(), window, &text) && text) {
                title = text;
                XFree(text);
            }
            if (title.find("64x48") != std::string::npos && title.find(" fps") != std::string::npos) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(window) << receiver.output() << receiver.errorOutput();
    EXPECT_NE(title.find("64x48"), std::string::npos) << title;
    EXPECT_NE(title.find("fps"), std::string::npos) << title;
    EXPECT_NE(title.find("latency"), std::string::npos) << title;

    // Pictures of the window: the frame scaled to the window, keeping its aspect (64x48 opens at 5 times
    // its size), looked at in the middle of the frame's checkerboard squares, away from edges that scaling
    // blurs. Taken again until the window shows what is expected (it has to be sized and drawn first), or
    // the time is up. `expected(x, y)` is the colour at the frame's pixel (x, y).
    auto windowShows = [&](auto expected, const char *what) {
        SCOPED_TRACE(what);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        XWindowAttributes attributes{};
        std::string mismatches = "no picture";
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(XGetWindowAttributes(display.get(), window, &attributes));
            XImage *image = XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
            ASSERT_TRUE(image);
            mismatches.clear();
            if (attributes.width * frameHeight != attributes.height * frameWidth)
                mismatches =
                    "window " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
            for (int y : {8, 24, 40})
                for (int x : {8, 24, 40, 56}) {
                    const unsigned long value = XGetPixel(image, x * attributes.width / frameWidth,
                                                          y * attributes.height / frameHeight);
                    const std::vector<int> seen = {static_cast<int>((value >> 16) & 0xff),
                                                   static_cast<int>((value >> 8) & 0xff),
                                                   static_cast<int>(value & 0xff)};
                    const std::vector<int> wanted = expected(x, y);
                    if (seen != wanted)
                        mismatches += " (" + std::to_string(x) + "," + std::to_string(y) +
                                      "): " + std::to_string(seen[0]) + " " + std::to_string(seen[1]) + " " +
                                      std::to_string(seen[2]) + " instead of " + std::to_string(wanted[0]) +
                                      " " + std::to_string(wanted[1]) + " " + std::to_string(wanted[2]) + ";";
                }
            XDestroyImage(image);
            if (mismatches.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(mismatches, "");
    };
    // Red over the checkerboard on the left, the bare checkerboard on the right.
    windowShows(
        [](int x, int y) {
            const int grey = nox::receive::checkerAt(x, y);
            return x < frameWidth / 2 ? std::vector<int>{255, 0, 0} : std::vector<int>{grey, grey, grey};
        },
        "over the checkerboard");
    EXPECT_NE(nox::receive::checkerLight, nox::receive::checkerDark);
    // "a": the alpha as grey, white where opaque, black where transparent.
    pressKey(display.get(), window, XK_a);
    windowShows(
        [](int x, int) {
            return x < frameWidth / 2 ? std::vector<int>{255, 255, 255} : std::vector<int>{0, 0, 0};
        },
        "alpha");
    // "b": the next background (black), and the frame again.
    pressKey(display.get(), window, XK_b);
    windowShows(
        [](int x, int) {
            return x < frameWidth / 2 ? std::vector<int>{255, 0, 0} : std::vector<int>{0, 0, 0};
        },
        "over black");

    // "s" saves the frame as it arrived (not laid over anything) and prints where.
    pressKey(display.get(), window, XK_s);
    const std::optional<std::string> saved = receiver.waitForLine("Saved ", std::chrono::seconds(10));
    ASSERT_TRUE(saved) << receiver.output() << receiver.errorOutput();
    EXPECT_EQ(saved->rfind(folder.path() + "/glimmerpane-receive-", 0), 0u) << *saved;
    RgbaFrame file;
    std::string error;
    ASSERT_TRUE(nox::receive::readPngFile(*saved, file, error)) << error;
    EXPECT_EQ(file.width, frameWidth);
    EXPECT_EQ(file.height, frameHeight);
    EXPECT_TRUE(file.pixels == halfRedFrame());

    // The once-a-second report counts the frames received and those shown.
    const std::optional<std::string> report = receiver.waitForLine("64x48", std::chrono::seconds(10));
    ASSERT_TRUE(report) << receiver.output();
    EXPECT_NE(report->find(" frames, "), std::string::npos) << *report;
    EXPECT_NE(report->find(" shown)"), std::string::npos) << *report;

    // "q" quits, with 0.
    pressKey(display.get(), window, XK_q);
    EXPECT_EQ(receiver.wait(std::chrono::seconds(10)), 0) << "signal " << receiver.terminationSignal() << "\n"
                                                          << receiver.errorOutput();

    // The receiver's own ends still end it with the window open: here after 10 frames.
    test_support::ChildProcess counted(GLIMMERPANE_RECEIVE, {"--window", "--frames", "10", name}, environment,
                                       {"WAYLAND_DISPLAY"});
    EXPECT_EQ(counted.wait(std::chrono::seconds(20)), 0) << counted.errorOutput();
}

}  // namespace
