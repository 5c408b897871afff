#include <gtest/gtest.h>

#include <vector>

#include "tests/type/TypeTestSupport.hh"
#include "type/list/NoxList.hh"
#include "type/list/NoxList_NoxBoolean.h"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxReal.h"

using nox::test::Held;

// A heap element type for exercising the counted side of the list template: a registered box whose
// deallocator counts how many boxes were freed.
typedef struct TestBoxObject *TestBox;
struct TestBoxObject {
    int value;
};

namespace {
int freedBoxes = 0;
void freeBox(void *box) {
    ++freedBoxes;
    delete static_cast<TestBox>(box);
}
TestBox makeBox(int value) {
    TestBox box = new TestBoxObject{value};
    NoxRegister(box, freeBox);
    return box;
}
}  // namespace

extern "C" {
TestBox TestBox_makeFromJson(json_object *) {
    return nullptr;
}
void TestBox_retain(TestBox box) {
    NoxRetain(box);
}
void TestBox_release(TestBox box) {
    NoxRelease(box);
}
NOX_LIST_DECLARE(TestBox)
}
NOX_LIST_INSTANCE_COUNTED(TestBox)

namespace {

NoxList_NoxReal makeReals(std::initializer_list<NoxReal> elements) {
    return nox::test::makeList(NoxListCreate_NoxReal, NoxListAppendValue_NoxReal, elements);
}

std::vector<NoxReal> elementsOf(NoxList_NoxReal list) {
    const NoxReal *data = NoxListGetData_NoxReal(list);
    return data ? std::vector<NoxReal>(data, data + NoxListGetCount_NoxReal(list)) : std::vector<NoxReal>();
}

TEST(NoxList, GetValueMapsPositions) {
    Held<NoxList_NoxReal> list(makeReals({4, 5, 6}));
    struct Case {
        unsigned long position;
        NoxReal expected;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {2, 5}, {3, 6}, {4, 6}, {9, 6}, {~0UL, 6}};
    for (const Case &c : cases)
        EXPECT_EQ(NoxListGetValue_NoxReal(list, c.position), c.expected) << c.position;
}

TEST(NoxList, NullAndEmptyListsGiveTheElementDefault) {
    Held<NoxList_NoxReal> reals(NoxListCreate_NoxReal());
    Held<NoxList_NoxInteger> integers(NoxListCreate_NoxInteger());
    Held<NoxList_NoxBoolean> booleans(NoxListCreate_NoxBoolean());
    for (unsigned long position : {0UL, 1UL, 5UL}) {
        EXPECT_EQ(NoxListGetValue_NoxReal(reals, position), 0);
        EXPECT_EQ(NoxListGetValue_NoxReal(nullptr, position), 0);
        EXPECT_EQ(NoxListGetValue_NoxInteger(integers, position), 0);
        EXPECT_EQ(NoxListGetValue_NoxBoolean(booleans, position), 0u);
    }
    EXPECT_EQ(NoxListGetCount_NoxReal(reals), 0u);
    EXPECT_EQ(NoxListGetCount_NoxReal(nullptr), 0u);
    EXPECT_EQ(NoxListGetData_NoxReal(reals), nullptr);
    EXPECT_EQ(NoxListGetData_NoxReal(nullptr), nullptr);
    NoxListAppendValue_NoxReal(nullptr, 1);  // left alone
}

TEST(NoxList, AppendKeepsElementsContiguousAndInOrder) {
    Held<NoxList_NoxInteger> list(NoxListCreate_NoxInteger());
    for (NoxInteger i = 0; i < 1000; ++i) NoxListAppendValue_NoxInteger(list, i * 3);
    ASSERT_EQ(NoxListGetCount_NoxInteger(list), 1000u);
    const NoxInteger *data = NoxListGetData_NoxInteger(list);
    for (NoxInteger i = 0; i < 1000; ++i) ASSERT_EQ(data[i], i * 3);
    EXPECT_EQ(NoxListGetValue_NoxInteger(list, 1000), 2997);
}

TEST(NoxList, CreateWithCount) {
    Held<NoxList_NoxReal> three(NoxListCreateWithCount_NoxReal(3, 2.5));
    EXPECT_EQ(elementsOf(three), (std::vector<NoxReal>{2.5, 2.5, 2.5}));
    Held<NoxList_NoxReal> none(NoxListCreateWithCount_NoxReal(0, 2.5));
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(NoxListGetCount_NoxReal(none), 0u);
}

TEST(NoxList, CopyIsIndependentAndFreshlyRegistered) {
    EXPECT_EQ(NoxListCopy_NoxReal(nullptr), nullptr);
    Held<NoxList_NoxReal> original(makeReals({1, 2}));
    Held<NoxList_NoxReal> copy(NoxListCopy_NoxReal(original));
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(NoxHeap_getReferenceCount(copy), 1);  // the holder's reference only
    NoxListAppendValue_NoxReal(copy, 3);
    EXPECT_EQ(elementsOf(original), (std::vector<NoxReal>{1, 2}));
    EXPECT_EQ(elementsOf(copy), (std::vector<NoxReal>{1, 2, 3}));
}

TEST(NoxList, RegisteredAtCountZeroAndFreedByRetainAndRelease) {
    NoxList_NoxReal list = makeReals({1});
    EXPECT_TRUE(NoxHeap_isLive(list, NoxListDestroy_NoxReal));
    EXPECT_EQ(NoxHeap_getReferenceCount(list), 0);
    EXPECT_EQ(NoxRetain(list), 1);
    EXPECT_EQ(NoxRelease(list), 0);
    EXPECT_FALSE(NoxHeap_isLive(list, nullptr));
}

TEST(NoxList, CountedElementsAreHeldByTheList) {
    freedBoxes = 0;
    TestBox box = makeBox(7);
    NoxRetain(box);  // the test's own reference

    NoxList_TestBox list = NoxListCreateWithCount_TestBox(2, box);
    NoxListAppendValue_TestBox(list, box);
    EXPECT_EQ(NoxHeap_getReferenceCount(box), 4);
    NoxList_TestBox copy = NoxListCopy_TestBox(list);
    EXPECT_EQ(NoxHeap_getReferenceCount(box), 7);
    EXPECT_EQ(NoxListGetValue_TestBox(copy, 3), box);  // no new reference for a read
    EXPECT_EQ(NoxHeap_getReferenceCount(box), 7);
    EXPECT_EQ(NoxListGetValue_TestBox(nullptr, 1), nullptr);

    NoxRetain(list);
    NoxRelease(list);
    NoxRetain(copy);
    NoxRelease(copy);
    EXPECT_EQ(NoxHeap_getReferenceCount(box), 1);
    EXPECT_EQ(freedBoxes, 0);

    // A box held only by a list goes with the list.
    NoxList_TestBox holder = NoxListCreate_TestBox();
    NoxListAppendValue_TestBox(holder, makeBox(8));
    NoxRetain(holder);
    NoxRelease(holder);
    EXPECT_EQ(freedBoxes, 1);

    NoxRelease(box);
    EXPECT_EQ(freedBoxes, 2);
}

}  // namespace
