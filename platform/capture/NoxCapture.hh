#pragma once

// Camera devices, capture sessions and sample buffers.
//
// Devices are the V4L2 video-capture nodes of the machine (/dev/video*, metadata-only nodes left
// out) plus virtual devices: the built-in test pattern, which is always listed, and any that a
// program or test adds at run time. Every device has a stable unique id, a localized name, a model,
// a manufacturer, and the formats it can deliver (pixel format, size, frame-rate ranges, pixel
// aspect). Device connections and disconnections are noticed from udev (and from /dev itself where
// no udev daemon runs) on a watcher thread, and reported to observers on a serial queue of this
// library, in the order they happened.
//
// A session takes frames from one device (its input) while it is running. A capture thread per
// running session streams the device (mmap streaming for V4L2, a timer for virtual devices) and
// hands each frame, as a sample buffer, to a handler on the serial dispatch queue that the caller
// chose. While the handler is still busy with the previous sample buffer, a new frame is discarded
// instead of queued (unless late-frame discarding is switched off).
//
// Thread safety: every function may be called from any thread. Observers and handlers must not wait
// for the thread that removes them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/NoxDispatch.h"

// ---- Times

/// A time or duration as a rational number of seconds, value / timescale. A timescale of 0 marks an
/// invalid time (for example a duration that the device did not report).
struct NoxCaptureTime {
    int64_t value = 0;
    int32_t timescale = 0;

    bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
    static NoxCaptureTime fromNanoseconds(int64_t nanoseconds) { return {nanoseconds, 1000000000}; }
    bool operator==(const NoxCaptureTime &) const = default;
};

// ---- Pixel formats (V4L2 four-character codes)

constexpr uint32_t NoxCaptureFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

/// Packed 4:2:2, bytes Y0 U Y1 V.
constexpr uint32_t NoxCapturePixelFormat_YUYV = NoxCaptureFourCC('Y', 'U', 'Y', 'V');
/// Packed 4:2:2, bytes U Y0 V Y1.
constexpr uint32_t NoxCapturePixelFormat_UYVY = NoxCaptureFourCC('U', 'Y', 'V', 'Y');
/// 4:2:0, a Y plane followed by one plane of interleaved U V pairs (same bytes per line).
constexpr uint32_t NoxCapturePixelFormat_NV12 = NoxCaptureFourCC('N', 'V', '1', '2');
/// 4:2:0, a Y plane, then a U plane and a V plane at half the bytes per line.
constexpr uint32_t NoxCapturePixelFormat_YU12 = NoxCaptureFourCC('Y', 'U', '1', '2');
/// Packed bytes R G B.
constexpr uint32_t NoxCapturePixelFormat_RGB24 = NoxCaptureFourCC('R', 'G', 'B', '3');
/// Packed bytes B G R.
constexpr uint32_t NoxCapturePixelFormat_BGR24 = NoxCaptureFourCC('B', 'G', 'R', '3');
/// One luminance byte per pixel (taken as full range).
constexpr uint32_t NoxCapturePixelFormat_GREY = NoxCaptureFourCC('G', 'R', 'E', 'Y');
/// Motion JPEG: every frame a complete JPEG image.
constexpr uint32_t NoxCapturePixelFormat_MJPEG = NoxCaptureFourCC('M', 'J', 'P', 'G');
/// JPEG frames, as some drivers name them; handled like MJPEG.
constexpr uint32_t NoxCapturePixelFormat_JPEG = NoxCaptureFourCC('J', 'P', 'E', 'G');
/// Packed bytes B G R A (V4L2's ABGR32). What virtual devices deliver.
constexpr uint32_t NoxCapturePixelFormat_BGRA32 = NoxCaptureFourCC('A', 'R', '2', '4');

/// True for the pixel formats that sample buffers can be converted from.
bool NoxCapturePixelFormat_isSupported(uint32_t pixelFormat);
/// The four characters of the code ("YUYV", "MJPG", …).
std::string NoxCapturePixelFormat_getName(uint32_t pixelFormat);

// ---- Formats

/// A range of frame rates a format supports. A device with discrete frame intervals reports one range
/// per interval, with equal minimum and maximum.
struct NoxCaptureFrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    /// The shortest frame duration: 1 / maxFrameRate, exactly as the device gives it.
    NoxCaptureTime minFrameDuration;
    /// The longest frame duration: 1 / minFrameRate.
    NoxCaptureTime maxFrameDuration;
};

/// One way a device can deliver frames.
struct NoxCaptureFormat {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<NoxCaptureFrameRateRange> frameRateRanges;
    /// Pixel aspect as horizontal and vertical spacing: a pixel is horizontal/vertical as wide as it is
    /// tall (1 and 1 for square pixels).
    int32_t pixelAspectHorizontal = 1;
    int32_t pixelAspectVertical = 1;
    /// The driver's description of the pixel format (for example "YUYV 4:2:2").
    std::string description;

    /// Same pixel format and size.
    bool isSameMode(const NoxCaptureFormat &other) const {
        return pixelFormat == other.pixelFormat && width == other.width && height == other.height;
    }
};

// ---- Devices

class NoxCaptureDevice;
using NoxCaptureDeviceRef = std::shared_ptr<NoxCaptureDevice>;
class NoxCaptureSource;
struct NoxCaptureDeviceState;

/// A camera, or a virtual device. Device objects are shared: the same object stands for the same
/// device until it is disconnected; a device that comes back is a new object with the same unique id.
class NoxCaptureDevice : public std::enable_shared_from_this<NoxCaptureDevice> {
public:
    /// The description of a device, as found or as given for a virtual device.
    struct Description {
        /// Stable across reconnections and reboots: for USB cameras built from the vendor and product
        /// IDs, the serial number (else the port path), the interface and the node's index within it
        /// ("usb:046d:0825:1A2B3C4D:1.0:0"); for other V4L2 devices from the driver's bus information
        /// ("v4l2:platform:vivid-000:0"), else the device node's path.
        std::string uniqueId;
        /// The driver's name for the device (V4L2 card name).
        std::string localizedName;
        /// The product name the bus gives, when the localized name does not already contain it;
        /// otherwise empty.
        std::string modelId;
        /// The manufacturer the bus gives, or "Unknown".
        std::string manufacturer;
        /// The device node ("/dev/video0"), empty for a virtual device.
        std::string path;
        /// USB vendor and product IDs; 0 when the device is not on USB.
        uint16_t usbVendorId = 0;
        uint16_t usbProductId = 0;
        /// The manufacturer text of the USB device, empty when it has none.
        std::string usbVendorName;
        /// The formats the device can deliver, in the order the driver lists them. Only pixel formats
        /// that sample buffers can be converted from are listed.
        std::vector<NoxCaptureFormat> formats;
        bool isVirtual = false;
        /// Virtual devices only: deliver the first format's size whatever format is active.
        bool ignoresSizeRequests = false;
    };

    const std::string &uniqueId() const { return description_.uniqueId; }
    const std::string &localizedName() const { return description_.localizedName; }
    const std::string &modelId() const { return description_.modelId; }
    const std::string &manufacturer() const { return description_.manufacturer; }
    const std::string &path() const { return description_.path; }
    bool isVirtual() const { return description_.isVirtual; }
    const Description &description() const { return description_; }
    const std::vector<NoxCaptureFormat> &formats() const { return description_.formats; }

    /// False once the device has gone (unplugged, node removed, virtual device removed). Never true
    /// again for this object.
    bool isConnected() const;

    /// Makes `format` (one of `formats()`, matched by pixel format and size) the device's active format,
    /// at a fixed frame duration (an invalid duration keeps the fastest rate the format offers). A
    /// running session switches to it at once. Returns false, with a reason in `error`, when the device
    /// has gone or does not offer the format; the active format is then unchanged.
    bool setActiveFormat(const NoxCaptureFormat &format, NoxCaptureTime frameDuration,
                         std::string *error = nullptr);
    /// The active format: the one last set, else the driver's current one, else the first.
    NoxCaptureFormat activeFormat() const;
    /// The active frame duration (the fastest rate of the active format until one is set).
    NoxCaptureTime activeFrameDuration() const;

    /// Called once, on the library's notification queue, when the device's "connected" property turns
    /// false. Returns a token for `removeConnectedObserver`. Called from several threads: the queue's
    /// tasks run on pool threads, one at a time.
    using ConnectedObserver = std::function<void(const NoxCaptureDeviceRef &device)>;
    uint64_t addConnectedObserver(ConnectedObserver observer);
    /// After this returns the observer is not called again (it waits for a call in progress, unless
    /// called from the notification queue itself).
    void removeConnectedObserver(uint64_t token);

    NoxCaptureDevice(Description description);
    ~NoxCaptureDevice();
    NoxCaptureDevice(const NoxCaptureDevice &) = delete;
    NoxCaptureDevice &operator=(const NoxCaptureDevice &) = delete;

    // Internal: for sessions and the device registry.
    std::unique_ptr<NoxCaptureSource> openSource(std::string *error);
    NoxCaptureDeviceState &state() const { return *state_; }

private:
    Description description_;
    std::unique_ptr<NoxCaptureDeviceState> state_;
};

/// The devices connected now: cameras in device-node order, then the test pattern, then other virtual
/// devices in the order they were added.
std::vector<NoxCaptureDeviceRef> NoxCapture_getDevices();
/// The connected device with this unique id, or null.
NoxCaptureDeviceRef NoxCapture_getDeviceWithUniqueId(const std::string &uniqueId);
/// The first camera, or the test pattern when no camera is connected.
NoxCaptureDeviceRef NoxCapture_getDefaultDevice();

/// The vendor of the bus device behind a unique id: the USB manufacturer text and vendor ID of a
/// connected USB device (the ID also from a disconnected USB device's unique id). `found` is false when
/// the id names no USB device.
struct NoxCaptureBusVendor {
    bool found = false;
    std::string name;
    uint32_t usbVendorId = 0;
};
NoxCaptureBusVendor NoxCapture_getBusVendorForUniqueId(const std::string &uniqueId);

enum class NoxCaptureDeviceChange { Connected, Disconnected };
/// Called on the library's notification queue for every device that connects or disconnects, after
/// the device's own connected observers. Returns a token for `NoxCapture_removeDeviceObserver`. Called
/// from several threads: the queue's tasks run on pool threads, one at a time.
using NoxCaptureDeviceObserver =
    std::function<void(NoxCaptureDeviceChange change, const NoxCaptureDeviceRef &device)>;
uint64_t NoxCapture_addDeviceObserver(NoxCaptureDeviceObserver observer);
/// After this returns the observer is not called again (it waits for a call in progress, unless
/// called from the notification queue).
void NoxCapture_removeDeviceObserver(uint64_t token);

/// Looks for devices that came or went since the last look, and reports them. The watcher thread does
/// this on every udev or /dev event; listing the devices does it too.
void NoxCapture_rescanDevices();

// ---- Virtual devices

/// The built-in test pattern: always listed, never removed.
inline constexpr const char *NoxCaptureTestPattern_uniqueId = "glimmerpane-test-pattern";
inline constexpr const char *NoxCaptureTestPattern_name = "Glimmerpane Test Pattern";
/// The test pattern's formats: BGRA32 at 640×480, 1280×720 (both up to 60 frames per second) and
/// 1920×1080 (up to 30).
std::vector<NoxCaptureFormat> NoxCaptureTestPattern_getFormats();

/// A BGRA32 format of `width` by `height` with one range of frame rates, from 1 up to `fastestRate`
/// frames per second: a format of the test pattern or of a virtual device.
NoxCaptureFormat NoxCapture_makeVirtualFormat(int32_t width, int32_t height, int32_t fastestRate);
/// Adds a virtual device that delivers the animated test pattern (BGRA32) at the sizes and rates of its
/// formats (their pixel format is taken as BGRA32), and reports it connected. The description's
/// `path`, USB fields and `isVirtual` are ignored. Returns null when the unique id is empty or taken.
NoxCaptureDeviceRef NoxCapture_addVirtualDevice(const NoxCaptureDevice::Description &description);
/// Removes a virtual device as if it had been unplugged: its connected observers are told, sessions
/// streaming it stop getting frames, and it is reported disconnected. False when there is no such
/// virtual device (the test pattern cannot be removed).
bool NoxCapture_removeVirtualDevice(const std::string &uniqueId);

// ---- Sample buffers and pixel buffers

/// How converted pixels are laid out, for upload to a GL rectangle texture.
enum class NoxCapturePixelLayout {
    /// Four bytes per pixel, B G R A, alpha 255; rows top first.
    Bgra8,
    /// Packed 4:2:2 as the device delivered it, not converted: every four bytes are two pixels sharing one
    /// chroma sample, Y0 U Y1 V (BT.601, limited range). Uploaded as one RGBA texel per pair; rows top
    /// first. A shader turns it into colours.
    Yuyv422,
    /// As Yuyv422, with the bytes U Y0 V Y1.
    Uyvy422,
};

/// Pixels ready for a texture.
struct NoxCapturePixelBuffer {
    NoxCapturePixelLayout layout = NoxCapturePixelLayout::Bgra8;
    /// The frame's size in pixels (for the packed layouts too).
    int32_t width = 0;
    int32_t height = 0;
    size_t bytesPerRow = 0;
    const uint8_t *data = nullptr;
    /// How to upload `data` with glTexImage2D: internal format, format and type.
    uint32_t glInternalFormat = 0x8058;  // GL_RGBA8
    uint32_t glFormat = 0x80E1;          // GL_BGRA
    uint32_t glType = 0x8367;            // GL_UNSIGNED_INT_8_8_8_8_REV
    /// Rows are stored top first, so a texture made from them is upside down in GL's convention.
    bool isFlipped = true;

    bool isPacked422() const { return layout != NoxCapturePixelLayout::Bgra8; }
    /// Texels per row of the texture: one per pixel, one per pair of pixels (the last one maybe alone)
    /// in the packed layouts.
    int32_t texelsWide() const { return isPacked422() ? (width + 1) / 2 : width; }
};

/// The bytes of a frame as the device delivered them.
struct NoxCaptureRawFrame {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    /// Bytes per line of the first plane (0: tightly packed).
    size_t bytesPerLine = 0;
    const uint8_t *bytes = nullptr;
    size_t byteCount = 0;
};

class NoxCaptureSampleBuffer;
using NoxCaptureSampleBufferRef = std::shared_ptr<const NoxCaptureSampleBuffer>;
struct NoxCapturePooledBytes;

/// One captured frame: its raw bytes, times, pixel aspect, and its pixels converted for a texture.
class NoxCaptureSampleBuffer {
public:
    const NoxCaptureRawFrame &rawFrame() const { return raw_; }
    uint32_t pixelFormat() const { return raw_.pixelFormat; }
    int32_t width() const { return raw_.width; }
    int32_t height() const { return raw_.height; }
    /// When the frame was captured, on the monotonic clock (CLOCK_MONOTONIC).
    NoxCaptureTime presentationTime() const { return presentationTime_; }
    /// How long the frame lasts: the device's frame interval.
    NoxCaptureTime duration() const { return duration_; }
    /// The frame's number in the device's sequence; a gap means frames were dropped.
    uint64_t sequenceNumber() const { return sequenceNumber_; }
    /// The pixel aspect, as horizontal and vertical spacing (1 and 1 for square pixels).
    int32_t pixelAspectHorizontal() const { return pixelAspectHorizontal_; }
    int32_t pixelAspectVertical() const { return pixelAspectVertical_; }

    /// The pixels in a layout a texture can hold (NoxCapture_makeTexturePixels), converted on the first
    /// call and kept; null when the bytes cannot be converted (the reason is logged once).
    const NoxCapturePixelBuffer *imageBuffer() const;
    /// For YUYV and UYVY frames, the bytes as they are in a packed layout (NoxCapture_makePackedPixels),
    /// for a GPU conversion: no conversion, no copy. Null for other formats or bytes that can't be read so;
    /// `imageBuffer()` converts those on the CPU.
    const NoxCapturePixelBuffer *packedImageBuffer() const;

    struct Timing {
        NoxCaptureTime presentationTime;
        NoxCaptureTime duration;
        uint64_t sequenceNumber = 0;
        int32_t pixelAspectHorizontal = 1;
        int32_t pixelAspectVertical = 1;
    };
    /// A sample buffer holding a copy of `frame`'s bytes (for tests, benchmarks and other producers).
    static NoxCaptureSampleBufferRef makeCopy(const NoxCaptureRawFrame &frame, const Timing &timing);

    // Internal: a sample buffer that owns pooled bytes.
    NoxCaptureSampleBuffer(const NoxCaptureRawFrame &frame, const Timing &timing,
                           std::shared_ptr<NoxCapturePooledBytes> bytes);
    ~NoxCaptureSampleBuffer();

private:
    NoxCaptureRawFrame raw_;
    NoxCaptureTime presentationTime_;
    NoxCaptureTime duration_;
    uint64_t sequenceNumber_ = 0;
    int32_t pixelAspectHorizontal_ = 1;
    int32_t pixelAspectVertical_ = 1;
    std::shared_ptr<NoxCapturePooledBytes> bytes_;
    struct Converted;
    std::unique_ptr<Converted> converted_;
};

/// The one place that decides how captured pixels reach a texture on the CPU: every format is converted
/// to Bgra8 (BGRA32 input is used as it is, without a copy). `storage` receives the converted bytes when
/// a conversion was needed; `out.data` points into it or into `frame.bytes`. Packed 4:2:2 frames can skip
/// it (NoxCapture_makePackedPixels); this stays their fallback.
bool NoxCapture_makeTexturePixels(const NoxCaptureRawFrame &frame, std::vector<uint8_t> &storage,
                                  NoxCapturePixelBuffer &out, std::string *error = nullptr);
/// Checks an uncompressed frame's size, bytes per line and byte count against its format (what every
/// conversion checks first), and answers the bytes per line of its first plane. False, with a reason, for
/// compressed or unknown formats, unusable sizes, lines too short for the width and frames too short for
/// their lines.
bool NoxCapture_checkRawFrame(const NoxCaptureRawFrame &frame, size_t *bytesPerLine,
                              std::string *error = nullptr);
/// A YUYV or UYVY frame's bytes in the matching packed layout, for a conversion on the GPU: `out.data` is
/// `frame.bytes`, upload format GL_RGBA with GL_UNSIGNED_BYTE, `out.texelsWide()` texels per row. False,
/// with a reason, for other formats, a frame too small for its size, or lines that aren't a whole number
/// of four-byte groups.
bool NoxCapture_makePackedPixels(const NoxCaptureRawFrame &frame, NoxCapturePixelBuffer &out,
                                 std::string *error = nullptr);

// ---- Sessions

/// Takes frames from one device and hands them to a handler on a serial queue.
class NoxCaptureSession {
public:
    NoxCaptureSession();
    /// Stops the session; when it returns no handler call is running or will start (unless it is
    /// called from the handler's queue, where the current call is the caller itself).
    ~NoxCaptureSession();
    NoxCaptureSession(const NoxCaptureSession &) = delete;
    NoxCaptureSession &operator=(const NoxCaptureSession &) = delete;

    /// Opens `device` as the session's input, replacing any previous input. Fails, with a reason, when
    /// the device has gone or cannot be opened (busy, no permission); the session then has no input.
    bool setInput(const NoxCaptureDeviceRef &device, std::string *error = nullptr);
    /// Closes the input. The session stays running and takes frames again when an input is set.
    void removeInput();
    NoxCaptureDeviceRef input() const;

    /// Where sample buffers go: `handler` runs on `queue` (retained by the session), one buffer at a time
    /// on a serial queue. Without a handler or queue frames are dropped. Called from several threads: the
    /// pool threads that run `queue`'s tasks (on the concurrent global queue with late frames kept,
    /// several buffers at once).
    using SampleBufferHandler = std::function<void(const NoxCaptureSampleBufferRef &sampleBuffer)>;
    void setSampleBufferHandler(SampleBufferHandler handler, NoxDispatchQueue queue);
    /// On (the default): a frame that arrives while the handler is still busy is discarded. Off: frames
    /// queue up, at most 8, after which new ones are discarded.
    void setAlwaysDiscardsLateFrames(bool discard);

    void startRunning();
    void stopRunning();
    bool isRunning() const;

    /// Frames handed to the handler's queue, and frames discarded because the handler was busy.
    uint64_t deliveredFrameCount() const;
    uint64_t discardedFrameCount() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};
