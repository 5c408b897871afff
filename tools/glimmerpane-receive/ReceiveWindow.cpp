// glimmerpane-receive's monitor window (see ReceiveWindow.hh).

#include "tools/glimmerpane-receive/ReceiveWindow.hh"

#include <SDL.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log/NoxThreadSafety.hh"

namespace nox::receive::window {

namespace {

// Shows received frames in an SDL window that lives on its own thread, so that drawing never holds
// up receiving. The receiving thread converts a frame into a spare buffer and swaps it into a
// single waiting slot; the window thread swaps it out, lays it over a background or shows its
// alpha, and draws the result. Frames that arrive while the slot is full are counted but not
// shown. Options are taken first, then the window is opened, fed and closed. Closing the window or
// pressing a quit key only raises the caller's stop flag; the window itself stays until close()
// joins its thread.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

/// Shown before the first frame: a transparent frame of this size, so the window shows the background.
constexpr int waitingWidth = 640, waitingHeight = 360;
/// A frame narrower than this opens the window at a whole multiple of its size.
constexpr int smallestWindowWidth = 320;

// Returns the exit status so that a caller can report and leave in one statement.
int usageError(const std::string &message) {
    fprintf(stderr, "glimmerpane-receive: %s\nTry 'glimmerpane-receive --help' for more information.\n",
            message.c_str());
    return exitUsage;
}

/// The current time in the NDI timestamp unit: 100 ns since the Unix epoch.
int64_t nowIn100ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

/// The window and what it shows.
/// Thread-safety: `mutex_` guards the frame waiting to be shown, the source name and the title's figures;
/// `shown_` and `closing_` are atomic; the SDL objects and everything else belong to the window thread.
class Monitor {
public:
    Monitor(const Options &options, std::atomic<bool> &stop) : stop_(stop) {
        // The user's choice goes first, because index 0 is the one shown at the start and the one
        // the title leaves unnamed. A chosen checkerboard isn't added, as it follows anyway.
        if (options.background && options.background->kind != Background::Kind::Checkerboard)
            backgrounds_.push_back(*options.background);
        backgrounds_.push_back(Background::checkerboard());
        backgrounds_.push_back(Background::solid({0, 0, 0}, "black"));
        backgrounds_.push_back(Background::solid({255, 255, 255}, "white"));
    }

    /// Starts the window thread and waits until the window is open: "" then, else why it couldn't be.
    std::string start() {
        std::promise<std::string> opened;
        std::future<std::string> result = opened.get_future();
        // The promise moves into the thread, so it outlives this call's stack frame; `mutable`
        // lets run() take it by plain reference.
        thread_ = std::thread([this, promise = std::move(opened)]() mutable { run(promise); });
        std::string error = result.get();
        // After a failure run() is on its way out. It has to be joined here, since destroying a
        // joinable std::thread ends the program.
        if (!error.empty()) thread_.join();
        return error;
    }

    /// Ends the window thread. On the thread that started it.
    void finish() {
        // Set before the wake: the other way round the loop could wake, still see false and go
        // back to waiting.
        closing_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
    }

    void setSource(const std::string &name) {
        nox::Lock lock(mutex_);
        source_ = name;
    }

    void offer(const NDIlib_video_frame_v2_t &frame) {
        {
            nox::Lock lock(mutex_);
            // Counted before the check for a full slot, so the title gives the rate received, not
            // the rate drawn.
            ++received_;
            width_ = frame.xres;
            height_ = frame.yres;
            if (frame.timestamp != NDIlib_recv_timestamp_undefined && frame.timestamp > 0) {
                // Both times are in units of 100 ns, so 1e4 of them make a millisecond: a
                // difference of 21000 is 2.1 ms. The sender's clock is compared with this
                // machine's, so any offset between the two is part of the figure.
                latencySum_ += static_cast<double>(nowIn100ns() - frame.timestamp) / 1e4;
                ++latencyCount_;
            }
            if (hasWaiting_) return;  // the window hasn't taken the last one yet: dropped for display
        }
        // Converted outside the lock into a buffer only this thread touches, then swapped in.
        if (!toRgba(frame, spare_)) return;
        {
            nox::Lock lock(mutex_);
            // The slot is still empty, since only this thread fills it. The swap exchanges buffers
            // without copying pixels, so the lock is held briefly, and `spare_` gets an old buffer
            // whose memory the next conversion can reuse.
            std::swap(spare_, waiting_);
            hasWaiting_ = true;
        }
        wake();
    }

    long shown() const { return shown_; }

private:
    /// Wakes the window thread from its wait for events (SDL_PushEvent may be called from any thread).
    void wake() {
        // No event is pushed until the window is up. A missed one costs at most a 200 ms wait,
        // because the loop looks at the waiting slot and `closing_` after each wait, with or
        // without an event.
        if (!sdlStarted_) return;
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }

    void run(std::promise<std::string> &opened) {
        // The tool's own handlers stop it on SIGINT and SIGTERM.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL reads this when a texture is created, so it has to be set before the first draw().
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            opened.set_value(std::string("couldn't start the video subsystem: ") + SDL_GetError());
            return;
        }
        window_ =
            SDL_CreateWindow("glimmerpane-receive", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             waitingWidth, waitingHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!window_ || !renderer_) {
            // The error text is copied before the clean-up calls, which may replace it. start()
            // wakes at this point but still joins, so the clean-up finishes before it returns.
            opened.set_value(std::string("couldn't open the window: ") + SDL_GetError());
            if (window_) SDL_DestroyWindow(window_);
            SDL_Quit();
            return;
        }
        frame_.width = waitingWidth;
        frame_.height = waitingHeight;
        frame_.pixels.assign(static_cast<size_t>(waitingWidth) * waitingHeight * 4, 0);
        // Set before the promise is fulfilled, so that a frame offered as soon as start() returns
        // can already wake the loop.
        sdlStarted_ = true;
        opened.set_value("");

        // Already due, so the first pass of the loop sets the title.
        auto nextTitle = std::chrono::steady_clock::now();
        bool recomposite = true, redraw = true;
        while (!closing_) {
            SDL_Event event;
            // The timeout keeps the title going when neither frames nor events come, so it can
            // fall back to "no video".
            if (SDL_WaitEventTimeout(&event, 200)) {
                // Empties the queue before drawing, so a burst of resize events costs one redraw,
                // not one each.
                do handle(event, recomposite, redraw);
                while (SDL_PollEvent(&event));
            }
            if (takeWaiting()) recomposite = true;
            // Two levels of work: `recomposite` rebuilds the picture and implies a redraw, while
            // `redraw` alone presents the same picture again, as after a resize.
            if (recomposite) {
                if (alphaView_)
                    alphaAsGrey(frame_, picture_);
                else
                    composite(frame_, backgrounds_[backgroundIndex_], picture_);
                recomposite = false;
                redraw = true;
            }
            if (redraw) {
                draw();
                redraw = false;
            }
            if (std::chrono::steady_clock::now() >= nextTitle) {
                updateTitle();
                nextTitle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
        }
        // Cleared first so that later calls to wake() push nothing. Then the objects go in reverse
        // order of creation, the texture before its renderer and the renderer before its window.
        sdlStarted_ = false;
        if (texture_) SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    void handle(const SDL_Event &event, bool &recomposite, bool &redraw) {
        switch (event.type) {
            case SDL_QUIT:
                stop_ = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) stop_ = true;
                // Done for window events of every kind, which covers a window that was resized or
                // uncovered.
                redraw = true;
                break;
            case SDL_KEYDOWN:
                // Without this, holding a key down would flip full screen or the alpha view over
                // and over, or save a file for each repeat.
                if (event.key.repeat) break;
                switch (event.key.keysym.sym) {
                    case SDLK_f: {
                        const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
                        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                        redraw = true;
                        break;
                    }
                    case SDLK_a:
                        alphaView_ = !alphaView_;
                        recomposite = true;
                        updateTitle();
                        break;
                    case SDLK_s:
                        save();
                        break;
                    case SDLK_b:
                        backgroundIndex_ = (backgroundIndex_ + 1) % backgrounds_.size();
                        // Leaves the alpha view, in which no background is visible, so that the
                        // key always has an effect on the picture.
                        alphaView_ = false;
                        recomposite = true;
                        updateTitle();
                        break;
                    case SDLK_q:
                    case SDLK_ESCAPE:
                        stop_ = true;
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }

    /// Takes the frame waiting to be shown, if any; sizes the window to a frame of a new size.
    bool takeWaiting() {
        {
            nox::Lock lock(mutex_);
            if (!hasWaiting_) return false;
            // Hands the frame shown until now back as the slot's old buffer, so three buffers go
            // round between the two threads: spare, waiting and shown.
            std::swap(waiting_, frame_);
            hasWaiting_ = false;
        }
        // From here on `frame_` is a received picture and no longer the transparent placeholder,
        // so it can be saved and its draws are counted.
        hasFrame_ = true;
        // Fitted only when the frame's size changes, so a size the user gave the window by hand
        // lasts while the video keeps its format.
        if (frame_.width != fittedWidth_ || frame_.height != fittedHeight_) fitWindow();
        return true;
    }

    /// Gives the window the frame's size: scaled down to fit the display, or up by a whole factor when
    /// the frame is small. Not in full screen.
    void fitWindow() {
        // Noted before the full screen test, so a size that arrives in full screen counts as dealt
        // with and doesn't resize the window later.
        fittedWidth_ = frame_.width;
        fittedHeight_ = frame_.height;
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) return;
        double scale = 1;
        // Integer division rounds the factor up: a frame 100 wide gives (320 + 99) / 100 = 4, so
        // 400 pixels, and one 160 wide gives 2.
        if (frame_.width < smallestWindowWidth)
            scale = (smallestWindowWidth + frame_.width - 1) / frame_.width;
        SDL_Rect bounds;
        // Leaves a tenth of the usable area free for borders. With 2000x1000 usable, an 1800x1800
        // frame gets min(1, 0.5) = 0.5 and opens at 900x900. If SDL can't tell the bounds, the
        // scale stays as it is.
        if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_), &bounds) == 0)
            scale = std::min(scale, std::min(0.9 * bounds.w / frame_.width, 0.9 * bounds.h / frame_.height));
        SDL_SetWindowSize(window_, std::max(1, static_cast<int>(frame_.width * scale)),
                          std::max(1, static_cast<int>(frame_.height * scale)));
    }

    void draw() {
        // The texture is kept between draws and made anew only for another picture size. After a
        // failed creation it is null, so the next draw tries again.
        if (!texture_ || textureWidth_ != picture_.width || textureHeight_ != picture_.height) {
            if (texture_) SDL_DestroyTexture(texture_);
            // RGBA32 means the byte order R, G, B, A on any machine, which is how RgbaFrame stores
            // its pixels.
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                         picture_.width, picture_.height);
            textureWidth_ = picture_.width;
            textureHeight_ = picture_.height;
        }
        // Dark grey for the bars beside or above a picture whose aspect differs from the window's.
        SDL_SetRenderDrawColor(renderer_, 24, 24, 24, 255);
        SDL_RenderClear(renderer_);
        if (texture_) {
            SDL_UpdateTexture(texture_, nullptr, picture_.pixels.data(), picture_.width * 4);
            // The largest rectangle of the frame's aspect that fits, centred.
            int outputWidth = 0, outputHeight = 0;
            // Measured in real pixels: on a high-DPI display the output can be larger than the
            // window size SDL reports.
            SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight);
            // A 1280x720 picture in a 1000x1000 output gets min(0.78, 1.39), so it is drawn
            // 1000x563 with its top at (1000 - 563) / 2 = 218.
            const double scale = std::min(static_cast<double>(outputWidth) / picture_.width,
                                          static_cast<double>(outputHeight) / picture_.height);
            SDL_Rect target;
            target.w = std::max(1, static_cast<int>(picture_.width * scale + 0.5));
            target.h = std::max(1, static_cast<int>(picture_.height * scale + 0.5));
            target.x = (outputWidth - target.w) / 2;
            target.y = (outputHeight - target.h) / 2;
            SDL_RenderCopy(renderer_, texture_, nullptr, &target);
        }
        SDL_RenderPresent(renderer_);
        // The placeholder drawn before the first frame isn't counted.
        if (hasFrame_) ++shown_;
    }

    /// "SOURCE — 1280x720 — 59.9 fps — latency 2.1 ms", from the frames received since the last title.
    void updateTitle() {
        std::string title;
        {
            // One lock spans reading and clearing the figures, so a frame that arrives meanwhile
            // counts towards the next title and isn't lost.
            nox::Lock lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(now - lastTitle_).count();
            title = source_.empty() ? "glimmerpane-receive" : source_;
            // 60 frames in 1.001 s give "59.9 fps". The test on `seconds` keeps the division away
            // from zero.
            if (received_ && seconds > 0) {
                char figures[128];
                snprintf(figures, sizeof figures, " — %dx%d — %.1f fps", width_, height_,
                         static_cast<double>(received_) / seconds);
                title += figures;
                if (latencyCount_) {
                    snprintf(figures, sizeof figures, " — latency %.1f ms",
                             latencySum_ / static_cast<double>(latencyCount_));
                    title += figures;
                }
            } else {
                title += source_.empty() ? " — looking for the source" : " — no video";
            }
            // Each title covers only the time since the one before, including titles set early by
            // a key press.
            received_ = 0;
            latencySum_ = 0;
            latencyCount_ = 0;
            lastTitle_ = now;
        }
        if (alphaView_)
            title += " — alpha";
        else if (backgroundIndex_ != 0)
            title += " — over " + backgrounds_[backgroundIndex_].label;
        // Called after the lock is released, so a slow window system can't hold up the receiving
        // thread.
        SDL_SetWindowTitle(window_, title.c_str());
    }

    /// Saves the frame shown (as received, not laid over anything) beside the working folder and prints
    /// its path.
    void save() {
        if (!hasFrame_) {
            fprintf(stderr, "glimmerpane-receive: no frame to save yet\n");
            return;
        }
        char stamp[32];
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string path =
            "glimmerpane-receive-" + std::string(stamp) + "-" + std::to_string(++saved_) + ".png";
        std::string error;
        // Writes `frame_` and not `picture_`, so the file keeps the received alpha.
        if (!writePngFile(path, frame_, error)) {
            fprintf(stderr, "glimmerpane-receive: couldn't save '%s': %s\n", path.c_str(), error.c_str());
            return;
        }
        char absolute[PATH_MAX];
        // If realpath fails, the relative path is printed instead. The flush below makes the line
        // appear at once, even through a pipe.
        printf("Saved %s\n", realpath(path.c_str(), absolute) ? absolute : path.c_str());
        fflush(stdout);
    }

    // The caller's flag, held by reference, so it has to outlive the monitor.
    std::atomic<bool> &stop_;
    std::thread thread_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> sdlStarted_{false};
    std::atomic<long> shown_{0};

    nox::Mutex mutex_;
    RgbaFrame waiting_ NOX_GUARDED_BY(mutex_);
    bool hasWaiting_ NOX_GUARDED_BY(mutex_) = false;
    std::string source_ NOX_GUARDED_BY(mutex_);
    // The title's figures since the last title.
    long received_ NOX_GUARDED_BY(mutex_) = 0;
    int width_ NOX_GUARDED_BY(mutex_) = 0;
    int height_ NOX_GUARDED_BY(mutex_) = 0;
    double latencySum_ NOX_GUARDED_BY(mutex_) = 0;
    long latencyCount_ NOX_GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point lastTitle_ NOX_GUARDED_BY(mutex_) =
        std::chrono::steady_clock::now();

    RgbaFrame spare_;  // the receiving thread's

    // The window thread's.
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    int textureWidth_ = 0, textureHeight_ = 0;
    // The window is created at this size, so a first frame of 640x360 needs no fitting.
    int fittedWidth_ = waitingWidth, fittedHeight_ = waitingHeight;
    RgbaFrame frame_, picture_;
    bool hasFrame_ = false, alphaView_ = false;
    std::vector<Background> backgrounds_;
    size_t backgroundIndex_ = 0;
    long saved_ = 0;
};

/// The open window, or null. Set and cleared on the main thread, which also runs the receiving loop.
Monitor *current = nullptr;

}  // namespace

// Takes this window's options out and closes the gaps in place, leaving the rest in order for the
// tool's own parser: "tool --window --background black --list" becomes "tool --list" with argc 2.
// Nothing returned means carry on; a number is the exit status. After an error argc is unchanged,
// though argv may already be partly shifted.
std::optional<int> takeOptions(int &argc, char **argv, Options &options) {
    int kept = 1;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // The "--" is kept, so the later parser still sees where the options end.
        if (ended || strcmp(arg, "--") == 0) {
            ended = true;
            argv[kept++] = argv[i];
            continue;
        }
        if (strcmp(arg, "--window") == 0) {
            options.enabled = true;
            continue;
        }
        // Optional, so that an empty "--background=" differs from an argument that isn't this
        // option; the empty value goes on to parseBackground, which refuses it.
        std::optional<std::string> value;
        if (strcmp(arg, "--background") == 0) {
            if (i + 1 >= argc) return usageError("option '--background' needs a value");
            value = argv[++i];
        } else if (strncmp(arg, "--background=", 13) == 0) {
            value = arg + 13;
        }
        if (!value) {
            argv[kept++] = argv[i];
            continue;
        }
        std::string error;
        // Each occurrence replaces the one before, so the last valid value counts.
        options.background = parseBackground(*value, error);
        if (!options.background) return usageError("invalid --background: " + error);
    }
    // `kept` never exceeds the old argc, so this slot exists, and argv stays null-terminated as C
    // programs expect.
    argv[kept] = nullptr;
    argc = kept;
    return std::nullopt;
}

// Nothing returned means carry on, with or without a window; a number is the exit status. `stop`
// must stay alive until close() has run, and that can be as late as program exit.
std::optional<int> open(const Options &options, bool listing, std::atomic<bool> &stop) {
    if (!options.enabled) {
        if (options.background) return usageError("--background needs --window");
        return std::nullopt;
    }
    if (listing) return usageError("--list doesn't take --window");
    const char *x11 = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        fprintf(stderr,
                "glimmerpane-receive: --window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is "
                "set (use --save to see frames without one)\n");
        return exitFailure;
    }
    auto *monitor = new Monitor(options, stop);
    const std::string error = monitor->start();
    if (!error.empty()) {
        fprintf(stderr, "glimmerpane-receive: %s\n", error.c_str());
        // start() has already joined the thread by now, so the monitor can be deleted directly.
        delete monitor;
        return exitFailure;
    }
    current = monitor;
    // Covers ways out of the program that don't call close() themselves; after an explicit close()
    // it finds null and does nothing.
    atexit(close);
    return std::nullopt;
}

void setSource(const std::string &name) {
    if (current) current->setSource(name);
}

void offer(const NDIlib_video_frame_v2_t &frame) {
    // Does nothing without a window, so the receiving loop needn't ask whether there is one.
    if (current) current->offer(frame);
}

std::string reportSuffix() {
    return current ? ", " + std::to_string(current->shown()) + " shown" : "";
}

void close() {
    // Cleared before the join, so a second call, such as the one from atexit, has nothing left to
    // do.
    Monitor *monitor = std::exchange(current, nullptr);
    if (!monitor) return;
    // Has to come before the delete: the window thread uses the monitor's members until it has
    // been joined.
    monitor->finish();
    delete monitor;
}

}  // namespace nox::receive::window
