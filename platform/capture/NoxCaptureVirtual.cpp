// Virtual devices: the built-in test pattern and devices added at run time. Each delivers an animated
// pattern, paced by a timer on the monotonic clock, at the active format's size and frame duration.

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"

// 75% colour bars, left to right: white, yellow, cyan, green, magenta, red, blue, black (as B G R A).
const uint8_t NoxCaptureTestPattern_barColors[8][4] = {
    {191, 191, 191, 255}, {0, 191, 191, 255}, {191, 191, 0, 255}, {0, 191, 0, 255},
    {191, 0, 191, 255},   {0, 0, 191, 255},   {191, 0, 0, 255},   {0, 0, 0, 255},
};

namespace {

// A 5×7 digit font, one byte per row, the five low bits left to right.
const uint8_t digitFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
};

// Copies the four bytes as they lie in memory, so when fillRect or the bar loop copies the value
// back out, the B G R A order is kept on any byte order.
uint32_t packed(const uint8_t color[4]) {
    uint32_t value;
    memcpy(&value, color, 4);
    return value;
}

// Clips the rectangle to the image before writing, so callers may pass one that hangs over an
// edge: x = -5 with w = 10 fills columns 0 to 4. One that lies wholly outside leaves the loops
// empty.
void fillRect(uint8_t *bgra, size_t bytesPerRow, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color,
              int32_t width, int32_t height) {
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int32_t x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    for (int32_t row = y0; row < y1; ++row) {
        uint8_t *line = bgra + static_cast<size_t>(row) * bytesPerRow;
        for (int32_t column = x0; column < x1; ++column)
            memcpy(line + 4 * static_cast<size_t>(column), &color, 4);
    }
}

}  // namespace

// The buffer must hold height rows of bytesPerRow bytes, with bytesPerRow at least width * 4;
// padding after the pixels is left untouched. The counter is drawn last because it covers part of
// the bars.
void NoxCaptureTestPattern_draw(uint8_t *bgra, int32_t width, int32_t height, size_t bytesPerRow,
                                uint64_t frameNumber) {
    if (width <= 0 || height <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // At 480 rows the bars take 360. The minimum of 1 matters for a single-row image, where 1 * 3
    // / 4 is 0 although the first row is always drawn.
    const int32_t barsHeight = std::max(1, height * 3 / 4);

    // The bars scroll left by a few pixels every frame; one row is drawn and copied down.
    const uint64_t step = static_cast<uint64_t>(std::max(1, width / 240));
    // Wraps once the bars have moved a full width: at 640 pixels the step is 2, so frame 320 looks
    // like frame 0 apart from its number.
    const uint64_t offset = (frameNumber * step) % static_cast<uint64_t>(width);
    uint8_t *first = bgra;
    for (int32_t x = 0; x < width; ++x) {
        const uint64_t position = (static_cast<uint64_t>(x) + offset) % static_cast<uint64_t>(width);
        // position stays below width, so the index is at most 7. At 640 pixels each bar is 80
        // wide: position 79 gives bar 0 and position 80 gives bar 1.
        const uint32_t color =
            packed(NoxCaptureTestPattern_barColors[position * 8 / static_cast<uint64_t>(width)]);
        memcpy(first + 4 * static_cast<size_t>(x), &color, 4);
    }
    for (int32_t y = 1; y < barsHeight; ++y)
        memcpy(bgra + static_cast<size_t>(y) * bytesPerRow, first, rowBytes);

    // A still grey ramp below, black to white.
    if (barsHeight < height) {
        uint8_t *ramp = bgra + static_cast<size_t>(barsHeight) * bytesPerRow;
        for (int32_t x = 0; x < width; ++x) {
            // The last column divides out to exactly 255. A one-pixel-wide image would divide by
            // zero, so it gets black instead.
            const uint8_t grey = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
            const uint8_t pixel[4] = {grey, grey, grey, 255};
            memcpy(ramp + 4 * static_cast<size_t>(x), pixel, 4);
        }
        for (int32_t y = barsHeight + 1; y < height; ++y)
            memcpy(bgra + static_cast<size_t>(y) * bytesPerRow, ramp, rowBytes);
    }

    // The frame number, six digits or more, white on a black box in the middle of the bars.
    char digits[24];
    // The largest 64-bit number has 20 digits, so the text always fits and count is the number of
    // characters really written.
    const int count = snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(frameNumber));
    const int32_t scale = std::max(1, height / 80);
    const int32_t glyphWidth = 6 * scale;  // five columns and a gap
    // The three extra units are two on the left and one on the right, where the last glyph's own
    // gap makes up the second. At 640x480 scale is 6, so six digits need 6 * 36 + 18 = 234 pixels.
    const int32_t boxWidth = count * glyphWidth + 3 * scale;
    const int32_t boxHeight = 11 * scale;
    // Negative when the box is wider than the image; fillRect then cuts off both ends.
    const int32_t boxX = (width - boxWidth) / 2;
    const int32_t boxY = (barsHeight - boxHeight) / 2;
    const uint8_t black[4] = {0, 0, 0, 255}, white[4] = {255, 255, 255, 255};
    fillRect(bgra, bytesPerRow, boxX, boxY, boxWidth, boxHeight, packed(black), width, height);
    for (int i = 0; i < count; ++i) {
        // The text holds decimal digits only, so the index stays within the font. Bit 0x10 is the
        // leftmost column: a row of 0x11 lights the first and last.
        const uint8_t *glyph = digitFont[digits[i] - '0'];
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (glyph[row] & (0x10 >> column))
                    fillRect(bgra, bytesPerRow, boxX + 2 * scale + i * glyphWidth + column * scale,
                             boxY + 2 * scale + row * scale, scale, scale, packed(white), width, height);
    }
}

// Durations are the inverse of rates, so the fastest rate gives the shortest duration: 60 becomes
// 1/60 s, and the slowest is 1 s. fastestRate must be positive, since it becomes a timescale. The
// description is left for the caller to fill in.
NoxCaptureFormat NoxCapture_makeVirtualFormat(int32_t width, int32_t height, int32_t fastestRate) {
    NoxCaptureFormat result;
    result.pixelFormat = NoxCapturePixelFormat_BGRA32;
    result.width = width;
    result.height = height;
    NoxCaptureFrameRateRange range;
    range.minFrameRate = 1;
    range.maxFrameRate = fastestRate;
    range.minFrameDuration = {1, fastestRate};
    range.maxFrameDuration = {1, 1};
    result.frameRateRanges.push_back(range);
    return result;
}

std::vector<NoxCaptureFormat> NoxCaptureTestPattern_getFormats() {
    auto format = [](int32_t width, int32_t height, int32_t fastestRate) {
        NoxCaptureFormat result = NoxCapture_makeVirtualFormat(width, height, fastestRate);
        result.description = "Test pattern (BGRA)";
        return result;
    };
    return {format(640, 480, 60), format(1280, 720, 60), format(1920, 1080, 30)};
}

namespace {

// start arms the timer, pollDescriptor lets a caller wait for it, and take turns elapsed ticks
// into one drawn frame. The fields have no lock, so start and take must not overlap; only the
// delivered size is read atomically and may change during a run.
class VirtualSource final : public NoxCaptureSource {
public:
    explicit VirtualSource(const NoxCaptureDeviceRef &device)
        : device_(device),
          description_(device->description()),
          timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
    ~VirtualSource() override {
        if (timer_ >= 0) close(timer_);
    }

    bool start(const NoxCaptureFormat &format, NoxCaptureTime frameDuration, std::string *error) override {
        // The constructor can't return an error, so a timer that couldn't be created is reported
        // here.
        if (timer_ < 0) {
            if (error) *error = std::string("timerfd_create: ") + strerror(errno);
            return false;
        }
        // A device that ignores size requests delivers its first listed size, while rate and pixel
        // aspect still come from the requested format.
        const NoxCaptureFormat &delivered = description_.ignoresSizeRequests && !description_.formats.empty()
                                                ? description_.formats.front()
                                                : format;
        formatWidth_ = width_ = delivered.width;
        formatHeight_ = height_ = delivered.height;
        aspectHorizontal_ = format.pixelAspectHorizontal;
        aspectVertical_ = format.pixelAspectVertical;
        if (width_ <= 0 || height_ <= 0) {
            if (error) *error = "the format has no size";
            return false;
        }
        duration_ = frameDuration;
        // Without a usable duration, the shortest one in the format's ranges that beats 1/30 s is
        // taken: a fastest rate of 60 gives 1/60 s.
        if (!duration_.isValid() || duration_.value <= 0) {
            duration_ = {1, 30};
            for (const NoxCaptureFrameRateRange &range : format.frameRateRanges)
                if (range.minFrameDuration.isValid() &&
                    range.minFrameDuration.seconds() < duration_.seconds())
                    duration_ = range.minFrameDuration;
        }
        // The floor of 1 ms limits the timer to 1000 ticks a second and keeps the period from
        // being zero, which would disarm it. A duration of 1/60 s gives 16666666 ns.
        const int64_t nanoseconds = std::max<int64_t>(
            1000000, duration_.value * 1000000000 / std::max<int32_t>(1, duration_.timescale));
        itimerspec period{};
        period.it_interval.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        period.it_interval.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        // The first tick comes one full period after start.
        period.it_value = period.it_interval;
        if (timerfd_settime(timer_, 0, &period, nullptr) != 0) {
            if (error) *error = std::string("timerfd_settime: ") + strerror(errno);
            return false;
        }
        return true;
    }

    void stop() override {
        if (timer_ < 0) return;
        // A zero it_value disarms the timer but leaves the descriptor open, so start can arm it
        // again.
        itimerspec off{};
        timerfd_settime(timer_, 0, &off, nullptr);
    }

    int pollDescriptor() const override { return timer_; }

    Take take(NoxCaptureBytePool *pool, NoxCaptureSourceFrame &frame) override {
        // The read returns the ticks since the previous read and resets that count. With none
        // pending it fails at once, as the descriptor is non-blocking. If sequence_ is 5 and three
        // ticks have passed, it becomes 8 and the frame is number 7; 5 and 6 are skipped.
        uint64_t expirations = 0;
        if (read(timer_, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
            return Take::Nothing;
        // Ticks missed while the thread was busy count as frames that were never delivered.
        sequence_ += expirations;
        frame = NoxCaptureSourceFrame{};
        // Without a pool the tick is still consumed and counted, but nothing is drawn and the
        // frame stays empty.
        if (!pool) return Take::Frame;
        // A size set from outside (the virtual-camera file) wins over the format's, from this frame on.
        const uint64_t delivered = device_->state().deliveredSize.load(std::memory_order_relaxed);
        // Width is in the upper 32 bits and height in the lower, so one atomic load can't mix two
        // sizes. Zero means no size is set and brings back the format's.
        width_ = delivered ? static_cast<int32_t>(delivered >> 32) : formatWidth_;
        height_ = delivered ? static_cast<int32_t>(delivered & 0xFFFFFFFFu) : formatHeight_;
        const size_t bytesPerRow = static_cast<size_t>(width_) * 4;
        // Sized anew for each frame because the dimensions may have just changed. frame.raw points
        // into this buffer.
        frame.owned = pool->take(bytesPerRow * static_cast<size_t>(height_));
        // The number drawn equals the sequenceNumber set below, so a picture can be matched to its
        // metadata.
        NoxCaptureTestPattern_draw(frame.owned->data.get(), width_, height_, bytesPerRow, sequence_ - 1);
        timespec now;
        // Taken after drawing, so the timestamp includes any delay since the tick.
        clock_gettime(CLOCK_MONOTONIC, &now);
        frame.raw = {NoxCapturePixelFormat_BGRA32,
                     width_,
                     height_,
                     bytesPerRow,
                     frame.owned->data.get(),
                     bytesPerRow * static_cast<size_t>(height_)};
        frame.presentationTime =
            NoxCaptureTime::fromNanoseconds(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
        frame.duration = duration_;
        frame.sequenceNumber = sequence_ - 1;
        frame.pixelAspectHorizontal = aspectHorizontal_;
        frame.pixelAspectVertical = aspectVertical_;
        return Take::Frame;
    }

private:
    NoxCaptureDeviceRef device_;
    NoxCaptureDevice::Description description_;
    int timer_;
    int32_t width_ = 0, height_ = 0;
    // The size chosen by start, kept apart from width_ and height_ because take overwrites those.
    int32_t formatWidth_ = 0, formatHeight_ = 0;
    int32_t aspectHorizontal_ = 1, aspectVertical_ = 1;
    NoxCaptureTime duration_;
    // Ticks counted so far, one more than the latest frame's number. start doesn't reset it, so
    // numbering continues after a stop.
    uint64_t sequence_ = 0;
};

}  // namespace

std::unique_ptr<NoxCaptureSource> NoxCaptureVirtual_openSource(const NoxCaptureDeviceRef &device) {
    return std::make_unique<VirtualSource>(device);
}
