// libFuzzer target for the NDI source type's readers and its list's: a source reaches a port as text from
// a runner, like any value. Byte 0 picks the source (even) or the list (odd); the rest is the text. What
// comes back is summarised, printed, turned into the NDI library's record and let go.
// How to build and run: see tests/fuzz/CMakeLists.txt (corpus: tests/fuzz/corpus/ndisource).

#include <json-c/json.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "node/nox.ndi/NoxList_NoxNdiSource.h"
#include "node/nox.ndi/NoxNdiSource.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Reading a source may ask the process's finder which sources are live: the built-in transport, with a
    // registry folder of its own and no other hosts, so the fuzzer never reaches the network.
    setenv("GLIMMERPANE_NDI_BACKEND", "builtin", 1);
    unsetenv("GLIMMERPANE_NDI_EXTRA_IPS");
    static std::string registry = "/tmp/glimmerpane-ndi-fuzz-" + std::to_string(geteuid());
    setenv("GLIMMERPANE_NDI_REGISTRY_DIR", registry.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        NoxNdiSource source = NoxNdiSource_makeFromString(text.c_str());
        NoxNdiSource_retain(source);
        free(NoxNdiSource_getSummary(source));
        free(NoxNdiSource_getString(source));
        json_object_put(NoxNdiSource_getJson(source));
        NoxNdiSource_freeNLS(NoxNdiSource_toNLS(source));
        NoxNdiSource_release(source);
    } else {
        NoxList_NoxNdiSource list = NoxList_NoxNdiSource_makeFromString(text.c_str());
        NoxList_NoxNdiSource_retain(list);
        free(NoxList_NoxNdiSource_getSummary(list));
        free(NoxList_NoxNdiSource_getString(list));
        NoxList_NoxNdiSource_release(list);
    }
    return 0;
}
