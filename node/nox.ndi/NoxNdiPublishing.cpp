// What a Send NDI Video node publishes, said once in the log (see NoxNdiPublishing.hh).

#include "node/nox.ndi/NoxNdiPublishing.hh"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/capture/NoxCapture.hh"
#include "platform/log/NoxLog.h"
#include "platform/log/NoxThreadSafety.hh"
#include "type/NoxText.h"

namespace nox::ndi {

namespace {

using Clock = std::chrono::steady_clock;

/// How often the camera is looked up again while the size stays: listing the devices rescans them.
constexpr auto cameraInterval = std::chrono::seconds(2);
/// How long frames are counted for a rate when no camera gives one.
constexpr auto rateInterval = std::chrono::seconds(1);

/// "60", "29.97": the rate with at most two decimals and no trailing zeros.
std::string formatRate(double rate) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", rate);
    std::string result = text;
    while (!result.empty() && result.back() == '0') result.pop_back();
    if (!result.empty() && result.back() == '.') result.pop_back();
    return result;
}

/// The capture device that delivers `width` × `height` now, with its rate; nothing when none does.
struct Camera {
    std::string name;
    double rate = 0;
};
Camera findCamera(uint64_t width, uint64_t height) {
    for (const NoxCaptureDeviceRef &device : NoxCapture_getDevices()) {
        const NoxCaptureFormat format = device->activeFormat();
        if (static_cast<uint64_t>(format.width) != width || static_cast<uint64_t>(format.height) != height)
            continue;
        const double seconds = device->activeFrameDuration().seconds();
        return {device->localizedName(), seconds > 0 ? 1 / seconds : 0};
    }
    return {};
}

/// What was noted for one node.
struct Noted {
    NDIlib_send_instance_t sender = nullptr;
    uint64_t width = 0, height = 0;
    Camera camera;
    Clock::time_point cameraLookedUp;
    /// Frames at this size since `since`, for a measured rate.
    Clock::time_point since;
    long frames = 0;
    /// Whether the line was logged for this sender, size and camera.
    bool logged = false;
};

/// Thread-safety: `mutex` guards `noted`.
nox::Mutex mutex;
std::map<const void *, Noted> noted NOX_GUARDED_BY(mutex);

}  // namespace

std::string describePublishing(const PublishingFacts &facts) {
    std::string line =
        "publishing \"" + facts.ndiName + "\" in " + (facts.groups.empty() ? "public" : facts.groups) + ": ";
    if (!facts.camera.empty()) line += facts.camera + " ";
    line += std::to_string(facts.width) + "x" + std::to_string(facts.height);
    if (facts.rate > 0) line += " at " + formatRate(facts.rate) + " fps";
    return line + " — watch: glimmerpane-receive --window";
}

void notePublished(const void *node, NDIlib_send_instance_t sender, NoxList_NoxText groups, uint64_t width,
                   uint64_t height) {
    const Clock::time_point now = Clock::now();
    nox::Lock lock(mutex);
    Noted &note = noted[node];
    if (note.sender != sender || note.width != width || note.height != height) {
        note = Noted{sender, width, height, findCamera(width, height), now, now, 0, false};
    } else if (now - note.cameraLookedUp >= cameraInterval) {
        const Camera camera = findCamera(width, height);
        note.cameraLookedUp = now;
        if (camera.name != note.camera.name || camera.rate != note.camera.rate) {
            note.camera = camera;
            note.since = now;
            note.frames = 0;
            note.logged = false;
        }
    }
    ++note.frames;
    if (note.logged) return;

    PublishingFacts facts;
    facts.width = width;
    facts.height = height;
    facts.camera = note.camera.name;
    facts.rate = note.camera.rate;
    if (facts.rate <= 0) {
        // No camera gives the rate: the frames' own, once they have come for a second.
        if (now - note.since < rateInterval) return;
        const double seconds = std::chrono::duration<double>(now - note.since).count();
        facts.rate = std::round(static_cast<double>(note.frames - 1) / seconds * 10) / 10;
    }
    const NDIlib_source_t *source = NDIlib_send_get_source_name(sender);
    facts.ndiName = source && source->p_ndi_name ? source->p_ndi_name : "";
    if (NoxListGetCount_NoxText(groups) > 0) {
        NoxText joined = NoxText_appendWithSeparator(groups, ", ", false);
        NoxText_retain(joined);
        facts.groups = joined ? joined : "";
        NoxText_release(joined);
    }
    note.logged = true;
    NOX_LOG(NoxLogInfo, "%s", describePublishing(facts).c_str());
}

void forgetPublished(const void *node) {
    nox::Lock lock(mutex);
    noted.erase(node);
}

}  // namespace nox::ndi
