// The list template on elements that are not plain numbers: the references a list holds on heap
// elements and on structures holding heap values, sort stability, summaries of arbitrary element
// summaries, the interprocess form and an unordered plain instance.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/Values.h"
#include "tests/type/NoxListTestElements.hh"
#include "type/NoxTypeConvention.hh"

using test_support::freedBoxes;
using test_support::Held;
using test_support::makeBox;
using test_support::take;

namespace {

using Boxes = std::vector<TestBox>;

// The new list comes with count zero, so the caller has to hold it or retain and release it.
// Appending takes a reference on each box that is not null; the vector passed in holds none.
NoxList_TestBox makeBoxList(const Boxes &boxes) {
    NoxList_TestBox list = NoxListCreate_TestBox();
    for (TestBox box : boxes) NoxListAppendValue_TestBox(list, box);
    return list;
}

// An empty list gives null data just as a null list does, so both come out as an empty vector. The
// vector holds bare pointers without references, so it must not outlive the boxes.
Boxes boxesOf(NoxList_TestBox list) {
    const TestBox *data = NoxListGetData_TestBox(list);
    return data ? Boxes(data, data + NoxListGetCount_TestBox(list)) : Boxes();
}

// A null element shows as "-", so its position stays visible: boxes a, null, b give "a-b".
std::string labelsOf(NoxList_TestBox list) {
    std::string labels;
    for (TestBox box : boxesOf(list)) labels += box ? box->label : "-";
    return labels;
}

/// Boxes the test holds one reference on each of, freed at the end.
class HeldBoxes {
public:
    // Labels follow the index, read before the box is added: values {2, 1, 2} give a = 2, b = 1, c
    // = 2. Equal values can thus still be told apart by label.
    explicit HeldBoxes(const std::vector<int> &values) {
        for (int value : values) {
            boxes_.push_back(makeBox(value, std::string(1, char('a' + boxes_.size()))));
            // This sets the baseline of one. A count above it comes from a list, and a box cannot
            // be freed in the middle of a test while its count is being read.
            NoxRetain(boxes_.back());
        }
    }
    // Frees the boxes only if the lists have given back what they took, so a reference left over
    // shows as too low a count in `freedBoxes`.
    ~HeldBoxes() {
        for (TestBox box : boxes_) NoxRelease(box);
    }
    TestBox operator[](size_t i) const { return boxes_[i]; }
    const Boxes &all() const { return boxes_; }

private:
    Boxes boxes_;
};

class NoxListCounted : public ::testing::Test {
protected:
    // The counter is shared by the tests. Those that run several cases also set it back before
    // each case.
    void SetUp() override { freedBoxes = 0; }
};

// ---- Reference balance

TEST_F(NoxListCounted, EachListHoldsOneReferencePerElementItContains) {
    struct Case {
        const char *name;
        // Changes the list of boxes a, b, c, a and may make a new list (given with count zero).
        std::function<NoxList_TestBox(NoxList_TestBox, const HeldBoxes &)> operation;
    };
    // Wraps an operation that changes the list in place so that it reports no new list. The null
    // result then counts as an empty list in the check below.
    auto change = [](std::function<void(NoxList_TestBox, const HeldBoxes &)> f) {
        return [f](NoxList_TestBox list, const HeldBoxes &boxes) -> NoxList_TestBox {
            f(list, boxes);
            return nullptr;
        };
    };
    using L = NoxList_TestBox;
    using B = const HeldBoxes &;
    // Positions count from 1, and b[3] is box d, which the starting list lacks. "Set expanding"
    // fills positions 5 and 6 with null and puts d at 7, so d goes from one reference to two.
    // Creating with too large a count must leave no reference on d at all.
    const Case cases[] = {
        {"append", change([](L l, B b) { NoxListAppendValue_TestBox(l, b[3]); })},
        {"prepend", change([](L l, B b) { NoxListPrependValue_TestBox(l, b[3]); })},
        {"insert", change([](L l, B b) { NoxListInsertValue_TestBox(l, b[3], 2); })},
        {"insert beyond the end", change([](L l, B b) { NoxListInsertValue_TestBox(l, b[3], 99); })},
        {"set over another", change([](L l, B b) { NoxListSetValue_TestBox(l, b[3], 2, false); })},
        {"set over itself", change([](L l, B b) { NoxListSetValue_TestBox(l, b[1], 2, false); })},
        {"set beyond the end", change([](L l, B b) { NoxListSetValue_TestBox(l, b[1], 99, false); })},
        {"set expanding", change([](L l, B b) { NoxListSetValue_TestBox(l, b[3], 7, true); })},
        {"set null over", change([](L l, B) { NoxListSetValue_TestBox(l, nullptr, 1, false); })},
        {"exchange", change([](L l, B) { NoxListExchangeValues_TestBox(l, 1, 3); })},
        {"remove first", change([](L l, B) { NoxListRemoveFirstValue_TestBox(l); })},
        {"remove last", change([](L l, B) { NoxListRemoveLastValue_TestBox(l); })},
        {"remove at 2", change([](L l, B) { NoxListRemoveValue_TestBox(l, 2); })},
        {"remove at 0", change([](L l, B) { NoxListRemoveValue_TestBox(l, 0); })},
        {"remove beyond the end", change([](L l, B) { NoxListRemoveValue_TestBox(l, 5); })},
        {"remove all", change([](L l, B) { NoxListRemoveAll_TestBox(l); })},
        {"sort", change([](L l, B) { NoxListSort_TestBox(l); })},
        {"shuffle", change([](L l, B) { NoxListShuffle_TestBox(l, 1); })},
        {"reverse", change([](L l, B) { NoxListReverse_TestBox(l); })},
        {"copy", [](L l, B) { return NoxListCopy_TestBox(l); }},
        {"subset", [](L l, B) { return NoxListSubset_TestBox(l, 2, 3); }},
        {"empty subset", [](L l, B) { return NoxListSubset_TestBox(l, 2, 0); }},
        {"remove duplicates", [](L l, B) { return NoxListRemoveDuplicates_TestBox(l); }},
        {"create with count", [](L, B b) { return NoxListCreateWithCount_TestBox(3, b[3]); }},
        {"create with too large a count", [](L, B b) { return NoxListCreateWithCount_TestBox(~0UL, b[3]); }},
    };
    for (const Case &c : cases) {
        freedBoxes = 0;
        {
            // The nested scopes fix the order of release: first the lists go, then the counts are
            // checked against the baseline, and only then does the holder let the boxes go.
            HeldBoxes boxes({1, 2, 3, 4});
            {
                Held<NoxList_TestBox> list(makeBoxList({boxes[0], boxes[1], boxes[2], boxes[0]}));
                NoxList_TestBox made = c.operation(list, boxes);
                // A new list comes with count zero, so this holder's reference is what frees it at
                // the end of the scope. It also takes the null that in-place operations give.
                Held<NoxList_TestBox> held(made);
                Boxes inList = boxesOf(list), inMade = boxesOf(made);
                for (TestBox box : boxes.all()) {
                    // A box counts once per occurrence, not once per list. After "copy", box a
                    // stands twice in both lists, so its count must be 1 + 2 + 2 = 5.
                    long contained = std::count(inList.begin(), inList.end(), box) +
                                     std::count(inMade.begin(), inMade.end(), box);
                    EXPECT_EQ(NoxHeap_getReferenceCount(box), 1 + contained)
                        << c.name << ", box " << box->label;
                }
            }
            for (TestBox box : boxes.all())
                EXPECT_EQ(NoxHeap_getReferenceCount(box), 1)
                    << c.name << ": the lists gave back box " << box->label;
            EXPECT_EQ(freedBoxes, 0) << c.name;
        }
        EXPECT_EQ(freedBoxes, 4) << c.name;
    }
}

// Here no holder keeps the boxes alive, so dropping the last reference frees the box at once. This
// shows errors in the order of retain and release that the balance test above cannot, since its
// boxes never fall to zero.
TEST_F(NoxListCounted, AnElementHeldOnlyByTheListIsFreedWhenItLeaves) {
    struct Case {
        const char *name;
        std::function<void(NoxList_TestBox)> operation;
        int freed;  // of the two boxes a, b that only the list holds
    };
    // The list is a, b at positions 1 and 2. Removing at 3 is beyond the end and frees nothing.
    // Setting the same box over itself must retain before it releases: box a has a single
    // reference, and releasing first would free it while it is being stored.
    const Case cases[] = {
        {"remove first", NoxListRemoveFirstValue_TestBox, 1},
        {"remove last", NoxListRemoveLastValue_TestBox, 1},
        {"remove at 2", [](NoxList_TestBox l) { NoxListRemoveValue_TestBox(l, 2); }, 1},
        {"remove at 3", [](NoxList_TestBox l) { NoxListRemoveValue_TestBox(l, 3); }, 0},
        {"remove all", NoxListRemoveAll_TestBox, 2},
        {"set over", [](NoxList_TestBox l) { NoxListSetValue_TestBox(l, nullptr, 1, false); }, 1},
        {"set the same over",
         [](NoxList_TestBox l) { NoxListSetValue_TestBox(l, NoxListGetValue_TestBox(l, 1), 1, false); }, 0},
        {"destroy", [](NoxList_TestBox l) { NoxRelease(l); }, 2},
    };
    for (const Case &c : cases) {
        freedBoxes = 0;
        NoxList_TestBox list = makeBoxList({makeBox(1, "a"), makeBox(2, "b")});
        // The reference is taken by hand and not through `Held`, because the "destroy" case gives
        // it back itself.
        NoxRetain(list);
        c.operation(list);
        EXPECT_EQ(freedBoxes, c.freed) << c.name;
        if (c.freed < 2) NoxRelease(list);
        EXPECT_EQ(freedBoxes, 2) << c.name << ": the rest go with the list";
    }
}

// Values read from a list are borrowed. A caller that wants to keep one beyond the list's next
// change has to retain it.
TEST_F(NoxListCounted, ReadingAndForeachAddNoReference) {
    HeldBoxes boxes({1, 2});
    Held<NoxList_TestBox> list(makeBoxList({boxes[0], boxes[1]}));
    EXPECT_EQ(NoxListGetValue_TestBox(list, 2), boxes[1]);
    int visited = 0;
    NoxListForeach_TestBox(list, [&](TestBox box) {
        // One reference belongs to the holder and one to the list. A third would mean that the
        // visit itself retains the element.
        EXPECT_EQ(NoxHeap_getReferenceCount(box), 2);
        // The comma counts the visit and then returns true, which asks for the next element.
        return ++visited, true;
    });
    EXPECT_EQ(visited, 2);
    EXPECT_EQ(NoxHeap_getReferenceCount(boxes[0]), 2);
    Held<NoxList_TestBox> empty(NoxListCreate_TestBox());
    EXPECT_EQ(NoxListGetValue_TestBox(empty, 1), nullptr);  // the element default, made from null JSON
    EXPECT_EQ(NoxListGetValue_TestBox(nullptr, 0), nullptr);
}

// ---- Order

TEST_F(NoxListCounted, SortIsStable) {
    // The values by label are a = 2, b = 1, c = 2, d = 1, e = 0, so b must stay before d and a
    // before c.
    HeldBoxes boxes({2, 1, 2, 1, 0});
    Held<NoxList_TestBox> list(makeBoxList({boxes[0], boxes[1], boxes[2], nullptr, boxes[3], boxes[4]}));
    NoxListSort_TestBox(list);
    EXPECT_EQ(labelsOf(list), "-ebdac");  // null first, then by value, equal values in their first order

    // A fixed seed gives the same boxes in each run. With ten values for 2000 boxes, equal ones
    // are plentiful, and the length goes well beyond the short case above.
    std::mt19937 random(3);
    Boxes many;
    for (int i = 0; i < 2000; ++i) many.push_back(makeBox(int(random() % 10), std::to_string(i)));
    Held<NoxList_TestBox> big(makeBoxList(many));
    NoxListSort_TestBox(big);
    Boxes sorted = boxesOf(big);
    ASSERT_EQ(sorted.size(), many.size());
    for (size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1]->value, sorted[i]->value);
        if (sorted[i - 1]->value == sorted[i]->value) {
            // Labels hold the original index and are compared as numbers, because as text "10"
            // would come before "9".
            ASSERT_LT(std::stoi(sorted[i - 1]->label), std::stoi(sorted[i]->label));
        }
    }
}

TEST_F(NoxListCounted, RemoveDuplicatesKeepsTheFirstOfEqualElements) {
    // The values by label are a = 1, b = 2, c = 1, d = 3, e = 2. So c and e repeat earlier boxes,
    // and the second null repeats the first.
    HeldBoxes boxes({1, 2, 1, 3, 2});
    Held<NoxList_TestBox> list(
        makeBoxList({boxes[0], boxes[1], boxes[2], boxes[3], nullptr, boxes[4], nullptr}));
    Held<NoxList_TestBox> distinct(NoxListRemoveDuplicates_TestBox(list));
    EXPECT_EQ(labelsOf(distinct), "abd-");
    // Box a is held by the holder, the original list and the new list. Box c, dropped as a
    // duplicate, must have just the first two.
    EXPECT_EQ(NoxHeap_getReferenceCount(boxes[0]), 3);
    EXPECT_EQ(NoxHeap_getReferenceCount(boxes[2]), 2);
}

TEST_F(NoxListCounted, CompareByTheElementOrder) {
    // Boxes a and b share the value 1 but differ in label and address, so lists of them are equal
    // only if elements are compared by value.
    HeldBoxes boxes({1, 1, 2});
    Held<NoxList_TestBox> a(makeBoxList({boxes[0], boxes[2]}));
    Held<NoxList_TestBox> b(makeBoxList({boxes[1], boxes[2]}));  // equal values, other boxes
    Held<NoxList_TestBox> c(makeBoxList({boxes[2], boxes[0]}));
    Held<NoxList_TestBox> withNull(makeBoxList({nullptr, boxes[2]}));
    EXPECT_TRUE(NoxList_TestBox_areEqual(a, b));
    EXPECT_FALSE(NoxList_TestBox_areEqual(a, c));
    EXPECT_TRUE(NoxList_TestBox_isLessThan(a, c));
    EXPECT_FALSE(NoxList_TestBox_isLessThan(c, a));
    EXPECT_FALSE(NoxList_TestBox_isLessThan(a, b));
    // Both lists have two elements, so the first pair decides: null comes before a box of value 1.
    EXPECT_TRUE(NoxList_TestBox_isLessThan(withNull, a));
}

// ---- JSON

TEST_F(NoxListCounted, ReadingFromJsonHoldsEachNewElementOnce) {
    // The list is left at count zero on purpose. The retain and release near the end of the test
    // are what destroy it.
    NoxList_TestBox list = NoxList_TestBox_makeFromString("[1, \"x\", 3, 1]");
    ASSERT_EQ(NoxListGetCount_TestBox(list), 4u);
    EXPECT_EQ(NoxListGetValue_TestBox(list, 2), nullptr);  // unsuitable: the element default
    for (unsigned long position : {1UL, 3UL, 4UL})
        EXPECT_EQ(NoxHeap_getReferenceCount(NoxListGetValue_TestBox(list, position)), 1) << position;
    EXPECT_EQ(take(NoxList_TestBox_getString(list)), "[1,null,3,1]");
    NoxRetain(list);
    NoxRelease(list);
    // Four elements but three boxes: the unsuitable "x" became null and has nothing to free.
    EXPECT_EQ(freedBoxes, 3);
}

TEST_F(NoxListCounted, StructureElements) {
    // Tags hold a box each; the list retains and releases them through the tag's own retain and release,
    // and the zero tags that expansion adds hold nothing.
    NoxList_TestTag list = NoxList_TestTag_makeFromString("[5, \"x\", 6]");
    NoxRetain(list);
    ASSERT_EQ(NoxListGetCount_TestTag(list), 3u);
    // This is a plain copy of the structure and takes no reference, so the box count stays at the
    // list's one.
    TestTag five = NoxListGetValue_TestTag(list, 1);
    EXPECT_EQ(five.id, 5);
    EXPECT_EQ(NoxHeap_getReferenceCount(five.box), 1);
    EXPECT_EQ(NoxListGetValue_TestTag(list, 2).box, nullptr);

    NoxListAppendValue_TestTag(list, five);
    EXPECT_EQ(NoxHeap_getReferenceCount(five.box), 2);
    // The list has four elements here, so setting position 8 adds zero tags at 5, 6 and 7 before
    // the third reference to the box is stored.
    NoxListSetValue_TestTag(list, five, 8, true);
    EXPECT_EQ(NoxHeap_getReferenceCount(five.box), 3);
    ASSERT_EQ(NoxListGetCount_TestTag(list), 8u);
    EXPECT_EQ(NoxListGetValue_TestTag(list, 6).box, nullptr);
    EXPECT_EQ(NoxListGetValue_TestTag(list, 6).id, 0);
    EXPECT_EQ(take(NoxList_TestTag_getString(list)), "[5,0,6,5,0,0,0,5]");
    // Eight short summaries stay below both limits of the summary, so no ellipsis follows.
    EXPECT_EQ(
        take(NoxList_TestTag_getSummary(list)),
        "List containing 8 items: <ul><li>tag 5</li><li>tag 0</li><li>tag 6</li><li>tag 5</li><li>tag 0</li>"
        "<li>tag 0</li><li>tag 0</li><li>tag 5</li></ul>");
    // Three references to the first box and one to the second go here, which frees two boxes. The
    // copy in `five` then points to a freed box and must not be followed.
    NoxListRemoveAll_TestTag(list);
    EXPECT_EQ(freedBoxes, 2);
    NoxRelease(list);

    TestTag zero = NoxListGetValue_TestTag(nullptr, 1);
    EXPECT_EQ(zero.box, nullptr);
    EXPECT_EQ(zero.id, 0);
}

TEST_F(NoxListCounted, InterprocessJsonIsAnArrayOfTheElementsInterprocessJson) {
    // A null list still gives an array in this form, unlike the plain string form, which writes
    // "null" for it.
    EXPECT_EQ(take(NoxList_TestTag_getInterprocessString(nullptr)), "[]");
    nox::JsonRef none(NoxList_TestTag_getInterprocessJson(nullptr));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(json_object_get_type(none.get()), json_type_array);
    Held<NoxList_TestTag> empty(NoxListCreate_TestTag());
    EXPECT_EQ(take(NoxList_TestTag_getInterprocessString(empty)), "[]");
    Held<NoxList_TestTag> tags(NoxList_TestTag_makeFromString("[1, 2]"));
    // The same tags read differently in the two forms, an object here and a bare number below, so
    // a list that used the wrong element function would show.
    EXPECT_EQ(take(NoxList_TestTag_getInterprocessString(tags)), "[{\"tag\":1},{\"tag\":2}]");
    EXPECT_EQ(take(NoxList_TestTag_getString(tags)), "[1,2]");
}

// ---- Summary

TEST_F(NoxListCounted, SummaryStopsOnceTheElementSummariesReach401Bytes) {
    struct Case {
        std::vector<size_t> lengths;  // of the element summaries
        size_t shown;
    };
    // The total is tested after an element is added, so the one that crosses the limit is shown
    // whole. With {400, 1}, 400 is not enough to stop, and the second brings 401. With {200, 201,
    // 5}, the total is 401 after two, and the third gives way to the ellipsis.
    const Case cases[] = {
        {{2000}, 1},
        {{2000, 1, 1}, 1},
        {{400, 1}, 2},
        {{401, 1}, 1},
        {{200, 200, 1, 5}, 3},
        {{200, 201, 5}, 2},
        {{100, 100, 100, 100, 1}, 5},
        {{100, 100, 100, 100, 0, 1, 1}, 6},  // an empty summary adds nothing to the total
        {std::vector<size_t>(25, 16), 20},   // 320 bytes: the count limit comes first
        {std::vector<size_t>(30, 25), 17},   // 425 bytes after 17
    };
    for (const Case &c : cases) {
        Boxes boxes;
        std::string items;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            std::string label(c.lengths[i], char('a' + i % 26));
            // A null box stands for a summary of length zero. It takes up a place in the list as a
            // non-breaking space.
            boxes.push_back(c.lengths[i] ? makeBox(int(i), label) : nullptr);
            if (i < c.shown) items += c.lengths[i] ? "<li>" + label + "</li>" : "<li>&nbsp;</li>";
        }
        Held<NoxList_TestBox> list(makeBoxList(boxes));
        // The ellipsis depends on elements being left out, not on the limit being reached: {2000}
        // reaches it with its single element and gets none.
        std::string expected = "List containing " + std::to_string(boxes.size()) +
                               (boxes.size() == 1 ? " item" : " items") + ": <ul>" + items +
                               (c.shown < boxes.size() ? "<li>…</li>" : "") + "</ul>";
        EXPECT_EQ(take(NoxList_TestBox_getSummary(list)), expected) << c.lengths.size() << " elements";
    }
}

TEST_F(NoxListCounted, BlankElementSummariesShowAsANonBreakingSpace) {
    HeldBoxes boxes({0, 0});
    // The labels are replaced after creation, as the holder gives each box a letter. A label of
    // spaces counts as blank, while " a " is shown with its spaces untouched.
    boxes[0]->label = "   ";
    boxes[1]->label = " a ";
    Held<NoxList_TestBox> list(makeBoxList({boxes[0], nullptr, boxes[1]}));
    EXPECT_EQ(take(NoxList_TestBox_getSummary(list)),
              "List containing 3 items: <ul><li>&nbsp;</li><li>&nbsp;</li><li> a </li></ul>");
    // 0 and 2 have names to show. 3, 4 and 99 come out blank, yet each still keeps its own item.
    Held<NoxList_TestShade> shades(NoxList_TestShade_makeFromString("[0, 3, 4, 2, 99]"));
    EXPECT_EQ(take(NoxList_TestShade_getSummary(shades)),
              "List containing 5 items: "
              "<ul><li>Red</li><li>&nbsp;</li><li>&nbsp;</li><li>Blue</li><li>&nbsp;</li></ul>");
    EXPECT_EQ(take(NoxList_TestBox_getSummary(nullptr)), "Empty list");
}

// ---- A plain instance without an order

TEST_F(NoxListCounted, UnorderedPlainInstance) {
    // The steps build on each other: [2,0,1] reversed is [1,0,2], inserting 4 before position 2
    // gives [1,4,0,2], and setting position 6 adds a zero at 5 before the 3.
    Held<NoxList_TestShade> shades(NoxList_TestShade_makeFromString("[2, \"x\", 1]"));
    EXPECT_EQ(take(NoxList_TestShade_getString(shades)), "[2,0,1]");
    NoxListReverse_TestShade(shades);
    NoxListInsertValue_TestShade(shades, 4, 2);
    NoxListSetValue_TestShade(shades, 3, 6, true);
    EXPECT_EQ(take(NoxList_TestShade_getString(shades)), "[1,4,0,2,0,3]");
    Held<NoxList_TestShade> subset(NoxListSubset_TestShade(shades, 2, 2));
    EXPECT_EQ(take(NoxList_TestShade_getString(subset)), "[4,0]");
    EXPECT_NE(
        std::string(NoxList_TestShade__moduleDetails).find("\"dependencies\":[\"NoxInteger\",\"TestShade\"]"),
        std::string::npos);
}

}  // namespace
