// Per-frame cost of a camera frame on its way to a NoxVideoFrame, at 720p and 1080p, for YUYV, MJPEG
// and the test pattern (BGRA):
//
//   BM_Frame          the whole delivery: pixels converted for a texture, uploaded into the capture's
//                     rectangle texture, copied into a 2D image, handed to the frame callback; waits
//                     for the GPU to finish, so the figure is the frame's full cost
//   BM_Upload         the upload alone, as RGBA with a red/blue swizzle (the capture's way) or as BGRA
//   BM_Copy           the copy of the rectangle texture into the frame's 2D image alone
//   BM_YuyvOnCpu      YUYV turned into the frame's 2D image the capture's way (CPU conversion, upload,
//                     copy)
//   BM_YuyvInShader   the same result with the packed YUYV bytes uploaded as they are and converted
//                     by a fragment shader drawing straight into the 2D texture
//
// The GL context is the program's own (on machines without a GPU, Mesa's llvmpipe, which runs shaders
// on the CPU too).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/NoxGlPool.h"
#include "node/nox.video/NoxVideoCaptureInternal.hh"
#include "node/nox.video/NoxVideoTextureCache.hh"
#include "platform/capture/NoxCaptureInternal.hh"

namespace {

std::vector<uint8_t> testPatternBgra(int width, int height) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    NoxCaptureTestPattern_draw(bgra.data(), width, height, static_cast<size_t>(width) * 4, 1234);
    return bgra;
}

/// A YUYV frame of the test pattern (BT.601 limited range), like a webcam's.
std::vector<uint8_t> yuyvFrame(int width, int height) {
    const std::vector<uint8_t> bgra = testPatternBgra(width, height);
    std::vector<uint8_t> yuyv(static_cast<size_t>(width) * height * 2);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const int b = bgra[4 * i], g = bgra[4 * i + 1], r = bgra[4 * i + 2];
        yuyv[2 * i] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        yuyv[2 * i + 1] = static_cast<uint8_t>(i % 2 == 0 ? ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128
                                                          : ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
    return yuyv;
}

/// An MJPEG frame of the test pattern: 4:2:2 at quality 85, as webcams send.
std::vector<uint8_t> mjpegFrame(int width, int height) {
    const std::vector<uint8_t> bgra = testPatternBgra(width, height);
    tjhandle compressor = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, bgra.data(), width, width * 4, height, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 85, 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

std::vector<uint8_t> frameBytes(uint32_t pixelFormat, int width, int height) {
    if (pixelFormat == NoxCapturePixelFormat_YUYV) return yuyvFrame(width, height);
    if (pixelFormat == NoxCapturePixelFormat_MJPEG) return mjpegFrame(width, height);
    return testPatternBgra(width, height);
}

void finishGl() {
    NoxGlContext_perform([](NoxGlContext) { glFinish(); });
}

std::atomic<uint64_t> framesSeen{0};
void dropFrame(NoxVideoFrame frame) {
    ++framesSeen;
    NoxVideoFrame_retain(frame);
    NoxVideoFrame_release(frame);
}

/// One capture for every run, of a virtual device that is never started: the benchmark hands it sample
/// buffers itself. Made on the main thread (where the capture library's main-thread work runs at once)
/// and kept to the end of the process.
NoxVideoCapture benchCapture() {
    static NoxVideoCapture capture = [] {
        NoxCaptureDevice::Description description;
        description.uniqueId = "video-bench";
        description.localizedName = "Video bench";
        NoxCapture_addVirtualDevice(description);
        NoxVideoCapture made = NoxVideoCapture_make(
            NoxVideoInputDevice_make(NoxVideoInputDevice_MatchId, "video-bench", ""), dropFrame);
        NoxRetain(made);
        return made;
    }();
    return capture;
}

void BM_Frame(benchmark::State &state, uint32_t pixelFormat) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> bytes = frameBytes(pixelFormat, width, height);
    NoxVideoCapture capture = benchCapture();
    if (!capture) {
        state.SkipWithError("no capture (no GL context?)");
        return;
    }
    const NoxCaptureRawFrame raw{pixelFormat, width, height, 0, bytes.data(), bytes.size()};
    const uint64_t before = framesSeen;
    int64_t frame = 0;
    for (auto _ : state) {
        NoxCaptureSampleBuffer::Timing timing;
        timing.presentationTime = NoxCaptureTime::fromNanoseconds(++frame * 33333333);
        timing.duration = {1, 30};
        // A sample buffer over the frame's bytes, as the capture thread makes it.
        auto sample = std::make_shared<const NoxCaptureSampleBuffer>(raw, timing, nullptr);
        NoxVideoCapture_deliverSampleBuffer(capture, sample);
        finishGl();
    }
    if (framesSeen - before != static_cast<uint64_t>(frame)) state.SkipWithError("frames were dropped");
    state.SetLabel(NoxCapturePixelFormat_getName(pixelFormat) + " " + std::to_string(width) + "x" +
                   std::to_string(height));
}

void BM_Upload(benchmark::State &state, NoxVideoTextureCache::Upload how) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<uint8_t> bgra = testPatternBgra(width, height);
    NoxCapturePixelBuffer pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerRow = static_cast<size_t>(width) * 4;
    pixels.data = bgra.data();
    NoxVideoTextureCache cache;
    for (auto _ : state)
        NoxGlContext_perform([&](NoxGlContext context) {
            benchmark::DoNotOptimize(cache.upload(context, pixels, how));
            glFinish();
        });
    NoxGlContext_perform([&](NoxGlContext context) { cache.release(context); });
    state.SetLabel(std::string(how == NoxVideoTextureCache::Upload::Bgra ? "BGRA " : "RGBA+swizzle ") +
                   std::to_string(width) + "x" + std::to_string(height));
}

/// The copy of the capture's rectangle texture into the frame's 2D image (NoxImage_makeCopy), alone.
void BM_Copy(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<uint8_t> bgra = testPatternBgra(width, height);
    NoxCapturePixelBuffer pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bytesPerRow = static_cast<size_t>(width) * 4;
    pixels.data = bgra.data();
    NoxVideoTextureCache cache;
    NoxGlContext_perform([&](NoxGlContext context) {
        NoxImage wrapped = NoxImage_makeClientOwnedGlTextureRectangle(
            cache.upload(context, pixels), GL_RGB, static_cast<unsigned long>(width), static_cast<unsigned long>(height),
            [](NoxImage) {}, nullptr);
        NoxImage_retain(wrapped);
        for (auto _ : state) {
            NoxImage copy = NoxImage_makeCopy(wrapped, true, 0, 0, false);
            NoxImage_retain(copy);
            glFinish();
            NoxImage_release(copy);
        }
        NoxImage_release(wrapped);
        cache.release(context);
    });
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

// ---- YUYV in a shader

const char *vertexSource = "#version 120\n"
                           "attribute vec2 position;\n"
                           "void main() { gl_Position = vec4(position, 0., 1.); }\n";

// Each texel of the packed texture holds one pair of pixels: Y0 U Y1 V in r g b a. Rows arrive top first,
// so the output's row y reads the packed row height - 1 - y. BT.601 limited range, as the CPU path.
const char *fragmentSource =
    "#version 120\n"
    "#extension GL_ARB_texture_rectangle : enable\n"
    "uniform sampler2DRect pairs;\n"
    "uniform float height;\n"
    "void main() {\n"
    "    float x = floor(gl_FragCoord.x);\n"
    "    vec4 pair = texture2DRect(pairs, vec2(floor(x * .5) + .5, height - gl_FragCoord.y));\n"
    "    float y = 1.164383 * ((mod(x, 2.) < .5 ? pair.r : pair.b) - .062745);\n"
    "    float u = pair.g - .501961;\n"
    "    float v = pair.a - .501961;\n"
    "    gl_FragColor = vec4(y + 1.596027 * v, y - .391762 * u - .812968 * v, y + 2.017232 * u, 1.);\n"
    "}\n";

struct ShaderConverter {
    GLuint program = 0, vertexArray = 0, buffer = 0, framebuffer = 0;
    GLint packedLocation = -1, heightLocation = -1;

    explicit ShaderConverter(NoxGlContext) {
        auto compile = [](GLenum stage, const char *source) {
            GLuint shader = glCreateShader(stage);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            return shader;
        };
        GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource), fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glBindAttribLocation(program, 0, "position");
        glLinkProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            glDeleteProgram(program);
            program = 0;
            return;
        }
        packedLocation = glGetUniformLocation(program, "pairs");
        heightLocation = glGetUniformLocation(program, "height");
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenFramebuffers(1, &framebuffer);
    }

    void release() {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteProgram(program);
    }

    /// Converts `packed` (width/2 × height texels) into `target` (width × height, GL_TEXTURE_2D).
    void draw(GLuint packed, GLuint target, int width, int height) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glViewport(0, 0, width, height);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_RECTANGLE, packed);
        glUniform1i(packedLocation, 0);
        glUniform1f(heightLocation, static_cast<float>(height));
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

void BM_YuyvInShader(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> yuyv = yuyvFrame(width, height);
    bool ok = true;
    int maximumDifference = 0;
    NoxGlContext_perform([&](NoxGlContext context) {
        ShaderConverter converter(context);
        if (!converter.program) {
            ok = false;
            return;
        }
        GLuint packed = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA8,
                                             static_cast<unsigned long>(width / 2), static_cast<unsigned long>(height),
                                             GL_RGBA, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, packed);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        for (auto _ : state) {
            // The frame's own texture, as the capture's copies come from the pool.
            GLuint target = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA8,
                                                 static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                                                 GL_RGBA, nullptr);
            glBindTexture(GL_TEXTURE_RECTANGLE, packed);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width / 2, height, GL_RGBA, GL_UNSIGNED_BYTE, yuyv.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            converter.draw(packed, target, width, height);
            glFinish();
            NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA8, static_cast<unsigned long>(width),
                                    static_cast<unsigned long>(height), target);
        }
        // How far the shader's result is from the CPU conversion: every channel of every pixel.
        GLuint target = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA8,
                                             static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                                             GL_RGBA, nullptr);
        converter.draw(packed, target, width, height);
        std::vector<uint8_t> drawn(static_cast<size_t>(width) * height * 4);
        glBindTexture(GL_TEXTURE_2D, target);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, drawn.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA8, static_cast<unsigned long>(width),
                                static_cast<unsigned long>(height), target);
        const NoxCaptureRawFrame raw{NoxCapturePixelFormat_YUYV, width, height, 0, yuyv.data(), yuyv.size()};
        NoxCaptureSampleBuffer sample(raw, {}, nullptr);
        const NoxCapturePixelBuffer *cpu = sample.imageBuffer();
        for (int y = 0; cpu && y < height; ++y) {
            const uint8_t *cpuRow = cpu->data + static_cast<size_t>(height - 1 - y) * cpu->bytesPerRow;
            const uint8_t *drawnRow = drawn.data() + static_cast<size_t>(y) * width * 4;
            for (int i = 0; i < width * 4; ++i) maximumDifference = std::max(maximumDifference, std::abs(cpuRow[i] - drawnRow[i]));
        }
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA8,
                                static_cast<unsigned long>(width / 2), static_cast<unsigned long>(height), packed);
        converter.release();
    });
    if (!ok) state.SkipWithError("the conversion shader didn't build");
    state.SetLabel("YUYV " + std::to_string(width) + "x" + std::to_string(height) + ", largest difference from the CPU: " +
                   std::to_string(maximumDifference));
}

void BM_YuyvOnCpu(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> yuyv = yuyvFrame(width, height);
    const NoxCaptureRawFrame raw{NoxCapturePixelFormat_YUYV, width, height, 0, yuyv.data(), yuyv.size()};
    NoxVideoTextureCache cache;
    for (auto _ : state) {
        NoxCaptureSampleBuffer sample(raw, {}, nullptr);
        const NoxCapturePixelBuffer *pixels = sample.imageBuffer();
        NoxGlContext_perform([&](NoxGlContext context) {
            GLuint texture = cache.upload(context, *pixels);
            NoxImage wrapped = NoxImage_makeClientOwnedGlTextureRectangle(
                texture, GL_RGB, static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                [](NoxImage) {}, nullptr);
            NoxImage_retain(wrapped);
            NoxImage copy = NoxImage_makeCopy(wrapped, true, 0, 0, false);
            NoxImage_retain(copy);
            glFinish();
            NoxImage_release(copy);
            NoxImage_release(wrapped);
        });
    }
    NoxGlContext_perform([&](NoxGlContext context) { cache.release(context); });
    state.SetLabel("YUYV " + std::to_string(width) + "x" + std::to_string(height));
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Frame, Yuyv, NoxCapturePixelFormat_YUYV)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Frame, Mjpeg, NoxCapturePixelFormat_MJPEG)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Frame, TestPattern, NoxCapturePixelFormat_BGRA32)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Upload, RgbaSwizzled, NoxVideoTextureCache::Upload::RgbaSwizzled)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Upload, Bgra, NoxVideoTextureCache::Upload::Bgra)->Apply(sizes);
BENCHMARK(BM_Copy)->Apply(sizes);
BENCHMARK(BM_YuyvOnCpu)->Apply(sizes);
BENCHMARK(BM_YuyvInShader)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
