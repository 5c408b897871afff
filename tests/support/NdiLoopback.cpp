/*
 * Static initialisation creates a temporary registry folder, puts the loopback settings in the
 * environment and schedules the folder's removal at exit.
 */
#include "tests/support/NdiLoopback.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "tests/support/TemporaryFolder.h"

namespace test_support::ndi {

namespace {

void removeRegistryDir() {
    removeTree(registryDir());
}

/// Set before main, so before any thread starts and before any NDI call.
[[maybe_unused]] const bool configured = [] {
    setenv("GLIMMERPANE_NDI_BACKEND", "builtin", 1);
    setenv("GLIMMERPANE_NDI_LISTEN", "127.0.0.1", 1);
    setenv("GLIMMERPANE_NDI_REGISTRY_DIR", registryDir().c_str(), 1);
    unsetenv("GLIMMERPANE_NDI_PORT");
    unsetenv("GLIMMERPANE_NDI_EXTRA_IPS");
    // Registered after registryDir() has built its static string, so exit runs this handler before
    // that string is destroyed.
    atexit(removeRegistryDir);
    return true;
}();

}  // namespace

const std::string &registryDir() {
    static const std::string dir = [] {
        // A writable array, because mkdtemp replaces the X's in place.
        char path[] = "/tmp/glimmerpane-ndi-test-XXXXXX";
        if (!mkdtemp(path)) abort();
        return std::string(path);
    }();
    return dir;
}

std::string uniqueName(const std::string &base) {
    static std::atomic<int> counter{0};
    // The atomic increment gives concurrent callers different numbers.
    return base + " " + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace test_support::ndi
