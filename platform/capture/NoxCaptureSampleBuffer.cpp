// Sample buffers: a frame's bytes (held in pooled memory), its times, and its pixels converted for a
// texture on first use (or, for packed 4:2:2, handed out as they are for a shader to convert).

#include <cstring>
#include <mutex>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"

// ---- Byte pool

NoxCapturePooledBytes::~NoxCapturePooledBytes() {
    if (auto owner = pool.lock()) owner->giveBack(std::move(data), capacity);
}

std::shared_ptr<NoxCapturePooledBytes> NoxCaptureBytePool::take(size_t size) {
    auto bytes = std::make_shared<NoxCapturePooledBytes>();
    bytes->pool = weak_from_this();
    {
        nox::Lock lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second >= size && it->second <= size * 2) {
                bytes->data = std::move(it->first);
                bytes->capacity = it->second;
                free_.erase(it);
                return bytes;
            }
        }
    }
    bytes->data.reset(new uint8_t[size ? size : 1]);
    bytes->capacity = size;
    return bytes;
}

void NoxCaptureBytePool::giveBack(std::unique_ptr<uint8_t[]> data, size_t capacity) {
    nox::Lock lock(mutex_);
    // A handful is enough for a stream: one frame being filled, one being handled, one or two kept.
    if (free_.size() < 4) free_.emplace_back(std::move(data), capacity);
}

// ---- Converted pixels

namespace {

/// Storage for converted pixels, recycled across sample buffers: a vector that is resized to the size
/// it already has neither reallocates nor clears, so steady streams touch no fresh pages. It lives as
/// long as the process, since sample buffers may still be released while static objects go.
/// Thread-safety: `mutex` guards the free list.
struct StoragePool {
    nox::Mutex mutex;
    std::vector<std::vector<uint8_t>> free NOX_GUARDED_BY(mutex);
};

StoragePool &storagePool() {
    static StoragePool *pool = new StoragePool;
    return *pool;
}

std::vector<uint8_t> takeStorage() {
    StoragePool &pool = storagePool();
    nox::Lock lock(pool.mutex);
    if (pool.free.empty()) return {};
    std::vector<uint8_t> storage = std::move(pool.free.back());
    pool.free.pop_back();
    return storage;
}

void giveBackStorage(std::vector<uint8_t> &&storage) {
    if (storage.capacity() == 0) return;
    StoragePool &pool = storagePool();
    nox::Lock lock(pool.mutex);
    if (pool.free.size() < 4) pool.free.push_back(std::move(storage));
}

}  // namespace

struct NoxCaptureSampleBuffer::Converted {
    std::once_flag once;
    std::vector<uint8_t> storage;
    NoxCapturePixelBuffer pixels;
    bool ok = false;
    /// The packed bytes of a YUYV or UYVY frame, set up with the sample buffer (it takes no work).
    NoxCapturePixelBuffer packed;
    bool isPacked = false;

    ~Converted() { giveBackStorage(std::move(storage)); }
};

NoxCaptureSampleBuffer::NoxCaptureSampleBuffer(const NoxCaptureRawFrame &frame, const Timing &timing,
                                               std::shared_ptr<NoxCapturePooledBytes> bytes)
    : raw_(frame),
      presentationTime_(timing.presentationTime),
      duration_(timing.duration),
      sequenceNumber_(timing.sequenceNumber),
      pixelAspectHorizontal_(timing.pixelAspectHorizontal),
      pixelAspectVertical_(timing.pixelAspectVertical),
      bytes_(std::move(bytes)),
      converted_(std::make_unique<Converted>()) {
    if (raw_.pixelFormat == NoxCapturePixelFormat_YUYV || raw_.pixelFormat == NoxCapturePixelFormat_UYVY)
        converted_->isPacked = NoxCapture_makePackedPixels(raw_, converted_->packed);
}

NoxCaptureSampleBuffer::~NoxCaptureSampleBuffer() = default;

const NoxCapturePixelBuffer *NoxCaptureSampleBuffer::imageBuffer() const {
    Converted &converted = *converted_;
    std::call_once(converted.once, [&] {
        converted.storage = takeStorage();
        std::string error;
        converted.ok = NoxCapture_makeTexturePixels(raw_, converted.storage, converted.pixels, &error);
        if (!converted.ok)
            NOX_LOG(NoxLogWarning, "Couldn't convert a %s frame (%dx%d): %s",
                    NoxCapturePixelFormat_getName(raw_.pixelFormat).c_str(), raw_.width, raw_.height,
                    error.c_str());
    });
    return converted.ok ? &converted.pixels : nullptr;
}

const NoxCapturePixelBuffer *NoxCaptureSampleBuffer::packedImageBuffer() const {
    return converted_->isPacked ? &converted_->packed : nullptr;
}

NoxCaptureSampleBufferRef NoxCaptureSampleBuffer::makeCopy(const NoxCaptureRawFrame &frame,
                                                           const Timing &timing) {
    auto bytes = std::make_shared<NoxCapturePooledBytes>();
    bytes->data.reset(new uint8_t[frame.byteCount ? frame.byteCount : 1]);
    bytes->capacity = frame.byteCount;
    if (frame.byteCount) memcpy(bytes->data.get(), frame.bytes, frame.byteCount);
    NoxCaptureRawFrame copy = frame;
    copy.bytes = bytes->data.get();
    return std::make_shared<NoxCaptureSampleBuffer>(copy, timing, std::move(bytes));
}
