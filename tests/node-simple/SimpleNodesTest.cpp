// The simple node classes called as the composition calls them: Make List, Multiply, the frame
// conversions, Fire on Start and Spin Off Event, and the metadata texts they publish.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "node/nox.event/nox.event.fireOnStart.h"
#include "node/nox.event/nox.event.spinOffEvent2.h"
#include "node/nox.list/nox.list.make.h"
#include "node/nox.math/nox.math.multiply.h"
#include "node/nox.type/nox.type.videoframe.h"
#include "platform/heap/NoxHeap.h"

namespace {

// The nodes take a plain function without arguments as their event, so the calls are counted in
// this shared variable. Each test that uses it sets it back to 0 first.
int fireCount = 0;
void countFire() {
    ++fireCount;
}

// Builds a list in the order given and returns it with one reference already held, which the
// caller must give up with NoxRelease. No values give an empty list, not a null one.
NoxList_NoxReal realList(std::initializer_list<double> values) {
    NoxList_NoxReal list = NoxListCreate_NoxReal();
    for (double value : values) NoxListAppendValue_NoxReal(list, value);
    NoxRetain(list);
    return list;
}

}  // namespace

TEST(MultiplyNode, MultipliesTheValuesInOrderStartingFromOne) {
    struct Case {
        std::initializer_list<double> values;
        double product;
    };
    // The product starts from 1, so an empty list gives 1 and a single value gives itself. 2 times
    // -3 times 0.5 is -3, and 1e308 times 10 is beyond the range of a double and becomes infinity.
    const Case cases[] = {
        {{5, 0.03}, 0.15}, {{}, 1.0}, {{7.5}, 7.5}, {{2, -3, 0.5}, -3.0}, {{1e308, 10}, INFINITY}};
    for (const Case &c : cases) {
        NoxList_NoxReal list = realList(c.values);
        // The odd starting value shows that the node overwrites its output: a product that was
        // built on the old content would come out wrong, and an empty list would leave -42.
        NoxReal product = -42;
        nox_math_multiply_NoxReal__nodeEvent(list, &product);
        EXPECT_DOUBLE_EQ(product, c.product) << c.values.size() << " values";
        NoxRelease(list);
    }
    // A null list must behave like an empty one and give 1, not crash or leave the output
    // untouched.
    NoxReal product = -42;
    nox_math_multiply_NoxReal__nodeEvent(nullptr, &product);
    EXPECT_EQ(product, 1.0);
}

TEST(MakeListNode, TwoRealsMakeANewListEachCallAndLeaveThePreviousOneAlone) {
    NoxList_NoxReal first = nullptr;
    bool listEvent = false;
    nox_list_make_2_NoxReal__nodeEvent(5, true, 0.03, false, &first, &listEvent);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NoxHeap_getReferenceCount(first), 0) << "the caller takes the reference";
    // The new list arrives with a count of 0, so the test takes a reference before going on and
    // drops it at the end.
    NoxRetain(first);

    // The output variable goes in already holding the first list, as it would on a repeated call.
    // The node must put a new list there without adding to the old one or releasing it.
    NoxList_NoxReal second = first;
    nox_list_make_2_NoxReal__nodeEvent(1, false, 2, false, &second, &listEvent);
    NoxRetain(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(listEvent) << "the list's event is the caller's";

    // The first list is read again after the second call to show that its two values survived.
    // List positions count from 1.
    ASSERT_EQ(NoxListGetCount_NoxReal(first), 2u);
    EXPECT_EQ(NoxListGetValue_NoxReal(first, 1), 5);
    EXPECT_EQ(NoxListGetValue_NoxReal(first, 2), 0.03);
    EXPECT_EQ(NoxListGetValue_NoxReal(second, 1), 1);
    EXPECT_EQ(NoxListGetValue_NoxReal(second, 2), 2);
    NoxRelease(first);
    NoxRelease(second);
}

TEST(MakeListNode, NoItemsMakeANewEmptyList) {
    NoxList_NoxAudioSamples list = nullptr;
    // Starts as true here, so finding it still true afterwards shows that the node does not clear
    // the flag.
    bool listEvent = true;
    nox_list_make_0_NoxAudioSamples__nodeEvent(&list, &listEvent);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(NoxListGetCount_NoxAudioSamples(list), 0u);
    EXPECT_TRUE(listEvent);
    NoxRetain(list);
    NoxRelease(list);
}

TEST(MakeListNode, ATextListHoldsItsOwnReferenceOnTheText) {
    NoxText text = NoxText_make("Public");
    NoxRetain(text);
    NoxList_NoxText list = nullptr;
    bool listEvent = false;
    nox_list_make_1_NoxText__nodeEvent(text, true, &list, &listEvent);
    NoxRetain(list);
    // One reference is the test's own and the other belongs to the list.
    EXPECT_EQ(NoxHeap_getReferenceCount(text), 2);
    // From here on only the list keeps the text alive, so reading it back below depends on the
    // reference the list took.
    NoxRelease(text);
    ASSERT_EQ(NoxListGetCount_NoxText(list), 1u);
    EXPECT_STREQ(NoxListGetValue_NoxText(list, 1), "Public");
    NoxRelease(list);
}

TEST(MakeListNode, ThreeColoursInItemOrder) {
    const NoxColor a{0.1f, 0.2f, 0.3f, 1}, b{0.4f, 0.5f, 0.6f, 0.5f}, c{1, 1, 1, 0};
    NoxList_NoxColor list = nullptr;
    bool listEvent = false;
    // Each colour is followed by its event flag. Only the middle one is true, yet all three
    // colours must be in the list, so the flags do not select items.
    nox_list_make_3_NoxColor__nodeEvent(a, false, b, true, c, false, &list, &listEvent);
    NoxRetain(list);
    ASSERT_EQ(NoxListGetCount_NoxColor(list), 3u);
    EXPECT_TRUE(NoxColor_areEqual(NoxListGetValue_NoxColor(list, 1), a));
    EXPECT_TRUE(NoxColor_areEqual(NoxListGetValue_NoxColor(list, 2), b));
    EXPECT_TRUE(NoxColor_areEqual(NoxListGetValue_NoxColor(list, 3), c));
    NoxRelease(list);
}

TEST(FrameConversionNodes, GiveTheFramesImageAndTimestamp) {
    NoxVideoFrame frame{nullptr, 12.5, 1.0 / 30};
    NoxImage image = reinterpret_cast<NoxImage>(0x1);  // overwritten with the frame's (null) image
    nox_type_videoframe_image__nodeEvent(frame, &image);
    EXPECT_EQ(image, nullptr);
    NoxReal timestamp = 0;
    nox_type_videoframe_real__nodeEvent(frame, &timestamp);
    // The frame's last value is different from 12.5, so returning the wrong field would be
    // noticed.
    EXPECT_EQ(timestamp, 12.5);
}

TEST(FireOnStartNode, FiresOncePerInstanceHoweverOftenTheTriggersStart) {
    bool *instance = nox_event_fireOnStart__nodeInstanceInit();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(*instance);
    EXPECT_EQ(NoxHeap_getReferenceCount(instance), 0);
    NoxRetain(instance);

    fireCount = 0;
    // The node receives the address of the instance pointer, and the state behind it is what stops
    // the second start below from firing again.
    nox_event_fireOnStart__nodeInstanceTriggerStart(&instance, countFire);
    nox_event_fireOnStart__nodeInstanceEvent(&instance);
    nox_event_fireOnStart__nodeInstanceTriggerStart(&instance, countFire);
    EXPECT_EQ(fireCount, 1);
    nox_event_fireOnStart__nodeInstanceFini(&instance);
    // NoxRelease returns the references that remain. Reaching 0 here shows that the Fini call
    // above did not drop the test's reference itself.
    EXPECT_EQ(NoxRelease(instance), 0);

    // The counter is deliberately not reset, so it goes from 1 to 2. This shows that the memory of
    // having fired belongs to the instance and is not shared between instances.
    bool *another = nox_event_fireOnStart__nodeInstanceInit();
    NoxRetain(another);
    nox_event_fireOnStart__nodeInstanceTriggerStart(&another, countFire);
    EXPECT_EQ(fireCount, 2) << "a new instance fires again";
    NoxRelease(another);
}

TEST(SpinOffEventNode, FiresWheneverItIsCalled) {
    fireCount = 0;
    // The flag makes no difference: true and false fire once each, which gives 2. The count is
    // read right after the calls, so the node must fire before it returns.
    nox_event_spinOffEvent2__nodeEvent(true, countFire);
    nox_event_spinOffEvent2__nodeEvent(false, countFire);
    EXPECT_EQ(fireCount, 2);
}

TEST(SimpleNodeMetadata, TextsAreStoredExactly) {
    struct Case {
        const char *text;
        const char *expected;
    };
    // Adjacent string pieces are joined into one text. The comparison is character by character,
    // so spaces around colons, trailing commas and the order of keywords all count, and any change
    // to a node's text must be repeated here.
    const Case cases[] = {
        {nox_event_fireOnStart__moduleDetails,
         R"({ "title" : "Fire on Start", "keywords" : [ "begin", "init", "launch", "first", "main", "pulse", )"
         R"("signal" ], "version" : "1.0.0", "node" : { "exampleCompositions" : [ ] } })"},
        {nox_event_spinOffEvent2__moduleDetails,
         R"({ "title" : "Spin Off Event", "keywords" : [ "scatter", "fork", "spawn", "thread", "multithread", )"
         R"("multicore", "parallel", "concurrent", "asynchronous", "background" ], "version" : "1.0.0", )"
         R"("node": { "exampleCompositions" : [ "LoadImageAsynchronously.nox" ] } })"},
        {nox_list_make_0_NoxAudioSamples__moduleDetails, "{}"},
        {nox_list_make_1_NoxText__moduleDetails, "{}"},
        {nox_list_make_2_NoxReal__moduleDetails, "{}"},
        {nox_list_make_3_NoxColor__moduleDetails, "{}"},
        {nox_math_multiply_NoxReal__moduleDetails,
         R"({ "title": "Multiply", "keywords": [ "product", "times", "*", "•", "×", "x", "arithmetic", )"
         R"("calculate", "component-wise", "element-wise", "entrywise", "Hadamard product", "Schur product", )"
         R"("array", "vector", ], "version": "2.1.0", "genericTypes": { "NoxReal": { "defaultType": "NoxReal", )"
         R"("compatibleTypes": [ "NoxInteger", "NoxReal", "NoxPoint2d", "NoxPoint3d", "NoxPoint4d" ], }, }, )"
         R"("node": { "exampleCompositions": [ ], }, })"},
        {nox_type_videoframe_image__moduleDetails,
         R"({ "title" : "Convert Frame to Image", "keywords" : [ "timestamp" ], "version" : "1.0.0" })"},
        {nox_type_videoframe_real__moduleDetails,
         R"({ "title" : "Convert Frame to Timestamp", "keywords" : [ ], "version" : "1.0.0" })"},
    };
    for (const Case &c : cases) EXPECT_STREQ(c.text, c.expected);
}
