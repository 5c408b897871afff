// The graph as the runtime learns it: registrations in order, node contexts, trigger ports and their
// queues, and the values the ports hold once the composition is set up, before any event.

#include <json-c/json.h>

#include <cstring>
#include <string_view>

#include "runtime/core/NoxCompositionContext.hh"
#include "tests/composition/CompositionFixture.h"

using namespace test_support::composition;

namespace {

// Checks the composition's graph against tables of expected nodes, ports and triggers. The plain
// tests call the registration, metadata and published-port functions directly, with no composition
// running. The fixture tests start the loaded library paused, then read the contexts and port
// values that setup left behind. Positions tie it all together: a row's place in the node table is
// the node index used by the trigger table, the port cases and the context lookups, so inserting
// or moving a node shifts the numbers in all of them.
struct ExpectedNode {
    const char *identifier;
    size_t portCount;
};
// Row order is registration order, so FrostImage, the twelfth row, is node 11. Each count includes
// the refresh port at index 0.
const ExpectedNode expectedNodes[] = {
    {"ReceiveLiveVideo", 7},
    {"MakeList4", 3},
    {"ConvertFrameToImage2", 3},
    {"MapImageColors", 5},
    {"ConvertFrameToTimestamp", 3},
    {"MakeList3", 4},
    {"MakeList2", 2},
    {"MakeList", 5},
    {"FireOnStart2", 2},
    {"Multiply", 3},
    {"MakeGradientNoise3", 6},
    {"FrostImage", 14},
    {"SendNDIVideo", 10},
    {"ManuallyFirableTrigger", 3},
};

// One trigger port, found by node index and by port index within that node, where refresh is 0. In
// the table below the triggers come last in their nodes: SendNDIVideo has 10 ports and its four
// triggers take indices 6 to 9.
struct ExpectedTrigger {
    const char *port;
    unsigned long node;
    size_t index;
    // False for a trigger that carries no value; its port context then has no data slot.
    bool hasData;
    // Held as a plain address so that one column fits every trigger function and can be compared
    // with what the port context returns.
    void *function;
};
const ExpectedTrigger expectedTriggers[] = {
    {"ReceiveLiveVideo:receivedFrame", 0, 6, true,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__ReceiveLiveVideo__receivedFrame)},
    {"FireOnStart2:started", 8, 1, false,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__FireOnStart2__started)},
    {"SendNDIVideo:receivedMetadata", 12, 6, true,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__receivedMetadata)},
    {"SendNDIVideo:tallyProgramChanged", 12, 7, true,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyProgramChanged)},
    {"SendNDIVideo:tallyPreviewChanged", 12, 8, true,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__tallyPreviewChanged)},
    {"SendNDIVideo:connectionsChanged", 12, 9, true,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__SendNDIVideo__connectionsChanged)},
    {"ManuallyFirableTrigger:spunOff", 13, 2, false,
     reinterpret_cast<void *>(Top__NDI_GlimmerpanebZE4Ws__ManuallyFirableTrigger__spunOff)},
};

}  // namespace

// Registration needs only a runtime state and a composition state made over it; nothing is
// started, and the result is read from the runtime state's composition context.
TEST(CompositionGraph, RegistersFourteenNodesAndSeventyPortsInIndexOrder) {
    NoxRuntimeState runtimeState;
    NoxCompositionState *state = noxCreateCompositionState(&runtimeState, "Top");
    NDI_GlimmerpanebZE4Ws__compositionAddNodeMetadata(state);
    const auto &registered = runtimeState.compositionContext()->nodeMetadata;

    // Stops the test on a wrong count, because the loop uses the same index for the expected table
    // and would run past its 14 rows.
    ASSERT_EQ(registered.size(), 14u);
    size_t portCount = 0;
    for (size_t i = 0; i < registered.size(); ++i) {
        const auto &node = registered[i];
        EXPECT_EQ(node.identifier, expectedNodes[i].identifier) << "node " << i;
        EXPECT_EQ(node.ports.size(), expectedNodes[i].portCount) << node.identifier;
        // The same five functions are registered for every node, so they serve the whole
        // composition and not one node each.
        EXPECT_EQ(node.createContextForNode, NDI_GlimmerpanebZE4Ws__compositionCreateContextForNode);
        EXPECT_EQ(node.setPortValue, NDI_GlimmerpanebZE4Ws__compositionSetPortValue);
        EXPECT_EQ(node.getPortValue, NDI_GlimmerpanebZE4Ws__compositionGetPortValue);
        EXPECT_EQ(node.fireTriggerPortEvent, NDI_GlimmerpanebZE4Ws__compositionFireTriggerPortEvent);
        EXPECT_EQ(node.releasePortData, NDI_GlimmerpanebZE4Ws__compositionReleasePortData);
        for (const auto &port : node.ports) {
            EXPECT_EQ(port.identifier, node.identifier + ":" + port.name);
            // The first port is recognised by its address in the vector. Its type index, 15, is
            // also that of ManuallyFirableTrigger:spunOff, a trigger without a value.
            if (&port == &node.ports.front()) {
                EXPECT_EQ(port.name, "refresh");
                EXPECT_EQ(port.typeIndex, 15u);
            }
        }
        portCount += node.ports.size();
    }
    // The counts of the table added up: 7+3+3+5+3+4+2+5+2+3+6+14+10+3 = 70.
    EXPECT_EQ(portCount, 70u);

    struct PortCase {
        const char *identifier;
        unsigned long node;
        size_t index;
        unsigned long type;
        const char *initial;
    };
    // The last column is the text as registered, empty where a port has none. It need not match
    // what the port reads after setup: the gradient noise is registered as "perlin" but reads back
    // as "rectangular". The long 0.029999999999999999 is 0.03 written with 17 significant digits
    // and parses to the same double.
    const PortCase cases[] = {
        {"ReceiveLiveVideo:device", 0, 3, 7, ""},
        {"ReceiveLiveVideo:receivedFrame", 0, 6, 8, ""},
        {"MakeList4:1", 1, 1, 3, "\"Public\""},
        {"MakeList3:2", 5, 2, 10, "0.029999999999999999"},
        {"MakeGradientNoise3:position", 10, 1, 10, "{\"x\":0,\"y\":0,\"z\":0,\"w\":0}"},
        {"MakeGradientNoise3:gradientNoise", 10, 2, 13, "\"perlin\""},
        {"FrostImage:noiseCenter", 11, 4, 14, "{\"x\":0,\"y\":0}"},
        {"FrostImage:frostedImage", 11, 13, 0, ""},
        {"SendNDIVideo:sourceGroups", 12, 5, 4, "[\"Public\"]"},
        {"SendNDIVideo:connectionsChanged", 12, 9, 6, ""},
        {"ManuallyFirableTrigger:spunOff", 13, 2, 15, ""},
    };
    for (const PortCase &c : cases) {
        // The lookups by name must agree with the positions in the registered list, which is then
        // indexed directly with the same node and port numbers.
        EXPECT_EQ(noxGetNodeIndexForPort(state, c.identifier), c.node) << c.identifier;
        EXPECT_EQ(noxGetTypeIndexForPort(state, c.identifier), c.type) << c.identifier;
        const auto &port = registered[c.node].ports[c.index];
        EXPECT_EQ(port.identifier, c.identifier);
        EXPECT_EQ(port.initialValue, c.initial) << c.identifier;
    }
    noxFreeCompositionState(state);
}

TEST(CompositionGraph, ThereIsNoContextBeyondTheLastNode) {
    // Nodes run from 0 to 13, so 14 is the first index past the end.
    EXPECT_EQ(NDI_GlimmerpanebZE4Ws__compositionCreateContextForNode(14), nullptr);
    EXPECT_EQ(NDI_GlimmerpanebZE4Ws__compositionCreateContextForNode(1000), nullptr);
}

TEST(CompositionGraph, MetadataNamesTheCompositionAndItsNodeClasses) {
    json_object *metadata = json_tokener_parse(NDI_GlimmerpanebZE4Ws__moduleDetails);
    ASSERT_NE(metadata, nullptr);
    const char *keys[] = {"title", "description", "keywords", "dependencies", "node"};
    size_t i = 0;
    // json-c walks an object's keys in the order they were added, so this checks order as well as
    // names. The assertion inside keeps an extra key from reading past the array; the count after
    // the loop catches a missing one.
    json_object_object_foreach(metadata, key, entry) {
        (void)entry;
        ASSERT_LT(i, std::size(keys));
        EXPECT_STREQ(key, keys[i++]);
    }
    EXPECT_EQ(i, std::size(keys));
    EXPECT_STREQ(json_object_get_string(json_object_object_get(metadata, "title")), "NDI Glimmerpane");
    const std::string description = json_object_get_string(json_object_object_get(metadata, "description"));
    EXPECT_NE(description.find("glimmerpane-receive"), std::string::npos);
    // Three paragraphs have two gaps of one blank line, and each gap is two newlines: 2 × 2 = 4.
    EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 4) << "three paragraphs";
    EXPECT_EQ(description.find("http"), std::string::npos) << "no links";
    json_object *dependencies = json_object_object_get(metadata, "dependencies");
    ASSERT_EQ(json_object_array_length(dependencies), 14u);
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(dependencies, 0)), "nox.event.fireOnStart");
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(dependencies, 13)), "nox.video.receive");
    EXPECT_EQ(json_object_array_length(json_object_object_get(metadata, "keywords")), 0u);
    // The objects fetched above are borrowed from this one, so a single release frees them all and
    // must come last.
    json_object_put(metadata);
}

TEST_F(CompositionTest, ContextsHoldOnePortContextPerPortAndTriggersHaveTheirQueues) {
    start(true);
    // A second composition state over the running runtime state, used only to look up contexts;
    // the test frees it itself.
    NoxCompositionState *compositionState = noxCreateCompositionState(state, "Top");

    NoxNodeContext *fireOnStart = noxGetNodeContext(compositionState, 8);
    ASSERT_NE(fireOnStart, nullptr);
    EXPECT_NE(noxGetNodeContextPortContext(fireOnStart, 0), nullptr);
    NoxPortContext *started = noxGetNodeContextPortContext(fireOnStart, 1);
    ASSERT_NE(started, nullptr);
    // FireOnStart2 has two ports, 0 and 1, so index 2 must give null.
    EXPECT_EQ(noxGetNodeContextPortContext(fireOnStart, 2), nullptr);
    EXPECT_EQ(noxGetPortContextData(started), nullptr) << "a trigger without a value has no slot";
    EXPECT_NE(noxGetPortContextTriggerQueue(started), nullptr);
    EXPECT_NE(noxGetNodeContextInstanceData(fireOnStart), nullptr);

    NoxNodeContext *frost = noxGetNodeContext(compositionState, 11);
    for (size_t i = 0; i < 14; ++i) {
        NoxPortContext *port = noxGetNodeContextPortContext(frost, i);
        ASSERT_NE(port, nullptr) << i;
        EXPECT_EQ(noxGetPortContextTriggerQueue(port), nullptr) << "no trigger on the frost node";
        // Only refresh, at index 0, lacks a data slot; ports 1 to 13 each have one.
        EXPECT_EQ(noxGetPortContextData(port) == nullptr, i == 0) << i;
    }
    EXPECT_EQ(noxGetNodeContextPortContext(frost, 14), nullptr);

    for (const ExpectedTrigger &t : expectedTriggers) {
        NoxPortContext *port =
            noxGetNodeContextPortContext(noxGetNodeContext(compositionState, t.node), t.index);
        ASSERT_NE(port, nullptr) << t.port;
        // Comparing addresses works only while the test program and the library opened by the
        // fixture resolve to the same loaded copy of the composition.
        EXPECT_EQ(noxGetPortContextTriggerFunction(port), t.function) << t.port;
        EXPECT_EQ(noxGetPortContextData(port) != nullptr, t.hasData) << t.port;
        ASSERT_NE(noxGetPortContextTriggerQueue(port), nullptr) << t.port;
        // Each trigger has a queue labelled with its own port, for example
        // "org.glimmerpane.composition.FireOnStart2:started".
        EXPECT_EQ(std::string(NoxDispatchQueue_getLabel(noxGetPortContextTriggerQueue(port))),
                  std::string("org.glimmerpane.composition.") + t.port);
    }
    noxFreeCompositionState(compositionState);
}

TEST_F(CompositionTest, AfterSetupTheListInputsHoldTheirListsAndTheInitialValuesAreRead) {
    start(true);  // paused: no event reaches any node
    // A discarded event still reports its end. Waiting for it means the start event has already
    // passed when the last check looks for nodes that ran; without the wait that check could pass
    // too early.
    ASSERT_TRUE(pumpUntil([&] { return telemetry.count("event finished") >= 1; }))
        << "the discarded start event";

    EXPECT_EQ(portValue("SendNDIVideo:sourceGroups"), "[\"Public\"]");
    EXPECT_EQ(portValue("SendNDIVideo:sourceName"), "\"Nox Glimmerpane\"");
    EXPECT_EQ(portValue("SendNDIVideo:sendAudio"), "[]");
    EXPECT_EQ(portValue("FrostImage:levels"), "1");
    // This trigger has no data slot, so it reads as this fixed text and not as JSON.
    EXPECT_EQ(portValue("FireOnStart2:started"), "(null)");
    EXPECT_EQ(portValue("MakeGradientNoise3:position"), "0.0") << "a point read as a real";
    EXPECT_EQ(portValue("MakeGradientNoise3:gradientNoise"), "\"rectangular\"")
        << "Perlin noise, by its own name";
    EXPECT_EQ(portValue("ReceiveLiveVideo:width"), "0");

    // The colours of MakeList, which feeds the input, not the input's own initial text.
    json_object *colors = json_tokener_parse(portValue("MapImageColors:colors").c_str());
    ASSERT_EQ(json_object_array_length(colors), 3u);
    // Red, green, blue and alpha of each colour, rounded to five decimals, hence the tolerance of
    // 1e-5.
    const double expected[3][4] = {{0.15219, 0.12886, 0.23330, 0.50001},
                                   {0.84639, 0.80719, 0.58528, 0.75000},
                                   {0.88003, 1.00000, 0.90385, 0.26999}};
    for (size_t i = 0; i < 3; ++i) {
        json_object *color = json_object_array_get_idx(colors, i);
        EXPECT_NEAR(json_object_get_double(json_object_object_get(color, "r")), expected[i][0], 1e-5);
        EXPECT_NEAR(json_object_get_double(json_object_object_get(color, "g")), expected[i][1], 1e-5);
        EXPECT_NEAR(json_object_get_double(json_object_object_get(color, "b")), expected[i][2], 1e-5);
        EXPECT_NEAR(json_object_get_double(json_object_object_get(color, "a")), expected[i][3], 1e-5);
    }
    json_object_put(colors);

    json_object *values = json_tokener_parse(portValue("Multiply:values").c_str());
    ASSERT_EQ(json_object_array_length(values), 2u);
    // The first factor is the frame's timestamp, still 0 because no frame has arrived; the second
    // is the 0.03 registered for MakeList3:2.
    EXPECT_EQ(json_object_get_double(json_object_array_get_idx(values, 0)), 0);
    EXPECT_DOUBLE_EQ(json_object_get_double(json_object_array_get_idx(values, 1)), 0.03);
    json_object_put(values);

    // Searching at position 0 only makes this a prefix test. A line such as "output
    // FireOnStart2:started event" also contains the word but does not report a node run.
    for (const std::string &line : telemetry.lines())
        EXPECT_EQ(line.rfind("started ", 0), std::string::npos) << "no node ran: " << line;
}

TEST(CompositionGraph, PublishesNoPorts) {
    EXPECT_EQ(getPublishedInputPortCount(), 0u);
    EXPECT_EQ(getPublishedOutputPortCount(), 0u);
    // Even with no ports the name arrays exist, so callers get a pointer and not null.
    EXPECT_NE(getPublishedInputPortNames(), nullptr);
    EXPECT_NE(getPublishedInputPortNames(), getPublishedOutputPortNames()) << "one empty array each";
    EXPECT_EQ(getPublishedInputPortValue("anything", 0), nullptr);
    EXPECT_EQ(getPublishedOutputPortValue("anything", 1), nullptr);
    // Setting a name that is not published has no result to compare; the call only has to return.
    setPublishedInputPortValue("anything", "1");
    EXPECT_FALSE(noxShouldShowSplashWindow());
}
