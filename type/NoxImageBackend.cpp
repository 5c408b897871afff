/*
 * Settles on one image backend and hands it out. An override in `forced` wins; without one, the
 * first caller runs choose() through the once token, which weighs the environment variable against
 * the GL renderer string and leaves its answer in `chosen`. That variable is read only after the
 * once call.
 */
#include "type/NoxImageBackend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/NoxGlContext.hh"
#include "platform/dispatch/NoxDispatch.h"
#include "platform/heap/NoxHeap.h"

namespace {

NoxDispatchOnce chosenOnce;
NoxImageBackend chosen = NoxImageBackend_Gl;
// -1 means no override; otherwise it holds a NoxImageBackend value, 0 or 1.
std::atomic<int> forced{-1};

std::string rendererName() {
    std::string name;
    NoxGlContext_perform([&](NoxGlContext) {
        // glGetString gives null when no context is current; `name` then stays empty, which
        // choose() takes as no renderer.
        if (const auto *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER))) name = renderer;
    });
    return name;
}

void choose() {
    const std::string renderer = rendererName();
    const char *setting = getenv("GLIMMERPANE_IMAGE_BACKEND");
    const std::string wanted = setting ? setting : "";
    // The match is exact and case-sensitive: "CPU" gets the warning below and the automatic
    // choice.
    if (wanted == "cpu" || wanted == "gl") {
        chosen = wanted == "cpu" ? NoxImageBackend_Cpu : NoxImageBackend_Gl;
        NOX_LOG(NoxLogInfo, "Image backend: %s, as GLIMMERPANE_IMAGE_BACKEND asks (GL renderer: %s).",
                chosen == NoxImageBackend_Cpu ? "CPU kernels" : "GL",
                renderer.empty() ? "none" : renderer.c_str());
        return;
    }
    if (!wanted.empty() && wanted != "auto")
        NOX_LOG(NoxLogWarning,
                "GLIMMERPANE_IMAGE_BACKEND=%s is none of cpu, gl and auto; choosing automatically.",
                wanted.c_str());
    // The empty test is needed because isSoftwareRenderer finds no match in "" and would lead to
    // GL.
    const bool software = renderer.empty() || NoxImageBackend_isSoftwareRenderer(renderer.c_str());
    chosen = software ? NoxImageBackend_Cpu : NoxImageBackend_Gl;
    if (renderer.empty())
        NOX_LOG(NoxLogInfo, "Image backend: CPU kernels (no GL renderer).");
    else if (software)
        NOX_LOG(NoxLogInfo, "Image backend: CPU kernels (GL renderer: %s, a software rasteriser).",
                renderer.c_str());
    else
        NOX_LOG(NoxLogInfo, "Image backend: GL (GL renderer: %s).", renderer.c_str());
}

}  // namespace

extern "C" {

NoxImageBackend NoxImageBackend_get(void) {
    const int force = forced.load(std::memory_order_relaxed);
    if (force >= 0) return static_cast<NoxImageBackend>(force);
    NoxDispatch_once(&chosenOnce, choose);
    return chosen;
}

bool NoxImageBackend_isSoftwareRenderer(const char *renderer) {
    if (!renderer) return false;
    // Matched anywhere in the string and in any case, since drivers add details around the name.
    for (const char *name : {"llvmpipe", "softpipe", "swrast"})
        if (strcasestr(renderer, name)) return true;
    return false;
}

void NoxImageBackend_setForTesting(int backend) {
    // Values are normalised before storing: -5 becomes -1, and 7 becomes GL. `chosen` is
    // untouched, so clearing the override brings back the earlier choice.
    forced.store(backend < 0                      ? -1
                 : backend == NoxImageBackend_Cpu ? NoxImageBackend_Cpu
                                                  : NoxImageBackend_Gl,
                 std::memory_order_relaxed);
}

}  // extern "C"
