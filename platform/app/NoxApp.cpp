// Application services: name, framework folders, main-thread work and fini callbacks.

#include "platform/app/NoxApp.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/NoxEventLoop.h"
#include "runtime/core/NoxRuntimeState.hh"

namespace {

/// The running composition's runtime state, as the runtime hands it down (NoxApp_setRuntimeState).
std::atomic<NoxRuntimeState *> currentRuntimeState{nullptr};

std::string executablePath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    return path;
}

std::string parentFolder(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

/// The folder that holds `frameworkName`: share/glimmerpane beside this library's folder, in the
/// build tree as in the install tree. Overridable for relocated installations.
std::string findFrameworkFolder(const char *environmentVariable, const char *frameworkName) {
    if (const char *override = getenv(environmentVariable); override && *override) {
        std::string folder = override;
        return access((folder + "/" + frameworkName).c_str(), F_OK) == 0 ? folder : "";
    }
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&NoxGetFrameworkPath), &info) || !info.dli_fname) return "";
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return "";
    std::string folder = parentFolder(parentFolder(resolved)) + "/share/glimmerpane";
    return access((folder + "/" + frameworkName).c_str(), F_OK) == 0 ? folder : "";
}

}  // namespace

void NoxApp_executeOnMainThread(std::function<void()> block) {
    NoxEventLoop_executeOnMainThread(std::move(block), true);
}

void NoxApp_executeOnMainThreadAsync(std::function<void()> block) {
    NoxEventLoop_executeOnMainThread(std::move(block), false);
}

extern "C" {

char *NoxApp_getName(void) {
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return strdup(name.c_str());
}

const char *NoxGetFrameworkPath(void) {
    static const std::string path = findFrameworkFolder("GLIMMERPANE_FRAMEWORKS_DIR", "Nox.framework");
    return path.c_str();
}

const char *NoxGetRunnerFrameworkPath(void) {
    static const std::string path =
        findFrameworkFolder("GLIMMERPANE_RUNNER_FRAMEWORKS_DIR", "NoxRunner.framework");
    return path.c_str();
}

void NoxAddCompositionFiniCallback(void (*callback)(void)) {
    NoxRuntimeState *runtimeState = currentRuntimeState.load(std::memory_order_acquire);
    if (!callback || !runtimeState) return;
    runtimeState->persistentState->addFiniCallback(callback);
}

void NoxApp_setRuntimeState(NoxRuntimeState *runtimeState) {
    currentRuntimeState.store(runtimeState, std::memory_order_release);
}

void NoxApp_init(bool) {
    // A desktop launch needs no further set-up here: there is no dock, menu bar or app delegate.
}

}  // extern "C"
