// Sends 1080p BGRA at 30 and 60 frames per second to one and two receivers on loopback and reports the cost
// of each send call, the frame rate each receiver gets and the latency from send to capture.
//
//   ndi_bench [seconds per run, default 3]
//
// The backend is chosen as in the program (GLIMMERPANE_NDI_BACKEND, NDI_RUNTIME_DIR_V6, ...); senders
// listen on loopback unless GLIMMERPANE_NDI_LISTEN says otherwise.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;

int64_t nowIn100ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

/// CPU time of the calling thread, in milliseconds: unlike wall time, not inflated by a busy machine.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

double mean(const std::vector<double> &values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / values.size();
}

struct ReceiverStats {
    std::vector<double> latencyMs;
    int frames = 0;
};

void run(int fps, int receivers, double seconds) {
    const std::string name =
        "bench " + std::to_string(getpid()) + " " + std::to_string(fps) + "/" + std::to_string(receivers);
    NDIlib_send_create_t settings{name.c_str(), nullptr, false, false};
    NDIlib_send_instance_t sender = NDIlib_send_create(&settings);
    if (!sender) {
        fprintf(stderr, "couldn't create the sender\n");
        exit(1);
    }
    std::vector<NDIlib_recv_instance_t> receiverInstances;
    for (int i = 0; i < receivers; ++i) {
        NDIlib_recv_create_v3_t r{};
        r.source_to_connect_to = *NDIlib_send_get_source_name(sender);
        r.color_format = NDIlib_recv_color_format_fastest;
        receiverInstances.push_back(NDIlib_recv_create_v3(&r));
    }
    const auto connectDeadline = Clock::now() + std::chrono::seconds(10);
    while (NDIlib_send_get_no_connections(sender, 100) < receivers && Clock::now() < connectDeadline) {
    }

    std::atomic<bool> running{true};
    std::vector<ReceiverStats> stats(receivers);
    std::vector<std::thread> threads;
    for (int i = 0; i < receivers; ++i) {
        threads.emplace_back([&, i] {
            while (running) {
                NDIlib_video_frame_v2_t frame{};
                if (NDIlib_recv_capture_v3(receiverInstances[i], &frame, nullptr, nullptr, 50) !=
                    NDIlib_frame_type_video)
                    continue;
                stats[i].latencyMs.push_back((nowIn100ns() - frame.timestamp) / 1e4);
                ++stats[i].frames;
                NDIlib_recv_free_video_v2(receiverInstances[i], &frame);
            }
        });
    }

    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
    std::vector<double> sendMs, sendCpuMs;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const auto start = Clock::now();
    auto next = start;
    int sent = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_until(next);
        next += period;
        NDIlib_video_frame_v2_t frame{};
        frame.xres = kWidth;
        frame.yres = kHeight;
        frame.FourCC = NDIlib_FourCC_video_type_BGRA;
        frame.frame_rate_N = fps;
        frame.frame_rate_D = 1;
        frame.frame_format_type = NDIlib_frame_format_type_progressive;
        frame.timecode = NDIlib_send_timecode_synthesize;
        // Bottom-up rows with a negative stride, as the program sends its images.
        frame.p_data = pixels.data() + size_t{kWidth} * 4 * (kHeight - 1);
        frame.line_stride_in_bytes = -kWidth * 4;
        const auto before = Clock::now();
        const double cpuBefore = threadCpuMs();
        NDIlib_send_send_video_v2(sender, &frame);
        sendCpuMs.push_back(threadCpuMs() - cpuBefore);
        sendMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        ++sent;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the last frames arrive
    running = false;
    for (std::thread &t : threads) t.join();

    printf(
        "%2d fps, %d receiver%s: sent %d frames; send call mean %.2f ms (CPU %.2f ms), p99 %.2f ms, max %.2f "
        "ms\n",
        fps, receivers, receivers > 1 ? "s" : "", sent, mean(sendMs), mean(sendCpuMs),
        percentile(sendMs, 0.99), sendMs.empty() ? 0 : *std::max_element(sendMs.begin(), sendMs.end()));
    for (int i = 0; i < receivers; ++i)
        printf("    receiver %d: %.1f fps (%d frames), latency mean %.2f ms, p99 %.2f ms\n", i + 1,
               stats[i].frames / elapsed, stats[i].frames, mean(stats[i].latencyMs),
               percentile(stats[i].latencyMs, 0.99));
    for (NDIlib_recv_instance_t r : receiverInstances) NDIlib_recv_destroy(r);
    NDIlib_send_destroy(sender);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    setenv("GLIMMERPANE_NDI_LISTEN", "127.0.0.1", 0);
    if (!NDIlib_initialize()) return 1;
    printf("backend: %s\n", NoxNdiPlatform_getBackendReason());
    for (int fps : {30, 60})
        for (int receivers : {1, 2}) run(fps, receivers, seconds);
    return 0;
}
