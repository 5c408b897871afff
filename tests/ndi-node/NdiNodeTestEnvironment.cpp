/*
 * Sets up the process for the NDI node tests. During static initialization it picks the transport,
 * the listening address and the sender registry through environment variables, and arranges for
 * the registry folder to be removed at exit. Tests then only make senders.
 */
#include "tests/ndi-node/NdiNodeTestEnvironment.hh"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ndinodetest {

namespace {

const std::string &registryDir() {
    static const std::string dir = [] {
        char path[] = "/tmp/glimmerpane-ndi-node-test-XXXXXX";
        if (!mkdtemp(path)) abort();
        return std::string(path);
    }();
    return dir;
}

void removeRegistryDir() {
    const std::string &dir = registryDir();
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlink((dir + "/" + entry->d_name).c_str());
        closedir(d);
    }
    // rmdir removes only an empty folder, so the entries go first.
    rmdir(dir.c_str());
}

/// Set before any test (and any NDI call) runs: the backend is chosen on the first call.
[[maybe_unused]] const bool configured = [] {
    setenv("GLIMMERPANE_NDI_BACKEND", "builtin", 1);
    setenv("GLIMMERPANE_NDI_LISTEN", "127.0.0.1", 1);
    setenv("GLIMMERPANE_NDI_REGISTRY_DIR", registryDir().c_str(), 1);
    unsetenv("GLIMMERPANE_NDI_PORT");
    unsetenv("GLIMMERPANE_NDI_EXTRA_IPS");
    // Registered after registryDir() has built its static string, so at exit the removal runs
    // before the string is destroyed.
    atexit(removeRegistryDir);
    return true;
}();

}  // namespace

std::string uniqueName(const std::string &base) {
    static std::atomic<int> counter{0};
    return base + " " + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

Sender makeSender(const std::string &name, const char *groups) {
    NDIlib_send_create_t settings{name.c_str(), groups, false, false};
    return Sender(NDIlib_send_create(&settings));
}

}  // namespace ndinodetest
