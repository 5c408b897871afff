// The Send NDI Video node's whole send path from a GPU image: each frame is a fresh texture (as each frame
// of the composition is a new rendered image), handed to the node's event, which reads it back as BGRA
// and sends it; receivers on loopback count what arrives.
//
//   ndi_send_node_bench [seconds per run, default 3] [720|1080] [node|plain]
//
// For each size (1280×720, 1920×1080) it runs the node with one receiver at 60 frames per second and two
// receivers at 30, and, for comparison, the plain path through the image's own read-back
// (NoxImage_getBuffer into fresh memory, then the same send) with one receiver at 60. It prints the time of
// the node's event per frame (read-back + send; the fresh texture is made beforehand and not counted), the
// frames each receiver got and the frames it missed.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlPool.h"
#include "node/nox.ndi/nox.ndi.send.h"
#include "platform/heap/NoxHeap.h"
#include "platform/ndi/NoxNdiLib.h"
#include "platform/ndi/NoxNdiPlatform.h"
#include "type/NoxImage.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

/// CPU time of the calling thread, in milliseconds: unlike wall time, not inflated by a busy machine.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(const std::vector<double> &values) {
    return percentile(values, 0.5);
}

double mean(const std::vector<double> &values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / values.size();
}

/// A fresh pool texture holding a copy of `source`'s pixels, finished on the GPU side, as an image.
NoxImage freshCopy(NoxImage source) {
    GLuint texture = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA,
                                       source->pixelsWide, source->pixelsHigh, GL_RGBA, nullptr);
        glCopyImageSubData(NoxImage_getGlTextureName(source), GL_TEXTURE_2D, 0, 0, 0, 0, texture,
                           GL_TEXTURE_2D, 0, 0, 0, 0, static_cast<GLsizei>(source->pixelsWide),
                           static_cast<GLsizei>(source->pixelsHigh), 1);
        glFinish();
    });
    NoxImage image = NoxImage_make(texture, GL_RGBA, source->pixelsWide, source->pixelsHigh);
    NoxImage_retain(image);
    return image;
}

NoxImage patternImage(int width, int height) {
    const size_t bytes = size_t(width) * height * 4;
    auto *pixels = static_cast<unsigned char *>(malloc(bytes));
    for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<unsigned char>(i * 31 + i / 4099);
    NoxImage image = NoxImage_makeFromBuffer(pixels, GL_RGBA, width, height, NoxImageColorDepth_8,
                                             [](void *b) { free(b); });
    NoxImage_retain(image);
    return image;
}

std::string findName(const std::string &name) {
    NDIlib_find_create_t settings{true, nullptr, nullptr};
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(&settings);
    const std::string suffix = "(" + name + ")";
    std::string found;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (found.empty() && Clock::now() < deadline) {
        NDIlib_find_wait_for_sources(finder, 100);
        uint32_t count = 0;
        const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder, &count);
        for (uint32_t i = 0; i < count; ++i) {
            const std::string n = sources[i].p_ndi_name ? sources[i].p_ndi_name : "";
            if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                found = n;
        }
    }
    NDIlib_find_destroy(finder);
    return found;
}

enum class Path { node, imageBuffer };

void run(Path path, int width, int height, int fps, int receivers, double seconds) {
    const std::string name = "send bench " + std::to_string(getpid()) + " " + std::to_string(width) + " " +
                             std::to_string(fps) + "/" + std::to_string(receivers) +
                             (path == Path::node ? "" : " plain");
    NoxText sourceName = NoxText_make(name.c_str());
    NoxText_retain(sourceName);
    NoxList_NoxText groups = NoxListCreate_NoxText();
    NoxList_NoxText_retain(groups);
    nox_ndi_send_Instance *instance = nox_ndi_send__nodeInstanceInit(sourceName, groups);
    NoxRetain(instance);

    // The plain path sends through a sender of its own, as the node would without its read-back buffer.
    NDIlib_send_instance_t plainSender = nullptr;
    if (path == Path::imageBuffer) {
        const std::string plainName = name + " sender";
        NDIlib_send_create_t settings{plainName.c_str(), nullptr, false, false};
        plainSender = NDIlib_send_create(&settings);
    }
    const std::string ndiName = findName(path == Path::node ? name : name + " sender");
    std::vector<NDIlib_recv_instance_t> receiverInstances;
    for (int i = 0; i < receivers; ++i) {
        NDIlib_recv_create_v3_t r{};
        r.source_to_connect_to.p_ndi_name = ndiName.c_str();
        r.color_format = NDIlib_recv_color_format_fastest;
        receiverInstances.push_back(NDIlib_recv_create_v3(&r));
    }
    std::atomic<bool> running{true};
    std::vector<std::atomic<int>> received(receivers);
    std::vector<std::atomic<int>> connected(receivers);
    std::vector<std::thread> threads;
    for (int i = 0; i < receivers; ++i)
        threads.emplace_back([&, i] {
            while (running) {
                connected[i] = NDIlib_recv_get_no_connections(receiverInstances[i]);
                NDIlib_video_frame_v2_t frame{};
                if (NDIlib_recv_capture_v3(receiverInstances[i], &frame, nullptr, nullptr, 50) !=
                    NDIlib_frame_type_video)
                    continue;
                ++received[i];
                NDIlib_recv_free_video_v2(receiverInstances[i], &frame);
            }
        });
    const auto connectDeadline = Clock::now() + std::chrono::seconds(10);
    auto allConnected = [&] {
        for (auto &c : connected)
            if (c == 0) return false;
        return true;
    };
    while (!allConnected() && Clock::now() < connectDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sender counts them too
    for (auto &r : received) r = 0;

    NoxImage source = patternImage(width, height);
    std::vector<double> eventMs, eventCpuMs;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const auto start = Clock::now();
    auto next = start;
    int sent = 0, late = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        NoxImage image = freshCopy(source);  // the frame's new image, not counted
        if (Clock::now() > next + period) ++late;
        std::this_thread::sleep_until(next);
        next += period;
        const auto before = Clock::now();
        const double cpuBefore = threadCpuMs();
        if (path == Path::node) {
            nox_ndi_send__nodeInstanceEvent(&instance, image, true, nullptr, false, NoxTree{}, false,
                                            sourceName, groups);
        } else {
            const unsigned char *pixels = NoxImage_getBuffer(image, GL_BGRA);
            NDIlib_video_frame_v2_t frame{};
            frame.xres = width;
            frame.yres = height;
            frame.FourCC = NDIlib_FourCC_video_type_BGRA;
            frame.frame_format_type = NDIlib_frame_format_type_progressive;
            frame.timecode = NDIlib_send_timecode_synthesize;
            frame.p_data = const_cast<unsigned char *>(pixels) + size_t(width) * 4 * (height - 1);
            frame.line_stride_in_bytes = -width * 4;
            NDIlib_send_send_video_v2(plainSender, &frame);
        }
        eventMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        eventCpuMs.push_back(threadCpuMs() - cpuBefore);
        ++sent;
        NoxImage_release(image);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last frames arrive
    running = false;
    for (std::thread &t : threads) t.join();

    printf(
        "%4dx%-4d %s, %d fps, %d receiver%s: %d frames (%d started late); read-back + send median %.2f ms, "
        "mean %.2f ms, p99 %.2f ms; CPU median %.2f ms\n",
        width, height, path == Path::node ? "node           " : "NoxImage_getBuffer", fps, receivers,
        receivers > 1 ? "s" : " ", sent, late, median(eventMs), mean(eventMs), percentile(eventMs, 0.99),
        median(eventCpuMs));
    for (int i = 0; i < receivers; ++i)
        printf("    receiver %d: %.1f fps, %d of %d frames, %d missed\n", i + 1, received[i] / elapsed,
               received[i].load(), sent, sent - received[i].load());
    fflush(stdout);

    for (NDIlib_recv_instance_t r : receiverInstances) NDIlib_recv_destroy(r);
    if (plainSender) NDIlib_send_destroy(plainSender);
    NoxImage_release(source);
    nox_ndi_send__nodeInstanceFini(&instance);
    NoxRelease(instance);
    NoxText_release(sourceName);
    NoxList_NoxText_release(groups);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    setenv("GLIMMERPANE_NDI_LISTEN", "127.0.0.1", 0);
    if (!NDIlib_initialize()) return 1;
    printf("backend: %s\n", NoxNdiPlatform_getBackendReason());
    // A second argument picks one size (720 or 1080), a third one path ("node" or "plain").
    const int only = argc > 2 ? atoi(argv[2]) : 0;
    const std::string pathOnly = argc > 3 ? argv[3] : "";
    for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        if (only && only != height) continue;
        if (pathOnly != "plain") {
            run(Path::node, width, height, 60, 1, seconds);
            run(Path::node, width, height, 30, 2, seconds);
        }
        if (pathOnly != "node") run(Path::imageBuffer, width, height, 60, 1, seconds);
    }
    return 0;
}
