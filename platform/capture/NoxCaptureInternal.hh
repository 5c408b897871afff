#pragma once

// What the parts of the capture library share: device state, frame sources, the byte pool, the device
// registry's entry points for sessions, and the test pattern's drawing.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <set>

#include "platform/capture/NoxCapture.hh"
#include "platform/log/NoxThreadSafety.hh"

// ---- Bytes that go back to a pool when the last holder lets go

class NoxCaptureBytePool;

struct NoxCapturePooledBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    std::weak_ptr<NoxCaptureBytePool> pool;
    ~NoxCapturePooledBytes();
};

/// Recycles frame-sized allocations, so that a stream does not fault in fresh pages for every frame.
/// Thread-safety: any thread; mutex_ guards the free list.
class NoxCaptureBytePool : public std::enable_shared_from_this<NoxCaptureBytePool> {
public:
    /// At least `size` bytes, uninitialised.
    std::shared_ptr<NoxCapturePooledBytes> take(size_t size);
    void giveBack(std::unique_ptr<uint8_t[]> data, size_t capacity);

private:
    nox::Mutex mutex_;
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, size_t>> free_ NOX_GUARDED_BY(mutex_);
};

// ---- Per-device state

/// Thread-safety: `mutex` guards the active format and duration, the generation, the wake descriptors and
/// the connected observers; the device node's identity is set before the device is shared; the atomics
/// on any thread.
struct NoxCaptureDeviceState {
    std::atomic<bool> connected{true};

    nox::Mutex mutex;
    NoxCaptureFormat activeFormat NOX_GUARDED_BY(mutex);
    NoxCaptureTime activeFrameDuration NOX_GUARDED_BY(mutex);
    /// Changes whenever the active format or duration changes; capture threads restart their stream.
    uint64_t configurationGeneration NOX_GUARDED_BY(mutex) = 0;
    /// Event descriptors of the capture threads streaming this device, woken on changes.
    std::set<int> wakeDescriptors NOX_GUARDED_BY(mutex);
    std::map<uint64_t, NoxCaptureDevice::ConnectedObserver> connectedObservers NOX_GUARDED_BY(mutex);

    /// The device node's identity when the device was found (a recreated node is another device).
    dev_t deviceNumber = 0;
    ino_t inode = 0;

    /// Virtual devices only: the size delivered whatever format is active, width in the high 32 bits and
    /// height in the low ones (0: the format's size). Set from the virtual-camera file, to stand for a
    /// source whose signal changes size while it streams.
    std::atomic<uint64_t> deliveredSize{0};

    /// Writes to every wake descriptor. Call with `mutex` held.
    void wakeCaptureThreads() NOX_REQUIRES(mutex);
};

/// A new token for observers (process-wide, never 0).
uint64_t NoxCapture_makeToken();

// ---- Frame sources: one open device, streamed by a session's capture thread

struct NoxCaptureSourceFrame {
    NoxCaptureRawFrame raw;
    /// The pooled bytes the source wrote the frame into; `raw.bytes` points into them.
    std::shared_ptr<NoxCapturePooledBytes> owned;
    NoxCaptureTime presentationTime;
    NoxCaptureTime duration;
    uint64_t sequenceNumber = 0;
    int32_t pixelAspectHorizontal = 1;
    int32_t pixelAspectVertical = 1;
};

class NoxCaptureSource {
public:
    virtual ~NoxCaptureSource() = default;
    /// Configures the device for `format` at `frameDuration` and starts streaming.
    virtual bool start(const NoxCaptureFormat &format, NoxCaptureTime frameDuration, std::string *error) = 0;
    /// Stops streaming (nothing when not streaming).
    virtual void stop() = 0;
    /// Readable when a frame is ready.
    virtual int pollDescriptor() const = 0;

    enum class Take { Frame, Nothing, Lost };
    /// Takes the next frame. With a pool the frame is wanted and `frame` is filled in; without, the frame
    /// is consumed and dropped without producing pixels. Lost: the device has gone.
    virtual Take take(NoxCaptureBytePool *pool, NoxCaptureSourceFrame &frame) = 0;
};

// ---- Registry entry points

/// The serial queue on which device observers and connected observers are called.
NoxDispatchQueue NoxCapture_getNotificationQueue();
/// A session's capture thread found its device gone (ENODEV): report it like an unplug.
void NoxCapture_deviceWasLost(const NoxCaptureDeviceRef &device);
/// Marks the device disconnected and queues its connected observers; false if it already was.
bool NoxCapture_markDisconnected(const NoxCaptureDeviceRef &device);

// ---- V4L2

/// Reads a device node: false for nodes that are not video capture devices, or cannot be opened.
bool NoxCaptureV4l2_probe(const std::string &path, NoxCaptureDevice::Description &description,
                          NoxCaptureFormat &currentFormat, NoxCaptureTime &currentFrameDuration);
std::unique_ptr<NoxCaptureSource> NoxCaptureV4l2_openSource(const std::string &path, std::string *error);

// ---- Virtual devices

std::unique_ptr<NoxCaptureSource> NoxCaptureVirtual_openSource(const NoxCaptureDeviceRef &device);
/// Draws the test pattern for frame `frameNumber`: colour bars that move with the frame number, a grey
/// ramp, and the frame number in large digits.
void NoxCaptureTestPattern_draw(uint8_t *bgra, int32_t width, int32_t height, size_t bytesPerRow,
                                uint64_t frameNumber);
/// The eight bar colours, left to right, as B G R A.
extern const uint8_t NoxCaptureTestPattern_barColors[8][4];

// ---- Watcher

/// Starts, once per process, the thread that rescans the devices on udev and /dev events.
void NoxCaptureWatcher_start();

// ---- The virtual-camera file (GLIMMERPANE_VIRTUAL_CAMERAS)

/// The file's path, or null when the variable is not set or empty.
const char *NoxCaptureVirtualFile_getPath();
/// Reads the file and plugs, unplugs or resizes the virtual devices it describes to match it (a missing
/// file describes none). Called by the watcher thread at its start and whenever the file changes.
void NoxCaptureVirtualFile_apply();
