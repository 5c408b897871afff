// Virtual cameras described in a file, so that a harness outside the process can plug, unplug and resize
// cameras of a running program (the soak test does). GLIMMERPANE_VIRTUAL_CAMERAS names the file; the
// watcher thread reads it when it starts and again whenever the file is written, replaced or removed.
//
// One camera per line, fields separated by "|", blank lines and lines starting with "#" ignored:
//
//     UNIQUE ID | NAME | WxH[@RATE] [WxH[@RATE] ...] [| WxH]
//
// The formats are BGRA32 sizes with their fastest rate (30 when not given). The optional last field is a
// size delivered whatever format is active, as a capture card does when its input signal changes size.
// The file is the wanted state: a camera whose line goes away is unplugged; a line whose name or formats
// change is unplugged and plugged back as a new device; a change of the last field alone resizes the
// running stream from its next frame. The file must be a regular file owned by the user and writable by
// nobody else, at most 64 KiB, with at most 16 cameras; anything else is refused with a log line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/capture/NoxCaptureInternal.hh"
#include "platform/log/NoxLog.h"
#include "platform/log/NoxThreadSafety.hh"

namespace {

constexpr size_t maximumFileBytes = 64 * 1024;
constexpr size_t maximumCameras = 16;
constexpr size_t maximumTextLength = 128;
constexpr int32_t smallestSide = 16, largestSide = 8192;
constexpr int32_t fastestAllowedRate = 240;

struct Line {
    std::string uniqueId;
    std::string name;
    std::string formats;  // the field as written, trimmed: a change of it is a new device
    std::vector<NoxCaptureFormat> parsedFormats;
    uint64_t deliveredSize = 0;
};

struct Plugged {
    Line line;
    NoxCaptureDeviceRef device;
};

/// The cameras the file has plugged in, by unique id.
/// Thread-safety: `mutex` guards the cameras. The watcher thread is the only caller in the program; the
/// lock keeps a second caller (a test) orderly.
struct PluggedCameras {
    nox::Mutex mutex;
    std::map<std::string, Plugged> byId NOX_GUARDED_BY(mutex);
};

PluggedCameras &pluggedCameras() {
    static PluggedCameras *made = new PluggedCameras;  // lives with the process
    return *made;
}

std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool isPlainText(const std::string &text) {
    if (text.empty() || text.size() > maximumTextLength) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

/// "WxH" into width and height within the allowed sides.
bool parseSize(const std::string &text, int32_t &width, int32_t &height) {
    char *end = nullptr;
    errno = 0;
    const long w = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != 'x' || errno) return false;
    const char *heightText = end + 1;
    const long h = strtol(heightText, &end, 10);
    if (end == heightText || *end != '\0' || errno) return false;
    if (w < smallestSide || w > largestSide || h < smallestSide || h > largestSide) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

bool parseFormats(const std::string &field, std::vector<NoxCaptureFormat> &formats) {
    size_t position = 0;
    while (position < field.size()) {
        const size_t start = field.find_first_not_of(" \t", position);
        if (start == std::string::npos) break;
        const size_t stop = field.find_first_of(" \t", start);
        const std::string token =
            field.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        position = stop == std::string::npos ? field.size() : stop;
        std::string size = token;
        long rate = 30;
        if (const size_t at = token.find('@'); at != std::string::npos) {
            size = token.substr(0, at);
            char *end = nullptr;
            const std::string rateText = token.substr(at + 1);
            rate = strtol(rateText.c_str(), &end, 10);
            if (rateText.empty() || *end != '\0' || rate < 1 || rate > fastestAllowedRate) return false;
        }
        int32_t width = 0, height = 0;
        if (!parseSize(size, width, height)) return false;
        NoxCaptureFormat format = NoxCapture_makeVirtualFormat(width, height, static_cast<int32_t>(rate));
        format.description = "Virtual camera (BGRA)";
        formats.push_back(std::move(format));
        if (formats.size() > 32) return false;
    }
    return !formats.empty();
}

/// The file's text, or false (logged) when it can't or mustn't be used. A missing file is empty text.
bool readFile(const char *path, std::string &text) {
    const int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno == ENOENT) return true;
        NOX_LOG(NoxLogWarning, "Couldn't read the virtual cameras in %s: %s", path, strerror(errno));
        return false;
    }
    struct stat info;
    bool usable = fstat(descriptor, &info) == 0;
    if (usable &&
        (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))) {
        NOX_LOG(
            NoxLogWarning,
            "Refused the virtual cameras in %s: it must be a regular file of this user that nobody else can "
            "write.",
            path);
        usable = false;
    } else if (usable && static_cast<size_t>(info.st_size) > maximumFileBytes) {
        NOX_LOG(NoxLogWarning, "Refused the virtual cameras in %s: it is larger than 64 KiB.", path);
        usable = false;
    }
    if (usable) {
        char buffer[4096];
        ssize_t count;
        while ((count = read(descriptor, buffer, sizeof buffer)) > 0 && text.size() <= maximumFileBytes)
            text.append(buffer, static_cast<size_t>(count));
        usable = count == 0 && text.size() <= maximumFileBytes;
        if (!usable) NOX_LOG(NoxLogWarning, "Couldn't read the virtual cameras in %s.", path);
    }
    close(descriptor);
    return usable;
}

std::vector<Line> parse(const char *path, const std::string &text) {
    std::vector<Line> lines;
    size_t lineNumber = 0, position = 0;
    while (position < text.size()) {
        const size_t end = text.find('\n', position);
        const std::string raw =
            text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        const std::string content = trim(raw);
        if (content.empty() || content[0] == '#') continue;

        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t bar = content.find('|', start);
            fields.push_back(
                trim(content.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        Line line;
        int32_t width = 0, height = 0;
        const bool valid = (fields.size() == 3 || fields.size() == 4) && isPlainText(fields[0]) &&
                           isPlainText(fields[1]) && fields[0] != NoxCaptureTestPattern_uniqueId &&
                           parseFormats(fields[2], line.parsedFormats) &&
                           (fields.size() == 3 || fields[3].empty() || parseSize(fields[3], width, height));
        if (!valid) {
            NOX_LOG(NoxLogWarning,
                    "%s:%zu: not a virtual camera (ID | NAME | WxH[@RATE]... [| WxH]); skipped.", path,
                    lineNumber);
            continue;
        }
        bool duplicate = false;
        for (const Line &other : lines) duplicate = duplicate || other.uniqueId == fields[0];
        if (duplicate) {
            NOX_LOG(NoxLogWarning, "%s:%zu: a second camera \"%s\"; skipped.", path, lineNumber,
                    fields[0].c_str());
            continue;
        }
        if (lines.size() == maximumCameras) {
            NOX_LOG(NoxLogWarning, "%s: more than %zu cameras; the rest are skipped.", path, maximumCameras);
            break;
        }
        line.uniqueId = fields[0];
        line.name = fields[1];
        line.formats = fields[2];
        if (width > 0)
            line.deliveredSize = static_cast<uint64_t>(width) << 32 | static_cast<uint32_t>(height);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

const char *NoxCaptureVirtualFile_getPath() {
    const char *path = getenv("GLIMMERPANE_VIRTUAL_CAMERAS");
    return path && *path ? path : nullptr;
}

void NoxCaptureVirtualFile_apply() {
    PluggedCameras &cameras = pluggedCameras();
    const char *path = NoxCaptureVirtualFile_getPath();
    if (!path) return;
    std::string text;
    if (!readFile(path, text)) return;  // keep the cameras as they are
    const std::vector<Line> wanted = parse(path, text);

    nox::Lock lock(cameras.mutex);
    for (auto entry = cameras.byId.begin(); entry != cameras.byId.end();) {
        bool kept = false;
        for (const Line &line : wanted)
            kept = kept || (line.uniqueId == entry->first && line.name == entry->second.line.name &&
                            line.formats == entry->second.line.formats);
        if (kept) {
            ++entry;
            continue;
        }
        NoxCapture_removeVirtualDevice(entry->first);
        NOX_LOG(NoxLogInfo, "Virtual camera \"%s\" unplugged.", entry->first.c_str());
        entry = cameras.byId.erase(entry);
    }
    for (const Line &line : wanted) {
        auto found = cameras.byId.find(line.uniqueId);
        if (found == cameras.byId.end()) {
            NoxCaptureDevice::Description description;
            description.uniqueId = line.uniqueId;
            description.localizedName = line.name;
            description.manufacturer = "Glimmerpane";
            description.formats = line.parsedFormats;
            NoxCaptureDeviceRef device = NoxCapture_addVirtualDevice(description);
            if (!device) {
                NOX_LOG(NoxLogWarning, "Couldn't add virtual camera \"%s\": the id is taken.",
                        line.uniqueId.c_str());
                continue;
            }
            device->state().deliveredSize.store(line.deliveredSize);
            cameras.byId.emplace(line.uniqueId, Plugged{line, device});
            NOX_LOG(NoxLogInfo, "Virtual camera \"%s\" plugged in (%s).", line.uniqueId.c_str(),
                    line.formats.c_str());
        } else if (found->second.line.deliveredSize != line.deliveredSize) {
            found->second.line.deliveredSize = line.deliveredSize;
            found->second.device->state().deliveredSize.store(line.deliveredSize);
            if (line.deliveredSize)
                NOX_LOG(NoxLogInfo, "Virtual camera \"%s\" now delivers %ux%u.", line.uniqueId.c_str(),
                        static_cast<unsigned>(line.deliveredSize >> 32),
                        static_cast<unsigned>(line.deliveredSize & 0xFFFFFFFFu));
            else
                NOX_LOG(NoxLogInfo, "Virtual camera \"%s\" delivers its format's size again.",
                        line.uniqueId.c_str());
        }
    }
}
