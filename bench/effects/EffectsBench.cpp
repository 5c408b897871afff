// Frames per second of the effects every camera frame goes through, as the composition runs them: a
// 1280×720 and a 1920×1080 RGBA frame uploaded, recoloured by Map Image Colors with the composition's three
// colours, frosted by Frost Image with the composition's values (the noise time advancing per frame), and
// read back as BGRA bytes, as the NDI sender reads it. Prints the median frames per second of several runs,
// the CPU time per frame of the whole process (the rasterizer's threads included: steadier than wall-clock
// time when other work shares the cores), and the resident memory after warm-up and after many frames.
// It runs on the image backend the program would pick (GLIMMERPANE_IMAGE_BACKEND=cpu|gl forces one): on the
// CPU backend the frame is a memory image copied in when first read and the read-back is the memory itself.
//
//   effects_bench [--frames N] [--runs R] [--run-frames F] [--steps] [--size WxH]... [--ports]
//
// --frames   frames of the memory run (default 10000; fewer for a quick look)
// --runs     timed runs per size (default 7), each of --run-frames frames (default 60)
// --steps    also times each step alone (upload, map, frost, read-back), finishing the GL work after each
// --size     a size to run instead of the two defaults (repeatable)
// --ports    instead: every numeric port of the two nodes at its extremes, NaN and the infinities, one at a
//            time, each timed against the composition's values run just before it (median frame time of
//            --runs frames each); a row whose frames take more than 100 ms longer is marked "STALL"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gpu/NoxGlContext.hh"
#include "node/nox.image/nox.image.color.map.h"
#include "node/nox.image/nox.image.frost.h"
#include "platform/heap/NoxHeap.h"
#include "type/NoxImage.h"
#include "type/NoxImageBackend.h"
#include "type/list/NoxList_NoxColor.h"

namespace {

struct Size {
    unsigned width, height;
};

/// A camera-like frame, RGBA: smooth gradients with some texture.
std::vector<unsigned char> makeFrame(Size size) {
    std::vector<unsigned char> rgba(static_cast<size_t>(size.width) * size.height * 4);
    for (unsigned y = 0; y < size.height; ++y)
        for (unsigned x = 0; x < size.width; ++x) {
            unsigned char *pixel = &rgba[(static_cast<size_t>(y) * size.width + x) * 4];
            pixel[0] = static_cast<unsigned char>(x * 255 / size.width);
            pixel[1] = static_cast<unsigned char>(y * 255 / size.height);
            pixel[2] = static_cast<unsigned char>((x ^ y) & 0xff);
            pixel[3] = 255;
        }
    return rgba;
}

std::vector<unsigned char> bgraOf(const std::vector<unsigned char> &rgba) {
    std::vector<unsigned char> bgra(rgba);
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return bgra;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double residentMiB() {
    long pages = 0, resident = 0;
    if (FILE *file = fopen("/proc/self/statm", "r")) {
        if (fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024. * 1024.);
}

void finishGl() {
    NoxGlContext_perform([](NoxGlContext) { glFinish(); });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// The two nodes' numeric input ports, with the composition's values.
struct Ports {
    NoxReal filterOpacity = 1;
    NoxColor color{.88000303506851196f, .93000686168670654f, 1, .39000535011291504f};
    NoxReal brightness = 3;
    NoxPoint2d noiseCenter{0, 0};
    NoxReal noiseScale = .16, chromaticAberration = .10000000000000001, roughness = .5, spacing = 2.;
    NoxInteger levels = 1, iterations = 1;
    /// When set, the noise time and amount as given instead of drifting from frame to frame.
    bool fixedNoise = false;
    NoxReal noiseTime = 0, noiseAmount = .25;
};

/// The two nodes with the composition's values.
class Chain {
public:
    explicit Chain(Size size) : size_(size), frame_(makeFrame(size)) {
        colors_ = NoxListCreate_NoxColor();
        NoxRetain(colors_);
        NoxListAppendValue_NoxColor(colors_, NoxColor{.21f, .27f, .12f, 1});
        NoxListAppendValue_NoxColor(colors_, NoxColor{.6f, .6f, .6f, 1});
        NoxListAppendValue_NoxColor(colors_, NoxColor{.42f, .64f, 1, 1});
        frost_ = nox_image_frost__nodeInstanceInit();
        NoxRetain(frost_);
    }
    ~Chain() {
        nox_image_frost__nodeInstanceFini(&frost_);
        NoxRelease(frost_);
        NoxRelease(colors_);
    }

    /// The frame's bytes stay the benchmark's: on the GL backend the upload copies them into the texture;
    /// on the CPU backend the frame is a memory image whose pixels are copied (as BGRA, bottom row first)
    /// when first read, as a camera frame is.
    NoxImage upload() {
        if (NoxImageBackend_get() == NoxImageBackend_Cpu) {
            const std::vector<unsigned char> &bgra = bgra_;
            return NoxImage_makeInMemoryDeferred(size_.width, size_.height, true,
                                                 [&bgra](unsigned char *pixels, size_t bytesPerRow) {
                                                     (void)bytesPerRow;  // packed
                                                     memcpy(pixels, bgra.data(), bgra.size());
                                                     return true;
                                                 });
        }
        return NoxImage_makeFromBuffer(frame_.data(), GL_RGBA, size_.width, size_.height,
                                       NoxImageColorDepth_8, [](void *) {});
    }
    NoxImage map(NoxImage image) {
        NoxImage mapped = nullptr;
        nox_image_color_map__nodeEvent(image, colors_, ports.filterOpacity, &mapped);
        return mapped;
    }
    NoxImage frost(NoxImage image) {
        // The composition's noise time is the timestamp × 0.03; the amount wanders between 0 and 0.5.
        time_ += 1. / 30;
        const NoxReal noiseTime = ports.fixedNoise ? ports.noiseTime : time_ * .03;
        const NoxReal noiseAmount = ports.fixedNoise ? ports.noiseAmount : .25 + .25 * std::sin(time_ * .03);
        NoxImage frosted = nullptr;
        nox_image_frost__nodeInstanceEvent(&frost_, image, ports.color, ports.brightness, ports.noiseCenter,
                                           noiseTime, noiseAmount, ports.noiseScale,
                                           ports.chromaticAberration, ports.levels, ports.roughness,
                                           ports.spacing, ports.iterations, &frosted);
        return frosted;
    }

    /// One whole frame; false when a step produced nothing.
    bool frame(bool finishEachStep = false, double *stepSeconds = nullptr) {
        double mark = wallSeconds();
        auto step = [&](int index) {
            if (!finishEachStep) return;
            finishGl();
            const double now = wallSeconds();
            stepSeconds[index] += now - mark;
            mark = now;
        };
        NoxImage image = upload();
        NoxRetain(image);
        step(0);
        NoxImage mapped = map(image);
        NoxRetain(mapped);
        NoxRelease(image);
        step(1);
        NoxImage frosted = frost(mapped);
        NoxRetain(frosted);
        NoxRelease(mapped);
        step(2);
        const bool ok = NoxImage_getBuffer(frosted, GL_BGRA) != nullptr;
        NoxRelease(frosted);
        step(3);
        return ok;
    }

    Ports ports;

private:
    Size size_;
    std::vector<unsigned char> frame_;
    std::vector<unsigned char> bgra_ = bgraOf(frame_);
    NoxList_NoxColor colors_ = nullptr;
    nox_image_frost_Instance *frost_ = nullptr;
    double time_ = 0;
};

/// One row of the port table: a port, a value, and how to give it to the chain.
struct PortRow {
    std::string port, value;
    std::function<void(Ports &)> set;
};

std::vector<PortRow> portRows() {
    constexpr double inf = std::numeric_limits<double>::infinity(),
                     nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<const char *, double> reals[] = {{"-max", -std::numeric_limits<double>::max()},
                                                     {"max", std::numeric_limits<double>::max()},
                                                     {"0", 0},
                                                     {"NaN", nan},
                                                     {"inf", inf},
                                                     {"-inf", -inf}};
    const std::pair<const char *, NoxInteger> integers[] = {
        {"min", std::numeric_limits<NoxInteger>::min()}, {"-1", -1}, {"0", 0}, {"4", 4}, {"16", 16},
        {"max", std::numeric_limits<NoxInteger>::max()}};
    using RealPort = std::function<void(Ports &, double)>;
    const std::pair<const char *, RealPort> realPorts[] = {
        {"MapImageColors:filterOpacity", [](Ports &p, double v) { p.filterOpacity = v; }},
        {"FrostImage:color.r", [](Ports &p, double v) { p.color.r = static_cast<float>(v); }},
        {"FrostImage:color.a", [](Ports &p, double v) { p.color.a = static_cast<float>(v); }},
        {"FrostImage:brightness", [](Ports &p, double v) { p.brightness = v; }},
        {"FrostImage:noiseCenter.x", [](Ports &p, double v) { p.noiseCenter.x = static_cast<float>(v); }},
        {"FrostImage:noiseTime", [](Ports &p, double v) { p.fixedNoise = true, p.noiseTime = v; }},
        {"FrostImage:noiseAmount", [](Ports &p, double v) { p.fixedNoise = true, p.noiseAmount = v; }},
        {"FrostImage:noiseScale", [](Ports &p, double v) { p.noiseScale = v; }},
        {"FrostImage:chromaticAberration", [](Ports &p, double v) { p.chromaticAberration = v; }},
        {"FrostImage:roughness", [](Ports &p, double v) { p.roughness = v; }},
        {"FrostImage:spacing", [](Ports &p, double v) { p.spacing = v; }},
    };
    std::vector<PortRow> rows;
    for (const auto &[port, set] : realPorts)
        for (const auto &[name, value] : reals)
            rows.push_back({port, name, [set = set, value = value](Ports &p) { set(p, value); }});
    for (const char *port : {"FrostImage:levels", "FrostImage:iterations"})
        for (const auto &[name, value] : integers)
            rows.push_back({port, name, [port, value = value](Ports &p) {
                                (strcmp(port, "FrostImage:levels") == 0 ? p.levels : p.iterations) = value;
                            }});
    // The worst pair: both counts at their largest.
    rows.push_back({"FrostImage:levels+iterations", "max",
                    [](Ports &p) { p.levels = p.iterations = std::numeric_limits<NoxInteger>::max(); }});
    return rows;
}

/// The port table at one size: prints each row's median frame time and what it adds to the composition's
/// values timed just before it, in wall-clock time and in the process's CPU time per frame (steadier when
/// other work shares the cores); returns the rows that add more than 100 ms of wall-clock time.
int runPortTable(Size size, long frames) {
    printf("%ux%u, ms per frame over %ld frames (wall: median; cpu: mean)\n%-34s %-5s %9s %9s %9s %9s\n",
           size.width, size.height, frames, "port", "value", "usual", "given", "added", "added cpu");
    struct Timing {
        double wall, cpu;
    };
    auto time = [frames](Chain &chain) {
        std::vector<double> times;
        const double processor = cpuSeconds();
        for (long i = 0; i < frames; ++i) {
            const double start = wallSeconds();
            chain.frame();
            finishGl();
            times.push_back((wallSeconds() - start) * 1000);
        }
        return Timing{median(times), (cpuSeconds() - processor) * 1000 / static_cast<double>(frames)};
    };
    int stalls = 0;
    for (const PortRow &row : portRows()) {
        Chain chain(size);
        for (int i = 0; i < 3; ++i) chain.frame();  // warm-up
        const Timing usual = time(chain);
        row.set(chain.ports);
        chain.frame();  // a program of its own may be compiled for the new values
        const Timing given = time(chain);
        const bool stall = given.wall - usual.wall > 100;
        stalls += stall;
        printf("%-34s %-5s %9.1f %9.1f %+9.1f %+9.1f%s\n", row.port.c_str(), row.value.c_str(), usual.wall,
               given.wall, given.wall - usual.wall, given.cpu - usual.cpu, stall ? "  STALL" : "");
        fflush(stdout);
    }
    return stalls;
}

}  // namespace

int main(int argc, char **argv) {
    long memoryFrames = 10000, runs = 7, runFrames = 60;
    bool steps = false, ports = false;
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue)
            memoryFrames = std::max(1L, atol(argv[++i]));
        else if (arg == "--runs" && hasValue)
            runs = std::max(1L, atol(argv[++i]));
        else if (arg == "--run-frames" && hasValue)
            runFrames = std::max(1L, atol(argv[++i]));
        else if (arg == "--steps")
            steps = true;
        else if (arg == "--ports")
            ports = true;
        else if (arg == "--size" && hasValue) {
            Size size{};
            if (sscanf(argv[++i], "%ux%u", &size.width, &size.height) == 2 && size.width && size.height)
                sizes.push_back(size);
        } else {
            fprintf(
                stderr,
                "usage: %s [--frames N] [--runs R] [--run-frames F] [--steps] [--size WxH]... [--ports]\n",
                argv[0]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{1280, 720}, {1920, 1080}};

    printf("image backend: %s\n", NoxImageBackend_get() == NoxImageBackend_Cpu ? "cpu" : "gl");
    if (ports) {
        int stalls = 0;
        for (Size size : sizes) stalls += runPortTable(size, std::max(3L, runs));
        printf("%d rows add more than 100 ms\n", stalls);
        return stalls ? 1 : 0;
    }
    printf("%-10s %8s %8s %8s %10s\n", "size", "fps", "min fps", "max fps", "cpu ms/fr");
    for (Size size : sizes) {
        Chain chain(size);
        // Warm-up: the programs are built and llvmpipe compiles each at its first draw.
        for (int i = 0; i < 5; ++i)
            if (!chain.frame()) {
                fprintf(stderr, "the chain produced no frame (no GL context?)\n");
                return 1;
            }
        std::vector<double> fps, cpu;
        for (long run = 0; run < runs; ++run) {
            const double wall = wallSeconds(), processor = cpuSeconds();
            for (long i = 0; i < runFrames; ++i) chain.frame();
            fps.push_back(static_cast<double>(runFrames) / (wallSeconds() - wall));
            cpu.push_back((cpuSeconds() - processor) * 1000. / static_cast<double>(runFrames));
        }
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        printf("%-10s %8.1f %8.1f %8.1f %10.2f\n", name.c_str(), median(fps),
               *std::min_element(fps.begin(), fps.end()), *std::max_element(fps.begin(), fps.end()),
               median(cpu));
        if (steps) {
            double seconds[4] = {0, 0, 0, 0};
            for (long i = 0; i < runFrames; ++i) chain.frame(true, seconds);
            printf(
                "  steps, ms per frame (wall, GL finished after each): upload %.2f, map %.2f, frost %.2f, "
                "read back %.2f\n",
                seconds[0] * 1000 / static_cast<double>(runFrames),
                seconds[1] * 1000 / static_cast<double>(runFrames),
                seconds[2] * 1000 / static_cast<double>(runFrames),
                seconds[3] * 1000 / static_cast<double>(runFrames));
        }
        fflush(stdout);
    }

    // Memory: the first size, many frames; resident memory should stay flat after warm-up.
    Chain chain(sizes.front());
    const long warmUp = std::min(100L, memoryFrames);
    for (long i = 0; i < warmUp; ++i) chain.frame();
    const double afterWarmUp = residentMiB();
    for (long i = warmUp; i < memoryFrames; ++i) chain.frame();
    printf("resident memory at %ux%u: %.1f MiB after %ld frames, %.1f MiB after %ld frames\n",
           sizes.front().width, sizes.front().height, afterWarmUp, warmUp, residentMiB(), memoryFrames);
    return 0;
}
