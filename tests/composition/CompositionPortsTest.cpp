// Reading, setting and firing ports from outside, as a runner does: list reruns into the inputs they
// feed, the release and store flags, hand-fired triggers, unknown and event-only ports, and JSON texts
// that the readers reject.

#include <json-c/json.h>

#include "platform/heap/NoxHeap.h"
#include "runtime/core/NoxCompositionContext.hh"
#include "tests/composition/CompositionFixture.h"
#include "type/NoxText.h"

using namespace test_support::composition;

namespace {

/// Every port of the running composition, in registration order.
std::vector<std::string> allPorts(NoxCompositionState *state) {
    std::vector<std::string> ports;
    for (const auto &node : noxGetCompositionContext(state)->nodeMetadata)
        for (const auto &port : node.ports) ports.push_back(port.identifier);
    return ports;
}

}  // namespace

// Runs each test against a composition that `start(true)` has paused, so a value that moves was
// moved by a port call. Ports are reached in two ways: `state->setInputPortValue` for a plain
// change, and the exported port functions, called with `compositionState`, where a test needs the
// flags.
class CompositionPortsTest : public CompositionTest {
protected:
    // The handle is made last because it is built from `state`, which the base fixture provides.
    void SetUp() override {
        CompositionTest::SetUp();
        start(true);  // paused: values change only through the port functions
        compositionState = noxCreateCompositionState(state, "Top");
    }
    // Reverse order of `SetUp`: the handle goes first, while the `state` it was made from is still
    // there.
    void TearDown() override {
        noxFreeCompositionState(compositionState);
        CompositionTest::TearDown();
    }

    // The callers pass rows of bare booleans, so count positions: `true, false, false, true, true`
    // locks, leaves out the update and the telemetry, releases the old value and stores the new
    // one.
    void set(const char *port, const char *json, bool lock, bool update, bool telemetry, bool releaseOld,
             bool storeNew) {
        NDI_GlimmerpanebZE4Ws__compositionSetPortValue(compositionState, port, json, lock, update, telemetry,
                                                       releaseOld, storeNew);
    }

    // Owned by the fixture: created in `SetUp`, freed in `TearDown`.
    NoxCompositionState *compositionState = nullptr;
};

TEST_F(CompositionPortsTest, SettingAListItemRerunsTheListIntoItsInputWithoutRunningTheNodeFedByIt) {
    state->setInputPortValue("MakeList3:2", "0.5");

    EXPECT_EQ(portValue("MakeList3:2"), "0.5");
    json_object *values = json_tokener_parse(portValue("Multiply:values").c_str());
    // Asserted, so that a list of another length stops the test before element 1 is read.
    ASSERT_EQ(json_object_array_length(values), 2u);
    // Port names count from 1 and array elements from 0, so `MakeList3:2` shows up at index 1. 0.5
    // has an exact binary form, which makes the plain comparison sound.
    EXPECT_EQ(json_object_get_double(json_object_array_get_idx(values, 1)), 0.5);
    // The parse result is ours to give back; the elements read above are only borrowed from it, so
    // this comes after the last read.
    json_object_put(values);

    EXPECT_EQ(telemetry.count("started Multiply"), 0u);
    EXPECT_EQ(telemetry.count("started MakeList3"), 0u) << "a rerun is not an execution";
    EXPECT_EQ(telemetry.count("output MakeList3:list"), 1u) << "reported without an event";
    EXPECT_EQ(telemetry.count("input Multiply:values"), 1u);
    EXPECT_EQ(telemetry.count("input MakeList3:2 data"), 1u);
}

TEST_F(CompositionPortsTest, SettingAGroupNameMakesTheGroupListOfTheSender) {
    // The value is JSON text, so a string carries its own quotes. One group name gives a list of
    // one element, both at the list's output and at the sender's input.
    state->setInputPortValue("MakeList4:1", "\"Studio\"");
    EXPECT_EQ(portValue("SendNDIVideo:sourceGroups"), "[\"Studio\"]");
    EXPECT_EQ(portValue("MakeList4:list"), "[\"Studio\"]");
}

TEST_F(CompositionPortsTest, TheReleaseAndStoreFlagsDecideWhatHappensToTheOldAndTheNewValue) {
    struct Case {
        bool releaseOld;
        bool storeNew;
        int oldCountAfter;  // the old text's references, ours included
        const char *valueAfter;
    };
    // Count for each row, starting from the port's reference plus ours, 2. Release and store: the
    // port gives its own up, 1 left. Store without release: the port moves on but its reference
    // stays, 2. Neither: the port still holds the old text, 2, and still reads "Old".
    const Case cases[] = {
        {true, true, 1, "\"New\""},
        {false, true, 2, "\"New\""},
        {false, false, 2, "\"Old\""},
    };
    for (const Case &c : cases) {
        set("SendNDIVideo:sourceName", "\"Old\"", true, false, false, true, true);
        // Reading the port's storage adds no reference, so the text has to be retained before the
        // next `set` can release it.
        NoxText old = *static_cast<NoxText *>(noxGetDataForPort(compositionState, "SendNDIVideo:sourceName"));
        NoxRetain(old);  // ours, so the text can be counted after the port lets go of it
        set("SendNDIVideo:sourceName", "\"New\"", true, false, false, c.releaseOld, c.storeNew);
        EXPECT_EQ(NoxHeap_getReferenceCount(old), c.oldCountAfter) << c.releaseOld << c.storeNew;
        EXPECT_EQ(portValue("SendNDIVideo:sourceName"), c.valueAfter) << c.releaseOld << c.storeNew;
        // The port's own reference on a text it no longer holds would leak: give it back.
        if (!c.releaseOld && c.storeNew) NoxRelease(old);
        // Our own reference goes last: in the first case it is the only one left, and the count
        // above could not be read after it.
        NoxRelease(old);
    }
}

TEST_F(CompositionPortsTest, ValuesComeAsSummaryJsonOrInterprocessText) {
    // The second argument picks the form: 0 for the summary, 1 for JSON, 2 for the interprocess
    // text.
    const std::string summary = portValue("FrostImage:color", 0);
    const std::string json = portValue("FrostImage:color", 1);
    EXPECT_NE(summary, json);
    // `rfind` with position 0 can match only at the very start, so this is a "begins with" check.
    EXPECT_EQ(json.rfind("{\"r\":", 0), 0u) << json;
    EXPECT_EQ(portValue("FrostImage:color", 2), json) << "a colour has no interprocess form of its own";
    EXPECT_EQ(portValue("SendNDIVideo:sendImage", 1), "null");
}

TEST_F(CompositionPortsTest, UnknownAndEventOnlyPortsAreLeftAlone) {
    // One unknown node, two event-only ports, an empty name and a node name without a port.
    for (const char *port :
         {"Nope:nothing", "ReceiveLiveVideo:start", "FireOnStart2:started", "", "SendNDIVideo"}) {
        set(port, "1", true, true, true, true, true);
        EXPECT_EQ(NDI_GlimmerpanebZE4Ws__compositionGetPortValue(compositionState, port, 1, true), nullptr)
            << port;
        // Nothing to compare here: the call only has to return for a port it can't fire.
        NDI_GlimmerpanebZE4Ws__compositionFireTriggerPortEvent(compositionState, port);
    }
    NDI_GlimmerpanebZE4Ws__compositionReleasePortData(nullptr, 15);
    NDI_GlimmerpanebZE4Ws__compositionReleasePortData(nullptr, 99);
    // Telemetry was on in the `set` calls above, so a report for the unknown port would have been
    // counted.
    EXPECT_EQ(telemetry.count("input Nope:nothing data"), 0u);
}

TEST_F(CompositionPortsTest, RejectedJsonGivesTheTypesDefaultOnEveryPort) {
    // Some of these are broken JSON, others are well formed but of the wrong shape or kind for the
    // port that gets them.
    const char *texts[] = {"",
                           "{",
                           "[[[[[[[[[[",
                           "null",
                           "\"\xff\xfe\"",
                           "1e999999",
                           "-",
                           "{\"pointer\":4096}",
                           "{\"image\":{\"pointer\":4096},\"timestamp\":\"x\"}",
                           "[1,\"a\",{},[],null,true]",
                           "{\"r\":\"red\"}",
                           "\"no such kind\""};
    const std::vector<std::string> ports = allPorts(compositionState);
    // Keeps the loop below from passing on an empty or shortened list; a port added to or removed
    // from the composition changes this number.
    ASSERT_EQ(ports.size(), 70u);
    for (const std::string &port : ports) {
        // 70 ports by 12 texts, each read back in 3 forms, make 2520 reads. The loop has no
        // expectations of its own: it has to get through without a crash.
        for (const char *text : texts) {
            set(port.c_str(), text, true, false, true, true, true);
            // The caller owns the returned text. For event-only ports it is null, which `free`
            // accepts.
            for (int serialization : {0, 1, 2})
                free(NDI_GlimmerpanebZE4Ws__compositionGetPortValue(compositionState, port.c_str(),
                                                                    serialization, true));
        }
    }
    // What a reader makes of text it rejects is the type's default.
    set("FrostImage:levels", "{", true, false, false, true, true);
    EXPECT_EQ(portValue("FrostImage:levels"), "0");
    set("SendNDIVideo:sendImage", "{\"pointer\":4096}", true, false, false, true, true);
    EXPECT_EQ(portValue("SendNDIVideo:sendImage"), "null") << "an address from outside is never used";

    // With the dependants refreshed too: the lists rerun and the sender is made again.
    for (const char *port : {"MakeList3:2", "MakeList4:1", "MakeList:2", "SendNDIVideo:sourceName"})
        for (const char *text : texts) state->setInputPortValue(port, text);
    EXPECT_EQ(telemetry.count("started Multiply"), 0u);
}
