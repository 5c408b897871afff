// The whole pipeline, in process: a virtual camera delivering BGRA frames of the given size as fast as its
// timer runs (240 frames per second), through every node of the composition to the built-in NDI transport
// on loopback and one receiver. Prints the frames per second received, the frames dropped at the camera
// trigger, the capture-to-receive latency (median and 99th percentile) and the resident memory after
// warm-up and at the end.
//
//     build/<preset>/bin/pipeline_bench [--size WxH] [--frames N] [--warmup N]
//
// The capture time of a frame is when the camera hands it to the composition's frame trigger and the
// trigger accepts it; accepted frames reach the receiver in order, at most two under way at once.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "composition/NoxComposition.h"
#include "platform/capture/NoxCapture.hh"
#include "platform/ndi/NoxNdiLib.h"
#include "runtime/NoxRuntime.h"
#include "runtime/core/NoxEventLoop.h"
#include "runtime/core/NoxTelemetry.h"

using Clock = std::chrono::steady_clock;

namespace {

thread_local bool frameDropped = false;
std::atomic<uint64_t> dropped{0};
std::mutex acceptedMutex;
std::deque<Clock::time_point> accepted;
void (*composedTrigger)(NoxVideoFrame) = nullptr;

/// Stands in front of the composition's frame trigger to note when each accepted frame was taken.
void timedTrigger(NoxVideoFrame frame) {
    const Clock::time_point now = Clock::now();
    frameDropped = false;
    composedTrigger(frame);
    if (frameDropped) return;
    std::lock_guard<std::mutex> guard(acceptedMutex);
    accepted.push_back(now);
    while (accepted.size() > 64) accepted.pop_front();
}

class DropCounter : public NoxTelemetryListener {
public:
    void nodeExecutionStarted(const char *) override {}
    void nodeExecutionFinished(const char *) override {}
    void inputPortsUpdated(const char *, bool, bool, const char *) override {}
    void outputPortsUpdated(const char *, bool, bool, const char *) override {}
    void eventFinished(unsigned long) override {}
    void eventDropped(const char *) override {
        frameDropped = true;
        ++dropped;
    }
    bool wantsPortData(const char *) override { return false; }
};

double residentMegabytes() {
    long pages = 0, resident = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string makeTemporaryDir() {
    char pattern[] = "/tmp/glimmerpane-pipeline-bench-XXXXXX";
    return mkdtemp(pattern) ? pattern : "/tmp";
}

}  // namespace

int main(int argc, char **argv) {
    int width = 1280, height = 720;
    long frames = 10000, warmup = 100;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--size") && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
        } else if (!strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = atol(argv[++i]);
        } else if (!strcmp(argv[i], "--warmup") && i + 1 < argc) {
            warmup = atol(argv[++i]);
        } else {
            fprintf(stderr, "usage: %s [--size WxH] [--frames N] [--warmup N]\n", argv[0]);
            return 2;
        }
    }
    // NDI on loopback only, with a registry of this run's own.
    const std::string registry = makeTemporaryDir();
    setenv("GLIMMERPANE_NDI_BACKEND", "builtin", 1);
    setenv("GLIMMERPANE_NDI_LISTEN", "127.0.0.1", 1);
    setenv("GLIMMERPANE_NDI_REGISTRY_DIR", registry.c_str(), 1);

    NoxCaptureFormat format;
    format.pixelFormat = NoxCapturePixelFormat_BGRA32;
    format.width = width;
    format.height = height;
    format.frameRateRanges.push_back({240, 240, {1, 240}, {1, 240}});
    NoxCaptureDevice::Description description;
    description.uniqueId = "pipeline-bench";
    description.localizedName = "Pipeline bench camera";
    description.formats = {format};
    NoxCapture_addVirtualDevice(description);

    void *library = dlopen(GLIMMERPANE_LIBRARY, RTLD_NOW);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    DropCounter telemetry;
    auto *state = new NoxRuntimeState;
    state->setTelemetryListener(&telemetry);
    noxInitInProcess(nullptr, nullptr, nullptr, false, 0, -1, false, "", library, state, false);

    // The composition's frame trigger, with the timing in front of it, for the captures made from now on.
    NoxCompositionState *compositionState = noxCreateCompositionState(state, "Top");
    NoxPortContext *framePort = noxGetNodeContextPortContext(noxGetNodeContext(compositionState, 0), 6);
    composedTrigger = reinterpret_cast<void (*)(NoxVideoFrame)>(noxGetPortContextTriggerFunction(framePort));
    noxSetPortContextTriggerFunction(framePort, reinterpret_cast<void *>(timedTrigger));
    noxFreeCompositionState(compositionState);

    std::atomic<bool> configured{false};
    std::thread configure([&] {  // the capture is replaced off the main thread, which serves it meanwhile
        state->setInputPortValue("SendNDIVideo:sourceName", "\"Pipeline Bench\"");
        state->setInputPortValue("ReceiveLiveVideo:width", std::to_string(width).c_str());
        state->setInputPortValue("ReceiveLiveVideo:height", std::to_string(height).c_str());
        state->setInputPortValue("ReceiveLiveVideo:device",
                                 "{\"matchType\":\"id\",\"id\":\"pipeline-bench\"}");
        configured = true;
    });

    std::vector<double> latencies;
    double warmMegabytes = 0, endMegabytes = 0, seconds = 0;
    uint64_t droppedAtWarm = 0, droppedAtEnd = 0;
    std::atomic<bool> received{false};
    std::atomic<int> failure{0};
    std::thread receiver([&] {
        while (!configured) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        NDIlib_find_create_t findSettings{true, nullptr, nullptr};
        NDIlib_find_instance_t finder = NDIlib_find_create_v2(&findSettings);
        std::string name, address;
        for (int tries = 0; tries < 200 && name.empty(); ++tries) {
            NDIlib_find_wait_for_sources(finder, 100);
            uint32_t count = 0;
            const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder, &count);
            for (uint32_t i = 0; i < count; ++i)
                if (strstr(sources[i].p_ndi_name, "(Pipeline Bench)")) {
                    name = sources[i].p_ndi_name;
                    address = sources[i].p_url_address;
                }
        }
        NDIlib_find_destroy(finder);
        if (name.empty()) {
            failure = 1;
            received = true;
            return;
        }
        NDIlib_recv_create_v3_t settings{};
        settings.source_to_connect_to.p_ndi_name = name.c_str();
        settings.source_to_connect_to.p_url_address = address.c_str();
        settings.color_format = NDIlib_recv_color_format_BGRX_BGRA;
        settings.bandwidth = NDIlib_recv_bandwidth_highest;
        NDIlib_recv_instance_t recv = NDIlib_recv_create_v3(&settings);
        long count = 0;
        Clock::time_point warmAt;
        while (count < warmup + frames) {
            NDIlib_video_frame_v2_t frame{};
            if (NDIlib_recv_capture_v3(recv, &frame, nullptr, nullptr, 60000) != NDIlib_frame_type_video) {
                failure = 2;  // nothing for a minute
                break;
            }
            const Clock::time_point now = Clock::now();
            const bool right = frame.xres == width && frame.yres == height;
            NDIlib_recv_free_video_v2(recv, &frame);
            if (!right) continue;  // a frame of the camera before the bench's own
            Clock::time_point taken{};
            {
                std::lock_guard<std::mutex> guard(acceptedMutex);
                while (accepted.size() > 2) accepted.pop_front();
                if (!accepted.empty()) {
                    taken = accepted.front();
                    accepted.pop_front();
                }
            }
            ++count;
            if (count == warmup) {
                warmAt = now;
                warmMegabytes = residentMegabytes();
                droppedAtWarm = dropped;
            } else if (count > warmup && taken != Clock::time_point{}) {
                latencies.push_back(std::chrono::duration<double, std::milli>(now - taken).count());
            }
        }
        if (!failure) {
            seconds = std::chrono::duration<double>(Clock::now() - warmAt).count();
            endMegabytes = residentMegabytes();
            droppedAtEnd = dropped;
        }
        NDIlib_recv_destroy(recv);
        received = true;
    });

    while (!received) NoxEventLoop_processEvent(0);
    configure.join();
    receiver.join();
    noxStopComposition(nullptr);
    noxFini();
    noxFiniRuntimeState(state);

    if (failure) {
        fprintf(stderr, "pipeline_bench: %s\n", failure == 1 ? "no source found" : "frames stopped coming");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))];
    };
    printf(
        "pipeline %dx%d: %ld frames in %.1f s: %.1f fps received, %llu dropped at the camera trigger "
        "(%.1f per received frame)\n",
        width, height, frames, seconds, static_cast<double>(frames) / seconds,
        static_cast<unsigned long long>(droppedAtEnd - droppedAtWarm),
        static_cast<double>(droppedAtEnd - droppedAtWarm) / static_cast<double>(frames));
    printf("  capture-to-receive latency: median %.1f ms, 99th percentile %.1f ms (%zu frames timed)\n",
           percentile(0.5), percentile(0.99), latencies.size());
    printf("  resident memory: %.1f MB after %ld warm-up frames, %.1f MB at the end\n", warmMegabytes, warmup,
           endMegabytes);
    return 0;
}
