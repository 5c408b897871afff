// V4L2 devices: reading a device node (capabilities, formats, frame intervals, bus information from
// sysfs) and streaming it with mmap buffers.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"

namespace {

// Repeats a call that a signal interrupted, so callers don't have to handle EINTR. On failure -1
// comes back with errno as ioctl left it, which fail() and take() rely on.
int xioctl(int fd, unsigned long request, void *argument) {
    int result;
    do result = ioctl(fd, request, argument);
    while (result == -1 && errno == EINTR);
    return result;
}

// The scan is bounded by the array's size, so a field filled to its last byte without a terminator
// isn't read past its end. "Cam  " becomes "Cam", and a field of spaces becomes empty, which lets
// the probe fall back to the node name.
std::string fixedString(const uint8_t *bytes, size_t size) {
    size_t length = 0;
    while (length < size && bytes[length]) ++length;
    std::string text(reinterpret_cast<const char *>(bytes), length);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Gives the first line without trailing blanks. A missing file and an empty attribute both come
// back as an empty string, which callers treat as "not known".
std::string readAttribute(const std::string &path) {
    std::ifstream file(path);
    std::string value;
    if (!file || !std::getline(file, value)) return {};
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::string baseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Intervals are seconds per frame, so the shortest one gives the highest rate: 1/30 and 1/5 yield
// a maxFrameRate of 30 and a minFrameRate of 5. Both fractions must have passed usableFraction,
// because the numerators are divisors here and the denominators are narrowed to int32_t.
NoxCaptureFrameRateRange rangeFromIntervals(const v4l2_fract &shortest, const v4l2_fract &longest) {
    NoxCaptureFrameRateRange range;
    range.minFrameDuration = {shortest.numerator, static_cast<int32_t>(shortest.denominator)};
    range.maxFrameDuration = {longest.numerator, static_cast<int32_t>(longest.denominator)};
    range.maxFrameRate = static_cast<double>(shortest.denominator) / shortest.numerator;
    range.minFrameRate = static_cast<double>(longest.denominator) / longest.numerator;
    return range;
}

bool usableFraction(const v4l2_fract &fraction) {
    return fraction.numerator > 0 && fraction.denominator > 0 && fraction.denominator <= INT32_MAX;
}

std::vector<NoxCaptureFrameRateRange> enumerateIntervals(int fd, uint32_t pixelFormat, uint32_t width,
                                                         uint32_t height) {
    std::vector<NoxCaptureFrameRateRange> ranges;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = width;
    interval.height = height;
    // V4L2 marks the end of the list by failing the call for the next index; the limit of 64 stops
    // a driver that keeps answering. An empty result is allowed, and the probe still lists the
    // format.
    for (interval.index = 0; interval.index < 64 && xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
         ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (usableFraction(interval.discrete))
                ranges.push_back(rangeFromIntervals(interval.discrete, interval.discrete));
        } else {
            if (usableFraction(interval.stepwise.min) && usableFraction(interval.stepwise.max))
                ranges.push_back(rangeFromIntervals(interval.stepwise.min, interval.stepwise.max));
            break;  // a stepwise or continuous answer is the only one
        }
    }
    return ranges;
}

/// The sizes of a pixel format: the driver's discrete sizes, or, for a stepwise or continuous range,
/// its smallest and largest size and the common sizes in between that the steps allow.
std::vector<std::pair<uint32_t, uint32_t>> enumerateSizes(int fd, uint32_t pixelFormat) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = pixelFormat;
    for (size.index = 0; size.index < 256 && xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(size.discrete.width, size.discrete.height);
            continue;
        }
        const v4l2_frmsize_stepwise &step = size.stepwise;
        // The range check comes first so that the unsigned subtractions below can't wrap. With a
        // minimum of 32x32 and steps of 16, 1280x720 fits (1248 and 688 are multiples of 16), but
        // 1920x1080 doesn't, since 1048 leaves a remainder of 8. A step of 0 counts as 1, which
        // avoids a division by zero.
        auto fits = [&](uint32_t w, uint32_t h) {
            if (w < step.min_width || w > step.max_width || h < step.min_height || h > step.max_height)
                return false;
            const uint32_t stepWidth = step.step_width ? step.step_width : 1;
            const uint32_t stepHeight = step.step_height ? step.step_height : 1;
            return (w - step.min_width) % stepWidth == 0 && (h - step.min_height) % stepHeight == 0;
        };
        sizes.emplace_back(step.min_width, step.min_height);
        static const uint32_t common[][2] = {{320, 240},  {640, 480},   {800, 600},
                                             {1280, 720}, {1920, 1080}, {3840, 2160}};
        for (const auto &candidate : common)
            if (fits(candidate[0], candidate[1]) &&
                !(candidate[0] == step.min_width && candidate[1] == step.min_height))
                sizes.emplace_back(candidate[0], candidate[1]);
        sizes.emplace_back(step.max_width, step.max_height);
        break;
    }
    if (sizes.empty()) {
        // A driver without size enumeration: ask what it would make of a common size.
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = 640;
        format.fmt.pix.height = 480;
        format.fmt.pix.pixelformat = pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // TRY_FMT negotiates without changing the device's current format. The driver may answer
        // with another size, which is the one recorded, but an answer in another pixel format says
        // nothing about this one and is dropped.
        if (xioctl(fd, VIDIOC_TRY_FMT, &format) == 0 && format.fmt.pix.pixelformat == pixelFormat)
            sizes.emplace_back(format.fmt.pix.width, format.fmt.pix.height);
    }
    // Remove repeats, keeping the first.
    std::vector<std::pair<uint32_t, uint32_t>> unique;
    // Repeats arise, for example, when a range's minimum equals its maximum, or when its maximum
    // is also a common size. Order matters because the probe falls back to the first format in its
    // list. Sizes of 0 or above 16384 on either side are dropped, which also keeps the later casts
    // to int32_t in range.
    for (const auto &candidate : sizes)
        if (candidate.first > 0 && candidate.second > 0 && candidate.first <= 16384 &&
            candidate.second <= 16384 && std::find(unique.begin(), unique.end(), candidate) == unique.end())
            unique.push_back(candidate);
    return unique;
}

/// Pixel aspect as horizontal and vertical spacing. V4L2 gives it as y / x (height over width of a pixel).
void readPixelAspect(int fd, int32_t &horizontal, int32_t &vertical) {
    horizontal = vertical = 1;
    v4l2_cropcap crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_CROPCAP, &crop) == 0 && crop.pixelaspect.numerator > 0 &&
        crop.pixelaspect.denominator > 0 && crop.pixelaspect.numerator <= INT32_MAX &&
        crop.pixelaspect.denominator <= INT32_MAX) {
        // The fraction is turned over here: a pixelaspect of 54/59 becomes horizontal 59 and
        // vertical 54, a pixel wider than it is tall. When the driver can't answer, or gives a
        // zero or a value too big for int32_t, the spacing stays 1:1.
        horizontal = static_cast<int32_t>(crop.pixelaspect.denominator);
        vertical = static_cast<int32_t>(crop.pixelaspect.numerator);
    }
}

// Reads the interval the driver has in force. Without a usable answer it returns a default time,
// which start() tests with isValid() before relying on it.
NoxCaptureTime currentFrameDuration(int fd) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_PARM, &parameters) == 0 && usableFraction(parameters.parm.capture.timeperframe))
        return {parameters.parm.capture.timeperframe.numerator,
                static_cast<int32_t>(parameters.parm.capture.timeperframe.denominator)};
    return {};
}

/// USB identity and texts from sysfs, for the node's device (a USB interface) and its parent device.
struct BusInfo {
    bool isUsb = false;
    uint16_t vendorId = 0, productId = 0;
    std::string manufacturer, product, serial, port, interface;
};

// Follows the node's sysfs link to its real directory and climbs until a directory has idVendor,
// looking at no more than four levels. For a link that resolves to ".../1-2/1-2:1.0", the first
// directory has no idVendor and its parent has, so port becomes "1-2" and interface "1.0". If none
// is found, isUsb stays false and the texts stay empty.
BusInfo readBusInfo(const std::string &nodeName) {
    BusInfo info;
    char resolved[PATH_MAX];
    const std::string link = "/sys/class/video4linux/" + nodeName + "/device";
    if (!realpath(link.c_str(), resolved)) return info;
    std::string directory = resolved;
    const std::string interfaceDirectory = directory;
    for (int depth = 0; depth < 4 && directory.size() > 1; ++depth) {
        const std::string vendor = readAttribute(directory + "/idVendor");
        if (!vendor.empty()) {
            info.isUsb = true;
            // sysfs writes the ids as hexadecimal digits without a prefix, so the base has to be
            // given: "1234" must become 0x1234, not 1234.
            info.vendorId = static_cast<uint16_t>(strtoul(vendor.c_str(), nullptr, 16));
            info.productId =
                static_cast<uint16_t>(strtoul(readAttribute(directory + "/idProduct").c_str(), nullptr, 16));
            info.manufacturer = readAttribute(directory + "/manufacturer");
            info.product = readAttribute(directory + "/product");
            info.serial = readAttribute(directory + "/serial");
            info.port = baseName(directory);
            // The interface's name is "<port>:<configuration>.<interface>".
            const std::string interfaceName = baseName(interfaceDirectory);
            const size_t colon = interfaceName.rfind(':');
            info.interface = colon == std::string::npos ? "" : interfaceName.substr(colon + 1);
            return info;
        }
        directory = directory.substr(0, directory.rfind('/'));
    }
    return info;
}

// Makes a text fit to be one field of a unique id, whose fields are separated by colons: "AB 12:3"
// becomes "AB_12_3". The cast to unsigned keeps UTF-8 bytes, which would be negative in a signed
// char and be replaced.
std::string sanitised(const std::string &text) {
    std::string result;
    for (char c : text) result += (static_cast<unsigned char>(c) > 0x20 && c != ':' && c != 0x7f) ? c : '_';
    return result;
}

}  // namespace

// Returns false, with the outputs untouched, for a node that can't be opened, queried or streamed.
// True doesn't promise a format: the list may be empty, and currentFormat is then a default one,
// which the capture loop catches by its width check.
bool NoxCaptureV4l2_probe(const std::string &path, NoxCaptureDevice::Description &description,
                          NoxCaptureFormat &currentFormat, NoxCaptureTime &currentDuration) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability capability{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) {
        close(fd);
        return false;
    }
    // One device can have several nodes. `capabilities` describes the device as a whole and
    // `device_caps` this node, so the node's own set is preferred when the driver supplies it.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    // Metadata, output and multi-planar-only nodes are not cameras we can stream.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        close(fd);
        return false;
    }

    const std::string nodeName = baseName(path);
    // Tells apart the nodes that one device registers. It ends the USB and bus ids below, with "0"
    // standing in when sysfs has none.
    const std::string index = readAttribute("/sys/class/video4linux/" + nodeName + "/index");
    const BusInfo bus = readBusInfo(nodeName);
    description = {};
    description.path = path;
    description.localizedName = fixedString(capability.card, sizeof capability.card);
    if (description.localizedName.empty()) description.localizedName = nodeName;
    description.manufacturer = bus.manufacturer.empty() ? "Unknown" : bus.manufacturer;
    // Filled in when the product text adds something to the name; a card name that already
    // contains it leaves modelId at its default.
    if (!bus.product.empty() && description.localizedName.find(bus.product) == std::string::npos)
        description.modelId = bus.product;
    const std::string busInfo = fixedString(capability.bus_info, sizeof capability.bus_info);
    // The id uses the most lasting identity found. A USB camera with serial SN1 gets
    // "usb:1234:5678:SN1:1.0:0", which stays the same on another port. Without a serial the port
    // takes its place ("port-1-2"), so two equal cameras differ but moving one changes its id.
    // Other devices use the driver's bus text, and the node path is the last resort.
    if (bus.isUsb) {
        char ids[16];
        snprintf(ids, sizeof ids, "%04x:%04x", bus.vendorId, bus.productId);
        description.uniqueId = "usb:" + std::string(ids) + ":" +
                               (bus.serial.empty() ? "port-" + sanitised(bus.port) : sanitised(bus.serial)) +
                               ":" + (bus.interface.empty() ? "0" : bus.interface) + ":" +
                               (index.empty() ? "0" : index);
        description.usbVendorId = bus.vendorId;
        description.usbProductId = bus.productId;
        description.usbVendorName = bus.manufacturer;
    } else if (!busInfo.empty()) {
        description.uniqueId = "v4l2:" + busInfo + ":" + (index.empty() ? "0" : index);
    } else {
        description.uniqueId = path;
    }

    int32_t aspectHorizontal = 1, aspectVertical = 1;
    readPixelAspect(fd, aspectHorizontal, aspectVertical);

    v4l2_fmtdesc formatDescription{};
    formatDescription.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (formatDescription.index = 0;
         formatDescription.index < 64 && xioctl(fd, VIDIOC_ENUM_FMT, &formatDescription) == 0;
         ++formatDescription.index) {
        // Formats we can't convert are left out, and so is a camera's ABGR32, whose alpha may be anything
        // (virtual devices deliver it with alpha 255).
        if (!NoxCapturePixelFormat_isSupported(formatDescription.pixelformat) ||
            formatDescription.pixelformat == NoxCapturePixelFormat_BGRA32)
            continue;
        for (const auto &[width, height] : enumerateSizes(fd, formatDescription.pixelformat)) {
            NoxCaptureFormat format;
            format.pixelFormat = formatDescription.pixelformat;
            format.width = static_cast<int32_t>(width);
            format.height = static_cast<int32_t>(height);
            // Intervals are asked for per pixel format and size, because a driver may offer fewer
            // rates at larger sizes.
            format.frameRateRanges = enumerateIntervals(fd, format.pixelFormat, width, height);
            format.pixelAspectHorizontal = aspectHorizontal;
            format.pixelAspectVertical = aspectVertical;
            format.description =
                fixedString(formatDescription.description, sizeof formatDescription.description);
            description.formats.push_back(std::move(format));
        }
    }

    currentDuration = currentFrameDuration(fd);
    // The first listed format is the fallback. It is replaced when the driver's active format
    // matches an entry in pixel format, width and height, so the result comes from the list, with
    // its rate ranges, whenever the list isn't empty.
    currentFormat = description.formats.empty() ? NoxCaptureFormat{} : description.formats.front();
    v4l2_format active{};
    active.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &active) == 0)
        for (const NoxCaptureFormat &format : description.formats)
            if (format.pixelFormat == active.fmt.pix.pixelformat &&
                format.width == static_cast<int32_t>(active.fmt.pix.width) &&
                format.height == static_cast<int32_t>(active.fmt.pix.height)) {
                currentFormat = format;
                break;
            }
    close(fd);
    return true;
}

namespace {

class V4l2Source final : public NoxCaptureSource {
public:
    // Takes over the descriptor, which the destructor closes after stop() has ended streaming and
    // unmapped the buffers.
    V4l2Source(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~V4l2Source() override {
        stop();
        close(fd_);
    }

    bool start(const NoxCaptureFormat &requested, NoxCaptureTime frameDuration, std::string *error) override {
        // Buffers from an earlier start must go first, since V4L2 drivers refuse a format change
        // with EBUSY while buffers are allocated.
        stop();
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(requested.width);
        format.fmt.pix.height = static_cast<uint32_t>(requested.height);
        format.fmt.pix.pixelformat = requested.pixelFormat;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0) return fail(error, "VIDIOC_S_FMT");
        if (!NoxCapturePixelFormat_isSupported(format.fmt.pix.pixelformat)) {
            if (error)
                *error = "the driver chose pixel format " +
                         NoxCapturePixelFormat_getName(format.fmt.pix.pixelformat) +
                         ", which can't be converted";
            return false;
        }
        // S_FMT may succeed with a different size or pixel format than requested, so the values it
        // wrote back are kept. take() describes its frames with them; the requested ones could
        // misstate the layout of the bytes.
        pixelFormat_ = format.fmt.pix.pixelformat;
        width_ = static_cast<int32_t>(format.fmt.pix.width);
        height_ = static_cast<int32_t>(format.fmt.pix.height);
        bytesPerLine_ = format.fmt.pix.bytesperline;

        if (frameDuration.isValid() && frameDuration.value > 0) {
            v4l2_streamparm parameters{};
            parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The parameters are read first so that the other fields go back unchanged, and the
            // interval is set only if the driver says it can be. This happens before streaming
            // starts, as drivers may refuse it afterwards.
            if (xioctl(fd_, VIDIOC_G_PARM, &parameters) == 0 &&
                (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
                parameters.parm.capture.timeperframe.numerator = static_cast<uint32_t>(frameDuration.value);
                parameters.parm.capture.timeperframe.denominator =
                    static_cast<uint32_t>(frameDuration.timescale);
                xioctl(fd_, VIDIOC_S_PARM,
                       &parameters);  // the driver may round; the actual interval is read back
            }
        }
        duration_ = currentFrameDuration(fd_);
        // A driver that doesn't report its interval gets the requested duration stamped on its
        // frames instead.
        if (!duration_.isValid()) duration_ = frameDuration;
        readPixelAspect(fd_, aspectHorizontal_, aspectVertical_);

        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return fail(error, "VIDIOC_REQBUFS");
        // The driver may grant a number other than the 4 asked for. Two is the least that lets it
        // fill one buffer while take() copies from another.
        if (request.count < 2) {
            if (error) *error = "the driver gave fewer than 2 buffers";
            freeBuffers();
            return false;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return failAndFree(error, "VIDIOC_QUERYBUF");
            void *start =
                mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
            if (start == MAP_FAILED) return failAndFree(error, "mmap");
            // Pushed in index order, so a buffer's V4L2 index is also its place in mappings_,
            // which take() uses to find the bytes. Recording the mapping before the buffer is
            // queued lets failAndFree unmap it if queueing fails.
            mappings_.push_back({start, buffer.length});
            if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return failAndFree(error, "VIDIOC_QBUF");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return failAndFree(error, "VIDIOC_STREAMON");
        // Set once STREAMON has succeeded, so stop() sends STREAMOFF just for a stream that really
        // started, and take() returns Nothing until then.
        streaming_ = true;
        return true;
    }

    // May be called repeatedly: start() and the destructor both call it whatever the state.
    // STREAMOFF comes before the unmapping because until then the driver may still be filling the
    // buffers.
    void stop() override {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        freeBuffers();
    }

    int pollDescriptor() const override { return fd_; }

    // Dequeues one buffer, copies it if a pool is given and queues it again. With a null pool an
    // intact buffer still yields Take::Frame, with `frame` left blank, so the capture loop can
    // count it as discarded. The descriptor was opened non-blocking, so with no buffer ready DQBUF
    // fails with EAGAIN instead of waiting.
    Take take(NoxCaptureBytePool *pool, NoxCaptureSourceFrame &frame) override {
        if (!streaming_) return Take::Nothing;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN) return Take::Nothing;
            if (errno == ENODEV || errno == ENXIO) return Take::Lost;
            NOX_LOG(NoxLogWarning, "VIDIOC_DQBUF on %s failed: %s", path_.c_str(), strerror(errno));
            return Take::Nothing;
        }
        Take result = Take::Frame;
        frame = NoxCaptureSourceFrame{};
        if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || buffer.bytesused == 0 ||
            buffer.index >= mappings_.size()) {
            result = Take::Nothing;  // a damaged frame: hand the buffer straight back
        } else if (pool) {
            // The driver's byte count is limited to the mapped length, so the copy can't read past
            // the mapping. The copy is needed because the driver may overwrite the buffer once it
            // is queued again. `raw` points into the memory held by `owned`, so the two must
            // travel together, as they do into the sample buffer in offer.
            const size_t size = std::min<size_t>(buffer.bytesused, mappings_[buffer.index].length);
            frame.owned = pool->take(size);
            memcpy(frame.owned->data.get(), mappings_[buffer.index].start, size);
            frame.raw = {pixelFormat_, width_, height_, bytesPerLine_, frame.owned->data.get(), size};
            // Driver timestamps are used only if they come from the monotonic clock; otherwise the
            // time of the copy on that same clock stands in, so both cases share one time base.
            // The seconds are widened before multiplying: 12 s and 500000 µs give 12500000000 ns,
            // which doesn't fit in 32 bits.
            if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
                frame.presentationTime = NoxCaptureTime::fromNanoseconds(
                    static_cast<int64_t>(buffer.timestamp.tv_sec) * 1000000000 +
                    buffer.timestamp.tv_usec * 1000);
            } else {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                frame.presentationTime = NoxCaptureTime::fromNanoseconds(
                    static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
            }
            frame.duration = duration_;
            frame.sequenceNumber = buffer.sequence;
            frame.pixelAspectHorizontal = aspectHorizontal_;
            frame.pixelAspectVertical = aspectVertical_;
        }
        // Runs for damaged and unwanted buffers too, as the driver would otherwise run out of
        // buffers to fill. If the device has gone by now, Lost takes precedence over a frame
        // already copied.
        if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0 && (errno == ENODEV || errno == ENXIO)) return Take::Lost;
        return result;
    }

private:
    struct Mapping {
        void *start;
        size_t length;
    };

    // Reads errno, so it must directly follow the failed call. Returning false lets start() report
    // and leave in one statement.
    bool fail(std::string *error, const char *what) {
        if (error) *error = std::string(what) + ": " + strerror(errno);
        return false;
    }
    bool failAndFree(std::string *error, const char *what) {
        // The message is built before the cleanup, whose own system calls could overwrite errno.
        fail(error, what);
        freeBuffers();
        return false;
    }
    void freeBuffers() {
        // Unmapping precedes the request for 0 buffers, because a driver may refuse to free
        // buffers that are still mapped.
        for (const Mapping &mapping : mappings_) munmap(mapping.start, mapping.length);
        if (!mappings_.empty()) {
            v4l2_requestbuffers request{};
            request.count = 0;
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            xioctl(fd_, VIDIOC_REQBUFS, &request);
        }
        mappings_.clear();
    }

    std::string path_;
    int fd_;
    std::vector<Mapping> mappings_;
    bool streaming_ = false;
    uint32_t pixelFormat_ = 0;
    int32_t width_ = 0, height_ = 0;
    size_t bytesPerLine_ = 0;
    NoxCaptureTime duration_;
    int32_t aspectHorizontal_ = 1, aspectVertical_ = 1;
};

}  // namespace

// Opens a descriptor of its own, separate from the probe's, and hands it to the source. O_NONBLOCK
// is required by take(), and read-write access by the shared writable mappings that start() makes.
// On failure the result is null and `error`, if given, holds the reason.
std::unique_ptr<NoxCaptureSource> NoxCaptureV4l2_openSource(const std::string &path, std::string *error) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "couldn't open " + path + ": " + strerror(errno);
        return nullptr;
    }
    return std::make_unique<V4l2Source>(path, fd);
}
