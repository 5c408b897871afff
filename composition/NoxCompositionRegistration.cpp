// The composition's metadata, and how the runtime learns the graph: node and port registration in index
// order, and the run-time context of each node.

#include <cstdlib>
#include <string>

#include "composition/NoxCompositionInternal.hh"

using namespace nox::composition;

namespace {

/// How a runner's port listing names a role.
const char *roleName(Role role) {
    switch (role) {
        case Role::eventInput:
            return "ev-in";
        case Role::input:
            return "in";
        case Role::output:
            return "out";
        case Role::trigger:
            return "trig";
    }
    // Reached only by a value outside the enumerators above; the listing then shows an empty role.
    return "";
}

}  // namespace

extern "C" {

// The adjacent literals join into one JSON text, so escapes are doubled: \\n in the source leaves
// the two characters \n for the JSON parser, and \\\" leaves an escaped quote. A single \n would
// put a raw line break inside a JSON string, which JSON does not allow.
const char *NDI_GlimmerpanebZE4Ws__moduleDetails =
    "{\"title\":\"NDI Glimmerpane\","
    "\"description\":\"Takes live video from a camera, recolours every frame through a three-colour gradient "
    "map, frosts it with a glass-like distortion whose noise drifts over time, and publishes the result on "
    "the "
    "local network as the NDI source \\\"Nox Glimmerpane\\\" in the group \\\"Public\\\".\\n\\n"
    "To watch it, run `glimmerpane-receive`, which is built beside this program, or open the source in any "
    "other NDI receiver on the network.\\n\\n"
    "To use the output as a camera in other programs, such as video calls or recording software, run an "
    "NDI-to-webcam tool: it turns the NDI source into a virtual camera that those programs can choose.\","
    "\"keywords\":[],"
    "\"dependencies\":[\"nox.event.fireOnStart\",\"nox.event.spinOffEvent2\",\"nox.image.color.map\","
    "\"nox.image.frost\",\"nox.list.make.0.NoxAudioSamples\",\"nox.list.make.1.NoxText\","
    "\"nox.list.make.2.NoxReal\",\"nox.list.make.3.NoxColor\",\"nox.math.multiply.NoxReal\",\"nox.ndi.send\","
    "\"nox.noise.gradient.NoxReal.NoxReal\",\"nox.type.videoframe.image\",\"nox.type.videoframe.real\","
    "\"nox.video.receive\"],"
    "\"node\":{}}";

void NDI_GlimmerpanebZE4Ws__compositionAddNodeMetadata(NoxCompositionState *compositionState) {
    noxDescribeComposition(compositionState, "NDI Glimmerpane");
    for (unsigned long node = 0; node < nodeCount; ++node) {
        // Every node is registered with the same five functions, so each of them has to find its
        // node or port from the index, identifier or type index it is passed.
        noxAddNodeMetadata(
            compositionState, nodes[node].identifier, NDI_GlimmerpanebZE4Ws__compositionCreateContextForNode,
            NDI_GlimmerpanebZE4Ws__compositionSetPortValue, NDI_GlimmerpanebZE4Ws__compositionGetPortValue,
            NDI_GlimmerpanebZE4Ws__compositionFireTriggerPortEvent,
            NDI_GlimmerpanebZE4Ws__compositionReleasePortData);
        // A port's type index is the link to the type table: the same number selects its
        // operations here, when its slot is allocated and when its value is set or read.
        for (unsigned long p = 0; p < nodes[node].portCount; ++p) {
            const PortSpec &spec = portOf(node, p).spec();
            noxAddPortMetadata(compositionState, spec.identifier, spec.name, spec.typeIndex,
                               spec.initialValue);
            // What a runner's port listing shows beside the identifier.
            const TypeOperations *operations = typeOperations(spec.typeIndex);
            // An event-only port has no operations, so its type name is passed as null.
            noxDescribePort(compositionState, spec.identifier, operations ? operations->name : nullptr,
                            roleName(spec.role));
        }
    }
}

// Builds the node's context with one data slot and one port context for each port. An index at or
// past nodeCount gives null. Event-only ports get a null data pointer, which is how the set and
// get functions recognise that there is no value to handle.
NoxNodeContext *NDI_GlimmerpanebZE4Ws__compositionCreateContextForNode(unsigned long nodeIndex) {
    if (nodeIndex >= nodeCount) return nullptr;
    const NodeSpec &node = nodes[nodeIndex];
    NoxNodeContext *nodeContext = noxCreateNodeContext(node.hasInstanceData, false, 0);
    // The array starts uninitialised; the loop fills every entry before the array is handed to the
    // node context, and it is not freed here. Entry p must belong to port p, because the
    // specifications are looked up by the same index.
    auto **portContexts = static_cast<NoxPortContext **>(malloc(sizeof(NoxPortContext *) * node.portCount));
    for (unsigned long p = 0; p < node.portCount; ++p) {
        const PortSpec &spec = portOf(nodeIndex, p).spec();
        const TypeOperations *operations = typeOperations(spec.typeIndex);
        // Zero-filled, so that a slot reads as "no value" until the runtime stores the initial value.
        void *data = operations ? calloc(1, operations->size) : nullptr;
        const bool isTrigger = spec.role == Role::trigger;
        // Only triggers get a queue name. It is the shared prefix followed by the port identifier,
        // so SendNDIVideo:receivedMetadata and SendNDIVideo:connectionsChanged end up with
        // different names. Other ports pass an empty string.
        const std::string queueName =
            isTrigger ? std::string(triggerQueuePrefix) + spec.identifier : std::string();
        portContexts[p] = noxCreatePortContext(data, isTrigger, queueName.c_str());
    }
    noxSetNodeContextPortContexts(nodeContext, portContexts, node.portCount);
    return nodeContext;
}

}  // extern "C"
