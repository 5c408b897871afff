// The shared OpenGL context on EGL, and NoxGlContext_perform.
//
// Making the context: Mesa's surfaceless platform first (EGL_PLATFORM_SURFACELESS_MESA through
// eglGetPlatformDisplayEXT: no display server needed), then the first EGL device, then the default
// display. Desktop OpenGL, compatibility profile; no configuration when EGL_KHR_no_config_context is
// offered, and no surface when EGL_KHR_surfaceless_context is (else a 1×1 pbuffer). When the driver offers
// EGL_KHR_context_flush_control, releasing the context does not flush it: GL commands of one context run
// in order whichever thread issues them, so the implicit flush of every release would only cost time.
//
// Threading. Two ways to hold the context for one block were built and measured with bench/gl (Mesa 22.3
// llvmpipe, 2 cores, Debug build, three runs of each; time per perform):
//
//                                            caller thread, lock    dedicated GL thread
//   empty block                                  0.71 µs             3.8 – 27 µs
//   empty block, 2 threads at once               0.71 µs             31 – 41 µs
//   nested perform inside a block                0.05 µs             0.05 µs
//   64×64 RGBA upload + glFlush                  1.2 – 1.4 µs        4.5 – 109 µs
//
// The lock on the calling thread wins everywhere, and by far under contention: make-current plus the
// flush-free release costs well under a microsecond, while handing a block to another thread and waking
// the caller costs two thread switches, which on two busy cores can take tens of microseconds. It also
// runs each block on its caller's thread, so the caller's thread-local state (the runtime's
// composition-state stack, dispatch queue identity, log thread ids) holds inside the block. The GL
// thread stays available (GLIMMERPANE_GL_THREADING=thread) for drivers whose make-current is expensive.

#include "gpu/NoxGlContext.hh"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

NoxShaderContextMapType NoxShaderContextMap;

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

struct NoxGlContextImpl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

struct NoxGlPixelFormatImpl {
    int depthBits;
    bool openGL32Core;
};

namespace {

bool hasExtension(const char *extensions, const char *name) {
    if (!extensions) return false;
    const size_t length = strlen(name);
    for (const char *p = extensions; (p = strstr(p, name)) != nullptr; p += length)
        if ((p == extensions || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
    return false;
}

EGLDisplay openDisplay() {
    const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));

    if (getPlatformDisplay && hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
    }

    if (getPlatformDisplay && hasExtension(clientExtensions, "EGL_EXT_platform_device")) {
        auto queryDevices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (queryDevices && queryDevices(8, devices, &count)) {
            for (EGLint i = 0; i < count; ++i) {
                EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
            }
        }
    }

    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
    return EGL_NO_DISPLAY;
}

/// Makes the shared context, or answers null (logged) when this machine has no usable OpenGL.
NoxGlContextImpl *makeContext() {
    EGLDisplay display = openDisplay();
    if (display == EGL_NO_DISPLAY) {
        NOX_LOG(NoxLogError, "Couldn't open an EGL display (EGL error 0x%x).", eglGetError());
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        NOX_LOG(NoxLogError, "This EGL doesn't offer desktop OpenGL (EGL error 0x%x).", eglGetError());
        return nullptr;
    }
    const char *extensions = eglQueryString(display, EGL_EXTENSIONS);

    EGLConfig config = EGL_NO_CONFIG_KHR;
    const bool configless = hasExtension(extensions, "EGL_KHR_no_config_context") ||
                            hasExtension(extensions, "EGL_MESA_configless_context");
    const bool surfaceless = hasExtension(extensions, "EGL_KHR_surfaceless_context");
    if (!configless || !surfaceless) {
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_BIT,
                                           EGL_SURFACE_TYPE,
                                           EGL_PBUFFER_BIT,
                                           EGL_RED_SIZE,
                                           8,
                                           EGL_GREEN_SIZE,
                                           8,
                                           EGL_BLUE_SIZE,
                                           8,
                                           EGL_ALPHA_SIZE,
                                           8,
                                           EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
            NOX_LOG(NoxLogError, "No EGL configuration renders desktop OpenGL (EGL error 0x%x).",
                    eglGetError());
            return nullptr;
        }
    }

    EGLint attributes[8];
    int n = 0;
    attributes[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
    attributes[n++] = EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
    if (hasExtension(extensions, "EGL_KHR_context_flush_control")) {
        attributes[n++] = EGL_CONTEXT_RELEASE_BEHAVIOR_KHR;
        attributes[n++] = EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR;
    }
    attributes[n++] = EGL_NONE;
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        const EGLint plain[] = {EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
    }
    if (context == EGL_NO_CONTEXT) {
        NOX_LOG(NoxLogError, "Couldn't create an OpenGL context (EGL error 0x%x).", eglGetError());
        return nullptr;
    }

    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
        if (surface == EGL_NO_SURFACE) {
            NOX_LOG(NoxLogError, "Couldn't create a pbuffer for the OpenGL context (EGL error 0x%x).",
                    eglGetError());
            return nullptr;
        }
    }

    auto *made = new NoxGlContextImpl;
    made->display = display;
    made->context = context;
    made->surface = surface;

    if (NoxIsDebugEnabled() && eglMakeCurrent(display, surface, surface, context)) {
        NOX_LOG(NoxLogInfo, "OpenGL: %s; %s; GLSL %s",
                reinterpret_cast<const char *>(glGetString(GL_VERSION)),
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    return made;
}

bool makeCurrent(NoxGlContextImpl *context) {
    if (eglMakeCurrent(context->display, context->surface, context->surface, context->context)) return true;
    NOX_LOG(NoxLogError, "Couldn't make the OpenGL context current (EGL error 0x%x).", eglGetError());
    return false;
}

void releaseCurrent(NoxGlContextImpl *context) {
    eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void runBlock(const NoxGlContextBlock &block, NoxGlContext context) {
    try {
        block(context);
    } catch (const std::exception &e) {
        NOX_LOG(NoxLogError, "A block given to NoxGlContext_perform threw: %s", e.what());
    } catch (...) {
        NOX_LOG(NoxLogError, "A block given to NoxGlContext_perform threw.");
    }
}

/// Depth of perform blocks on this thread (the GL thread counts its blocks too).
thread_local int performDepth = 0;

struct DepthScope {
    DepthScope() { ++performDepth; }
    ~DepthScope() { --performDepth; }
};

// ---- Caller thread, under a lock

/// Thread-safety: any thread; `mutex` is held for as long as the context is current on the caller's
/// thread (it guards the EGL context itself, no field); `context` is immutable after construction.
struct CallerThreadModel {
    explicit CallerThreadModel(NoxGlContextImpl *made) : context(made) {}
    NoxGlContextImpl *const context;
    nox::Mutex mutex;

    void perform(const NoxGlContextBlock &block) NOX_EXCLUDES(mutex) {
        nox::Lock lock(mutex);
        if (!makeCurrent(context)) return;
        {
            DepthScope depth;
            runBlock(block, context);
        }
        releaseCurrent(context);
    }
};

// ---- A dedicated GL thread

/// The GL thread's start, which the thread that starts it waits for.
/// Thread-safety: `mutex` guards `isStarted`; signalled by the GL thread, waited for by its starter.
class StartSignal {
public:
    void signal() NOX_EXCLUDES(mutex_) {
        // Notified under the lock: the starter's condition variable lives on its stack.
        nox::Lock lock(mutex_);
        isStarted_ = true;
        started_.notify_one();
    }

    void wait() NOX_EXCLUDES(mutex_) {
        nox::Lock lock(mutex_);
        started_.wait(lock.native(), [this]() NOX_REQUIRES(mutex_) { return isStarted_; });
    }

private:
    nox::Mutex mutex_;
    std::condition_variable started_;
    bool isStarted_ NOX_GUARDED_BY(mutex_) = false;
};

/// Thread-safety: any thread performs; `mutex` guards the queue of jobs and the counts of jobs queued
/// and done; `context` is immutable after construction and current on the GL thread only.
struct GlThreadModel {
    explicit GlThreadModel(NoxGlContextImpl *made) : context(made) {}
    NoxGlContextImpl *const context;
    nox::Mutex mutex;
    std::condition_variable jobArrived;
    std::condition_variable jobDone;
    /// The blocks of waiting performs (each lives on its caller's stack until it is done).
    std::deque<const NoxGlContextBlock *> jobs NOX_GUARDED_BY(mutex);
    // The GL thread runs the jobs in the order they were queued, so the job queued n-th (from 0) is done
    // once `jobsDone > n`.
    uint64_t jobsQueued NOX_GUARDED_BY(mutex) = 0;
    uint64_t jobsDone NOX_GUARDED_BY(mutex) = 0;

    void start() {
        StartSignal started;
        std::thread thread([this, &started] {
            const bool current = makeCurrent(context);
            started.signal();
            run(current);
        });
        thread.detach();  // lives as long as the process
        started.wait();
    }

    void run(bool current) NOX_EXCLUDES(mutex) {
        nox::Lock lock(mutex);
        for (;;) {
            jobArrived.wait(lock.native(), [this]() NOX_REQUIRES(mutex) { return !jobs.empty(); });
            const NoxGlContextBlock *block = jobs.front();
            jobs.pop_front();
            lock.unlock();
            if (current) {
                DepthScope depth;
                runBlock(*block, context);
            }
            lock.lock();
            ++jobsDone;
            jobDone.notify_all();
        }
    }

    void perform(const NoxGlContextBlock &block) NOX_EXCLUDES(mutex) {
        nox::Lock lock(mutex);
        const uint64_t number = jobsQueued++;
        jobs.push_back(&block);
        jobArrived.notify_one();
        jobDone.wait(lock.native(), [this, number]() NOX_REQUIRES(mutex) { return jobsDone > number; });
    }
};

/// Thread-safety: immutable after construction (made once, under the static's initialisation).
struct SharedContext {
    NoxGlContextImpl *context = nullptr;
    NoxGlContextThreading threading = NoxGlContextThreading_caller;
    CallerThreadModel *callerModel = nullptr;
    GlThreadModel *glThreadModel = nullptr;
};

/// Made at the first perform and never torn down: blocks may run until the process ends.
SharedContext &sharedContext() {
    static SharedContext *shared = [] {
        auto *made = new SharedContext;
        const char *requested = getenv("GLIMMERPANE_GL_THREADING");
        if (requested && strcmp(requested, "thread") == 0) made->threading = NoxGlContextThreading_glThread;
        made->context = makeContext();
        if (!made->context) return made;
        if (made->threading == NoxGlContextThreading_glThread) {
            made->glThreadModel = new GlThreadModel(made->context);
            made->glThreadModel->start();
        } else {
            made->callerModel = new CallerThreadModel(made->context);
        }
        return made;
    }();
    return *shared;
}

}  // namespace

extern "C" {

void NoxGlContext_perform(NoxGlContextBlock block) {
    if (!block) return;
    SharedContext &shared = sharedContext();
    if (!shared.context) {
        static std::once_flag logged;
        std::call_once(logged,
                       [] { NOX_LOG(NoxLogError, "There is no OpenGL context; GL work is skipped."); });
        return;
    }
    if (performDepth > 0) {
        // Re-entered from inside a block: the context is already current on this thread.
        DepthScope depth;
        runBlock(block, shared.context);
        return;
    }
    if (shared.glThreadModel)
        shared.glThreadModel->perform(block);
    else
        shared.callerModel->perform(block);
}

void NoxGlContext_performFunction(void (*function)(NoxGlContext context, void *userData), void *userData) {
    if (!function) return;
    NoxGlContext_perform([function, userData](NoxGlContext context) { function(context, userData); });
}

bool NoxGlContext_isOpenGL32Core(NoxGlContext) {
    return false;
}

NoxGlPixelFormat NoxGlContext_makePlatformPixelFormat(bool hasDepthBuffer, bool openGL32Core, int) {
    return new NoxGlPixelFormatImpl{hasDepthBuffer ? 24 : 0, openGL32Core};
}

void NoxGlPixelFormat_release(NoxGlPixelFormat pixelFormat) {
    delete pixelFormat;
}

int NoxGlPixelFormat_getDepthBits(NoxGlPixelFormat pixelFormat) {
    return pixelFormat ? pixelFormat->depthBits : 0;
}

bool NoxGlPixelFormat_isOpenGL32Core(NoxGlPixelFormat pixelFormat) {
    return pixelFormat && pixelFormat->openGL32Core;
}

NoxGlContextThreading NoxGlContext_getThreading(void) {
    return sharedContext().threading;
}

bool NoxGlContext_isPerforming(void) {
    return performDepth > 0;
}

}  // extern "C"
