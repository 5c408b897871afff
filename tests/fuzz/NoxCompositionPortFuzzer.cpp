// The composition's set-port-value function on arbitrary text, over all 70 ports, as a runner may call it:
// whatever the text, the port ends up holding what its type's reader makes of it, and reading it back as a
// summary, JSON text or interprocess text works.
//
// Input: byte 0 picks the port (modulo 70), byte 1 the flags (bit 0 lock the node, bit 1 refresh what
// depends on the port, bit 2 telemetry, bits 3-4 how to read it back), the rest is the JSON text.
//
// The composition is set up without instance data (no camera, sender or shader): refreshing runs the
// list reruns into the inputs they feed, and leaves the stateful nodes alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "composition/NoxComposition.h"
#include "runtime/core/NoxCompositionContext.hh"
#include "runtime/core/NoxRuntimeState.hh"

namespace {

struct Composition {
    NoxRuntimeState runtimeState;
    NoxCompositionState *state = nullptr;
    std::vector<std::string> ports;

    Composition() {
        state = noxCreateCompositionState(&runtimeState, "Top");
        NDI_GlimmerpanebZE4Ws__compositionAddNodeMetadata(state);
        noxInitContextForTopLevelComposition(state, true, 0);
        NDI_GlimmerpanebZE4Ws__compositionPerformDataOnlyTransmissions(state);
        for (const auto &node : runtimeState.compositionContext()->nodeMetadata)
            for (const auto &port : node.ports) ports.push_back(port.identifier);
        if (ports.size() != 70) abort();
    }
};

Composition &composition() {
    static Composition *instance = new Composition;  // kept for the life of the process
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    Composition &c = composition();
    const std::string &port = c.ports[data[0] % c.ports.size()];
    const uint8_t flags = data[1];
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    NDI_GlimmerpanebZE4Ws__compositionSetPortValue(c.state, port.c_str(), text.c_str(), flags & 1, flags & 2,
                                                   flags & 4, true, true);
    free(NDI_GlimmerpanebZE4Ws__compositionGetPortValue(c.state, port.c_str(), (flags >> 3) & 3, flags & 1));
    return 0;
}
