// The list template on plain elements: positions, changes, order, JSON, summaries and metadata, through
// the instances of reals, integers and booleans.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Values.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxBoolean.h"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxReal.h"

using test_support::Held;
using test_support::take;

namespace {

using Reals = std::vector<NoxReal>;
// Inside this namespace the constant hides the C library function of the same name.
const NoxReal nan = NAN;
const NoxReal inf = INFINITY;

// The list comes back with count zero, so the caller has to hold it to have it freed.
NoxList_NoxReal makeReals(const Reals &elements) {
    NoxList_NoxReal list = NoxListCreate_NoxReal();
    for (NoxReal element : elements) NoxListAppendValue_NoxReal(list, element);
    return list;
}

/// The elements of a list, or nothing for a null list.
std::optional<Reals> elementsOf(NoxList_NoxReal list) {
    // Null and empty have to stay apart, because several functions give null where others give an
    // empty list. The data pointer cannot tell them apart, as it is null for both.
    if (!list) return std::nullopt;
    const NoxReal *data = NoxListGetData_NoxReal(list);
    return data ? Reals(data, data + NoxListGetCount_NoxReal(list)) : Reals();
}

/// Equal element for element, NaN matching NaN.
bool sameReals(const Reals &a, const Reals &b) {
    // The form with both ends also returns false when the lengths differ. Zero and minus zero
    // count as the same here.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](NoxReal x, NoxReal y) { return (std::isnan(x) && std::isnan(y)) || x == y; });
}

// Used in failure messages. The text starts as "[", so a length above 1 means that an element is
// already there and a comma is due: {1, 2.5} gives "[1,2.5]".
std::string show(const std::optional<Reals> &elements) {
    if (!elements) return "null";
    std::string text = "[";
    for (NoxReal element : *elements)
        text += (text.size() > 1 ? "," : "") + take(NoxReal_getSummary(element));
    return text + "]";
}

/// Makes `elements` into a list, changes it with `change`, and gives the elements afterwards.
Reals changed(const Reals &elements, const std::function<void(NoxList_NoxReal)> &change) {
    // The list is built anew on each call and released on return, so cases cannot affect each
    // other. The elements are copied out before that release.
    Held<NoxList_NoxReal> list(makeReals(elements));
    change(list);
    // `elementsOf` gives nothing for a null list alone, so this relies on `makeReals` having made
    // one.
    return *elementsOf(list);
}

/// Gives the elements of the new list `make` makes from a list of `elements`, and drops both.
std::optional<Reals> made(const Reals &elements,
                          const std::function<NoxList_NoxReal(NoxList_NoxReal)> &make) {
    Held<NoxList_NoxReal> list(makeReals(elements));
    NoxList_NoxReal result = make(list);
    // An operation that promises a new list must not hand back its argument, or the two holders
    // would hold the same list.
    EXPECT_NE(result, list.get());
    if (result) {
        // This has to come before the holder below, which adds a reference of its own.
        EXPECT_EQ(NoxHeap_getReferenceCount(result), 0) << "a new list comes with count zero";
    }
    Held<NoxList_NoxReal> held(result);
    // The elements are copied into the result before the holders go out of scope and free both
    // lists.
    return elementsOf(result);
}

// ---- Creation

TEST(NoxList, CreateWithCount) {
    struct Case {
        unsigned long count;
        Reals expected;
    };
    const Case cases[] = {
        {0, {}}, {1, {2.5}}, {3, {2.5, 2.5, 2.5}}, {~0UL, {}} /* more than memory: empty */};
    for (const Case &c : cases) {
        Held<NoxList_NoxReal> list(NoxListCreateWithCount_NoxReal(c.count, 2.5));
        // Even when the count asks for more memory than there is, the caller gets an empty list
        // and not null.
        ASSERT_NE(list.get(), nullptr);
        EXPECT_EQ(elementsOf(list), c.expected) << c.count;
    }
}

TEST(NoxList, CopyIsIndependentAndFreshlyRegistered) {
    EXPECT_EQ(NoxListCopy_NoxReal(nullptr), nullptr);
    Held<NoxList_NoxReal> original(makeReals({1, 2}));
    Held<NoxList_NoxReal> copy(NoxListCopy_NoxReal(original));
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(NoxHeap_getReferenceCount(copy), 1);  // the holder's reference only
    // Changing the copy must leave the original at two elements, which fails if the two share
    // storage.
    NoxListAppendValue_NoxReal(copy, 3);
    EXPECT_EQ(elementsOf(original), (Reals{1, 2}));
    EXPECT_EQ(elementsOf(copy), (Reals{1, 2, 3}));
    // Copying an empty list gives an empty list, whereas a subset or the removal of duplicates
    // gives null for one.
    EXPECT_EQ(made({}, NoxListCopy_NoxReal), Reals{});
}

TEST(NoxList, RegisteredAtCountZeroAndFreedByRetainAndRelease) {
    NoxList_NoxReal list = makeReals({1});
    // A list is known to the heap from its creation on, with its destroy function, before anyone
    // holds it.
    EXPECT_TRUE(NoxHeap_isLive(list, NoxListDestroy_NoxReal));
    EXPECT_EQ(NoxHeap_getReferenceCount(list), 0);
    NoxList_NoxReal_retain(list);
    EXPECT_EQ(NoxHeap_getReferenceCount(list), 1);
    // Two retains need two releases: the first takes the count from 2 to 1 and the list lives on,
    // the second frees it.
    NoxList_NoxReal_retain(list);
    NoxList_NoxReal_release(list);
    EXPECT_TRUE(NoxHeap_isLive(list, NoxListDestroy_NoxReal));
    NoxList_NoxReal_release(list);
    // The list is gone here, so the pointer is passed just as an address to look up.
    EXPECT_FALSE(NoxHeap_isLive(list, nullptr));
    NoxList_NoxReal_retain(nullptr);  // ignored
    NoxList_NoxReal_release(nullptr);
}

TEST(NoxList, SubsetCountsPositionsBeforeTheFirstAgainstTheCount) {
    struct Case {
        long start, count;
        std::optional<Reals> expected;
    };
    // The range is start to start + count - 1, and positions below 1 use up part of the count.
    // From -1 with count 3 it covers -1, 0 and 1, which leaves the first element; with count 2 it
    // ends at 0 and the result is null.
    const Case cases[] = {
        {0, 2, Reals{1}},
        {1, 2, Reals{1, 2}},
        {3, 10, Reals{3, 4}},
        {3, 0, std::nullopt},
        {1, 4, Reals{1, 2, 3, 4}},
        {4, 1, Reals{4}},
        {5, 1, std::nullopt},
        {2, -1, std::nullopt},
        {-1, 3, Reals{1}},
        {-1, 2, std::nullopt},
        {-5, 10, Reals{1, 2, 3, 4}},
        {1, LONG_MAX, Reals{1, 2, 3, 4}},
        {LONG_MAX, LONG_MAX, std::nullopt},
        {LONG_MIN, LONG_MAX, std::nullopt},
        {LONG_MIN, LONG_MIN, std::nullopt},
        {2, LONG_MAX, Reals{2, 3, 4}},
    };
    for (const Case &c : cases) {
        // For these four elements, start 2 with LONG_MAX would end one beyond the largest long, so
        // adding the two plainly would overflow. Such a range has to end at the last element
        // instead.
        auto result = made({1, 2, 3, 4}, [&](NoxList_NoxReal list) {
            return NoxListSubset_NoxReal(list, c.start, c.count);
        });
        EXPECT_EQ(result, c.expected)
            << "from " << c.start << " count " << c.count << " gave " << show(result);
    }
    EXPECT_EQ(NoxListSubset_NoxReal(nullptr, 1, 1), nullptr);
    // An empty list has nothing to select, so the result is null like that for a null list.
    EXPECT_EQ(made({}, [](NoxList_NoxReal list) { return NoxListSubset_NoxReal(list, 1, 1); }), std::nullopt);
}

// ---- Reading

TEST(NoxList, GetValueMapsPositions) {
    Held<NoxList_NoxReal> list(makeReals({4, 5, 6}));
    struct Case {
        unsigned long position;
        NoxReal expected;
    };
    // Reading never fails on a list with elements: 0 maps to the first, and a position beyond the
    // count of 3 maps to the last.
    const Case cases[] = {{0, 4}, {1, 4}, {2, 5}, {3, 6}, {4, 6}, {9, 6}, {~0UL, 6}};
    for (const Case &c : cases)
        EXPECT_EQ(NoxListGetValue_NoxReal(list, c.position), c.expected) << c.position;
}

// The default comes from the element type, so three types are tried. A caller cannot tell a
// default from a stored zero without asking for the count.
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
    // The data pointer of an empty list is null, so code that walks the array has to go by the
    // count.
    EXPECT_EQ(NoxListGetData_NoxReal(reals), nullptr);
    EXPECT_EQ(NoxListGetData_NoxReal(nullptr), nullptr);
}

TEST(NoxList, AppendKeepsElementsContiguousAndInOrder) {
    Held<NoxList_NoxInteger> list(NoxListCreate_NoxInteger());
    for (NoxInteger i = 0; i < 1000; ++i) NoxListAppendValue_NoxInteger(list, i * 3);
    ASSERT_EQ(NoxListGetCount_NoxInteger(list), 1000u);
    // The pointer is fetched after the last append, so no later change to the list can leave it
    // out of date.
    const NoxInteger *data = NoxListGetData_NoxInteger(list);
    for (NoxInteger i = 0; i < 1000; ++i) ASSERT_EQ(data[i], i * 3);
    // Position 1000 is index 999 of the array, and 999 * 3 = 2997.
    EXPECT_EQ(NoxListGetValue_NoxInteger(list, 1000), 2997);
}

TEST(NoxList, ForeachVisitsInOrderAndStopsAfterTheFirstFalse) {
    Held<NoxList_NoxReal> list(makeReals({1, 2, 3, 4}));
    struct Case {
        NoxReal stopAt;  // the block returns false for this element
        Reals visited;
    };
    // The element that stops the visit is itself visited: stopping at 3 gives 1, 2, 3. No element
    // is 0, so that case runs to the end, and stopping at 4 looks the same because nothing
    // follows.
    const Case cases[] = {{0, {1, 2, 3, 4}}, {1, {1}}, {3, {1, 2, 3}}, {4, {1, 2, 3, 4}}};
    for (const Case &c : cases) {
        Reals visited;
        NoxListForeach_NoxReal(list, [&](NoxReal element) {
            visited.push_back(element);
            return element != c.stopAt;
        });
        EXPECT_EQ(visited, c.visited) << c.stopAt;
    }
    int calls = 0;
    // Returns true, so that if a call were made at all, the visit would go on and the count would
    // show it.
    auto count = [&](NoxReal) { return ++calls, true; };
    Held<NoxList_NoxReal> empty(NoxListCreate_NoxReal());
    NoxListForeach_NoxReal(nullptr, count);
    NoxListForeach_NoxReal(empty, count);
    NoxListForeach_NoxReal(list, nullptr);  // no block: nothing to call
    EXPECT_EQ(calls, 0);
}

// ---- Changing

TEST(NoxList, ChangesOnANullListDoNothing) {
    // There is no result to compare for these calls. The test is that each returns without
    // following the null pointer.
    NoxListAppendValue_NoxReal(nullptr, 1);
    NoxListPrependValue_NoxReal(nullptr, 1);
    NoxListInsertValue_NoxReal(nullptr, 1, 1);
    NoxListSetValue_NoxReal(nullptr, 1, 1, true);
    NoxListExchangeValues_NoxReal(nullptr, 1, 2);
    NoxListRemoveFirstValue_NoxReal(nullptr);
    NoxListRemoveLastValue_NoxReal(nullptr);
    NoxListRemoveValue_NoxReal(nullptr, 1);
    NoxListRemoveAll_NoxReal(nullptr);
    NoxListShuffle_NoxReal(nullptr, 1);
    NoxListReverse_NoxReal(nullptr);
    NoxListSort_NoxReal(nullptr);
    EXPECT_EQ(NoxListGetCount_NoxReal(nullptr), 0u);
}

TEST(NoxList, AppendAndPrepend) {
    // Prepending to an empty list has no first element to go before, so the new one becomes the
    // whole list.
    EXPECT_EQ(changed({}, [](NoxList_NoxReal l) { NoxListPrependValue_NoxReal(l, 1); }), (Reals{1}));
    EXPECT_EQ(changed({1, 2}, [](NoxList_NoxReal l) { NoxListPrependValue_NoxReal(l, 0); }),
              (Reals{0, 1, 2}));
    EXPECT_EQ(changed({1, 2}, [](NoxList_NoxReal l) { NoxListAppendValue_NoxReal(l, 3); }), (Reals{1, 2, 3}));
}

TEST(NoxList, InsertBeforeThePositionOrAppendBeyondTheCount) {
    struct Case {
        Reals list;
        unsigned long position;
        Reals expected;
    };
    // Position 0 means the front, as 1 does. Position 3 of {1, 2, 3} goes before the 3, so it
    // takes 4 or more to append. The largest position must append too and not wrap round.
    const Case cases[] = {
        {{1, 2, 3}, 0, {9, 1, 2, 3}},
        {{1, 2, 3}, 1, {9, 1, 2, 3}},
        {{1, 2, 3}, 2, {1, 9, 2, 3}},
        {{1, 2, 3}, 3, {1, 2, 9, 3}},
        {{1, 2, 3}, 4, {1, 2, 3, 9}},
        {{1, 2, 3}, 5, {1, 2, 3, 9}},
        {{1, 2, 3}, ~0UL, {1, 2, 3, 9}},
        {{}, 0, {9}},
        {{}, 1, {9}},
        {{}, 7, {9}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(changed(c.list, [&](NoxList_NoxReal l) { NoxListInsertValue_NoxReal(l, 9, c.position); }),
                  c.expected)
            << show(c.list) << " at " << c.position;
}

TEST(NoxList, SetReplacesAMappedPositionOrExpandsWithZeros) {
    struct Case {
        Reals list;
        unsigned long position;
        bool expand;
        Reals expected;
    };
    // Without expansion a position beyond the count falls on the last element, so 5 changes the 2
    // of {1, 2}. With expansion, 5 adds zeros at 3 and 4 first. An empty list has nothing to
    // replace unless it may expand, and then 0 is taken as position 1.
    const Case cases[] = {
        {{1, 2}, 0, false, {7, 2}},   {{1, 2}, 1, false, {7, 2}},
        {{1, 2}, 2, false, {1, 7}},   {{1, 2}, 3, false, {1, 7}},
        {{1, 2}, 5, false, {1, 7}},   {{1, 2}, ~0UL, false, {1, 7}},
        {{1, 2}, 0, true, {7, 2}},    {{1, 2}, 2, true, {1, 7}},
        {{1, 2}, 3, true, {1, 2, 7}}, {{1, 2}, 5, true, {1, 2, 0, 0, 7}},
        {{1, 2}, ~0UL, true, {1, 2}},  // beyond any list that could exist: left alone
        {{}, 0, false, {}},           {{}, 4, false, {}},
        {{}, 0, true, {7}},           {{}, 1, true, {7}},
        {{}, 3, true, {0, 0, 7}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            changed(c.list, [&](NoxList_NoxReal l) { NoxListSetValue_NoxReal(l, 7, c.position, c.expand); }),
            c.expected)
            << show(c.list) << " at " << c.position << (c.expand ? " expanding" : "");
}

TEST(NoxList, ExchangeMapsBothPositions) {
    struct Case {
        Reals list;
        unsigned long first, second;
        Reals expected;
    };
    // Positions map as for reading: in a list of four, 0 is 1 and 9 is 4, so that pair swaps the
    // ends. 0 and 1 both map to the first element, and the exchange then has to leave it as it
    // was.
    const Case cases[] = {
        {{1, 2, 3, 4}, 1, 4, {4, 2, 3, 1}},
        {{1, 2, 3, 4}, 0, 9, {4, 2, 3, 1}},
        {{1, 2, 3, 4}, ~0UL, 0, {4, 2, 3, 1}},
        {{1, 2, 3, 4}, 2, 3, {1, 3, 2, 4}},
        {{1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, 0, 1, {1, 2, 3, 4}},
        {{5}, 0, 3, {5}},
        {{}, 1, 2, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            changed(c.list, [&](NoxList_NoxReal l) { NoxListExchangeValues_NoxReal(l, c.first, c.second); }),
            c.expected)
            << show(c.list) << " " << c.first << " with " << c.second;
}

// Unlike reading and setting, removal does not map positions. 0 and positions beyond the count
// leave the list alone, so a wrong position cannot cost the first or last element.
TEST(NoxList, Removal) {
    struct Case {
        const char *name;
        Reals list;
        std::function<void(NoxList_NoxReal)> remove;
        Reals expected;
    };
    // The position is captured by value, because the returned function is called long after `at`
    // has returned.
    auto at = [](unsigned long position) {
        return [position](NoxList_NoxReal l) { NoxListRemoveValue_NoxReal(l, position); };
    };
    const Case cases[] = {
        {"position 0", {1, 2, 3}, at(0), {1, 2, 3}},
        {"position 1", {1, 2, 3}, at(1), {2, 3}},
        {"position 2", {1, 2, 3}, at(2), {1, 3}},
        {"position 3", {1, 2, 3}, at(3), {1, 2}},
        {"beyond the end", {1, 2, 3}, at(4), {1, 2, 3}},
        {"far beyond the end", {1, 2, 3}, at(~0UL), {1, 2, 3}},
        {"position 1 of empty", {}, at(1), {}},
        {"first", {1, 2, 3}, NoxListRemoveFirstValue_NoxReal, {2, 3}},
        {"first of one", {1}, NoxListRemoveFirstValue_NoxReal, {}},
        {"first of empty", {}, NoxListRemoveFirstValue_NoxReal, {}},
        {"last", {1, 2, 3}, NoxListRemoveLastValue_NoxReal, {1, 2}},
        {"last of empty", {}, NoxListRemoveLastValue_NoxReal, {}},
        {"all", {1, 2, 3}, NoxListRemoveAll_NoxReal, {}},
        {"all of empty", {}, NoxListRemoveAll_NoxReal, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(changed(c.list, c.remove), c.expected) << c.name;
}

TEST(NoxList, Reverse) {
    // Even and odd lengths are both tried. With three elements the middle one stays in place.
    const std::pair<Reals, Reals> cases[] = {{{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}};
    for (const auto &[list, expected] : cases)
        EXPECT_EQ(changed(list, NoxListReverse_NoxReal), expected) << show(list);
}

TEST(NoxList, ShuffleWithoutChaosLeavesTheListAlone) {
    const Reals elements{1, 2, 3, 4, 5, 6, 7, 8};
    // NaN fails comparisons with any number, so it needs a case of its own beside zero and the
    // negatives. The runs are repeated because a shuffle can leave the order unchanged by chance:
    // with one position visited, one time in eight.
    for (NoxReal chaos : {0.0, -0.0, -1.0, -inf, nan})
        for (int run = 0; run < 20; ++run)
            EXPECT_EQ(changed(elements, [&](NoxList_NoxReal l) { NoxListShuffle_NoxReal(l, chaos); }),
                      elements)
                << chaos;
    // With fewer than two elements there is nothing to exchange, even at full chaos.
    EXPECT_EQ(changed({}, [](NoxList_NoxReal l) { NoxListShuffle_NoxReal(l, 1); }), Reals{});
    EXPECT_EQ(changed({5}, [](NoxList_NoxReal l) { NoxListShuffle_NoxReal(l, 1); }), Reals{5});
}

TEST(NoxList, ShuffleExchangesTheFirstCountTimesChaosPositionsWithLaterOnes) {
    // Visiting k of n positions, each exchanged with itself or a later element, can give n!/(n-k)!
    // different orders: all 24 of 1..4 when every position is visited.
    const Reals elements{1, 2, 3, 4};
    struct Case {
        NoxReal chaos;
        size_t orders;
    };
    // The count times chaos is rounded up: 4 * 0.1 = 0.4 visits one position, which gives 4
    // orders, and 4 * 0.3 = 1.2 visits two, which gives 4 * 3 = 12. With 0.6 it is three
    // positions, and the last then has no choice left, hence 24. Larger values stop at the count.
    const Case cases[] = {{0.1, 4}, {0.25, 4}, {0.3, 12}, {0.5, 12}, {0.6, 24}, {1, 24}, {5, 24}, {inf, 24}};
    for (const Case &c : cases) {
        std::set<Reals> seen;
        // With 24 equally likely orders, each is expected about 125 times in 3000 runs, so missing
        // one by chance is next to impossible.
        for (int run = 0; run < 3000; ++run) {
            Reals shuffled =
                changed(elements, [&](NoxList_NoxReal l) { NoxListShuffle_NoxReal(l, c.chaos); });
            // Sorting a copy shows that no element was lost or doubled, while the shuffled order
            // itself goes into the set.
            Reals sorted = shuffled;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted, elements) << "not a permutation";
            seen.insert(shuffled);
        }
        EXPECT_EQ(seen.size(), c.orders) << c.chaos;
    }
}

TEST(NoxList, FullShuffleIsUniform) {
    // A naive shuffle (each position exchanged with any) favours some orders of three by a quarter.
    std::map<Reals, int> counts;
    // Each of the six orders is expected 10000 times, with a standard deviation of about 91. The
    // tolerance of 450 is nearly five of these. The naive shuffle gives some orders 4/27 and
    // others 5/27 of the runs, about 8889 and 11111, far outside it.
    const int runs = 60000;
    for (int run = 0; run < runs; ++run)
        ++counts[changed({1, 2, 3}, [](NoxList_NoxReal l) { NoxListShuffle_NoxReal(l, 1); })];
    ASSERT_EQ(counts.size(), 6u);
    for (const auto &[order, count] : counts) EXPECT_NEAR(count, runs / 6, 450) << show(order);
}

// ---- Order

TEST(NoxList, SortAscending) {
    struct Case {
        Reals list;
        Reals expected;
    };
    // The infinities take part in the order like other reals, at its two ends.
    const Case cases[] = {
        {{}, {}},
        {{1}, {1}},
        {{3, 1, 2}, {1, 2, 3}},
        {{2, 2, 1, 1}, {1, 1, 2, 2}},
        {{-inf, inf, 0, -0.5, 1e300}, {-inf, -0.5, 0, 1e300, inf}},
        // Reals within the equality tolerance are still ordered by isLessThan.
        {{1.000001, 1}, {1, 1.000001}},
    };
    for (const Case &c : cases) EXPECT_EQ(changed(c.list, NoxListSort_NoxReal), c.expected) << show(c.list);

    // Only 101 different values for 5000 elements make for many duplicates. Both sides get the
    // same draws, so the result does not depend on how the library turns random bits into digits.
    std::mt19937 random(7);
    std::uniform_int_distribution<NoxInteger> digit(-50, 50);
    Held<NoxList_NoxInteger> integers(NoxListCreate_NoxInteger());
    std::vector<NoxInteger> expected;
    for (int i = 0; i < 5000; ++i) {
        expected.push_back(digit(random));
        NoxListAppendValue_NoxInteger(integers, expected.back());
    }
    std::sort(expected.begin(), expected.end());
    NoxListSort_NoxInteger(integers);
    const NoxInteger *data = NoxListGetData_NoxInteger(integers);
    EXPECT_EQ(std::vector<NoxInteger>(data, data + 5000), expected);

    // False comes before true, as 0 before 1.
    Held<NoxList_NoxBoolean> booleans(test_support::makeList(
        NoxListCreate_NoxBoolean, NoxListAppendValue_NoxBoolean, {1ul, 0ul, 1ul, 0ul}));
    NoxListSort_NoxBoolean(booleans);
    EXPECT_EQ(take(NoxList_NoxBoolean_getString(booleans)), "[false,false,true,true]");
}

TEST(NoxList, SortWithNaNKeepsEveryElementAndStaysInBounds) {
    // NaN is neither less nor greater than anything, so the order is not a strict weak one; the sort
    // must neither lose elements nor read outside the list (the sanitizer build checks the latter).
    std::mt19937 random(11);
    for (int size : {2, 3, 17, 100, 1000}) {
        Reals elements;
        // NaN stands at indices 0, 3, 6 and so on, so it is spread through the list and is also
        // the first element at each size.
        for (int i = 0; i < size; ++i) elements.push_back(i % 3 == 0 ? nan : double(random() % 100));
        Reals sorted = changed(elements, NoxListSort_NoxReal);
        ASSERT_EQ(sorted.size(), elements.size());
        // Puts NaN after the numbers, which makes a proper strict weak order. `std::sort` needs
        // one, and plain `<` would not give it here.
        auto byValue = [](NoxReal a, NoxReal b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
        // Both sides are brought into the same order before they are compared, so the test checks
        // which elements are left and says nothing about where the list's sort puts them.
        std::sort(elements.begin(), elements.end(), byValue);
        std::sort(sorted.begin(), sorted.end(), byValue);
        EXPECT_TRUE(sameReals(sorted, elements)) << size;
    }
}

TEST(NoxList, RemoveDuplicatesKeepsFirstOccurrences) {
    struct Case {
        Reals list;
        std::optional<Reals> expected;
    };
    // An empty list gives null, not an empty list. With the tolerance, 1.000001 and 1.000002 both
    // count as repeats of the 1 that came first, and the 1 is what stays.
    const Case cases[] = {
        {{}, std::nullopt},
        {{1}, Reals{1}},
        {{1, 1, 1}, Reals{1}},
        {{3, 1, 3, 2, 1}, Reals{3, 1, 2}},
        {{1, 1.000001, 2, 1.000002}, Reals{1, 2}},  // equal within the reals' tolerance
        {{-inf, inf, -inf}, Reals{-inf, inf}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(made(c.list, NoxListRemoveDuplicates_NoxReal), c.expected) << show(c.list);
    // Both NaNs stay, since neither is found equal to an element already kept.
    auto nans = made({nan, 1, nan}, NoxListRemoveDuplicates_NoxReal);  // NaN equals nothing, not even NaN
    EXPECT_TRUE(sameReals(*nans, {nan, 1, nan})) << show(nans);
    EXPECT_EQ(NoxListRemoveDuplicates_NoxReal(nullptr), nullptr);

    Held<NoxList_NoxBoolean> booleans(test_support::makeList(
        NoxListCreate_NoxBoolean, NoxListAppendValue_NoxBoolean, {1ul, 0ul, 1ul, 0ul}));
    Held<NoxList_NoxBoolean> distinct(NoxListRemoveDuplicates_NoxBoolean(booleans));
    // The first occurrence sets the order, so true comes first. A sorted result would have put
    // false there.
    EXPECT_EQ(take(NoxList_NoxBoolean_getString(distinct)), "[true,false]");
}

TEST(NoxList, AreEqualAndIsLessThan) {
    struct Case {
        std::optional<Reals> a, b;
        bool equal, less;
    };
    // Null comes before an empty list, and a shorter list before a longer one whatever they hold:
    // {9} is less than {1, 2}. For equal lengths the first pair that differs decides, so {2, 1} is
    // not less than {1, 3}.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, false},
        {std::nullopt, Reals{}, false, true},
        {Reals{}, std::nullopt, false, false},
        {Reals{}, Reals{}, true, false},
        {Reals{1}, Reals{1.000001}, true, true},  // equal within the tolerance, yet ordered exactly
        {Reals{9}, Reals{1, 2}, false, true},     // shorter first
        {Reals{1, 2}, Reals{9}, false, false},
        {Reals{1, 2}, Reals{1, 3}, false, true},
        {Reals{1, 3}, Reals{1, 2}, false, false},
        {Reals{2, 1}, Reals{1, 3}, false, false},  // the first differing pair decides
        {Reals{1, 2}, Reals{1, 2}, true, false},
        {Reals{nan}, Reals{nan}, false, false},
        {Reals{nan, 1}, Reals{nan, 2}, false, true},  // NaN neither less nor greater: the next pair decides
    };
    for (const Case &c : cases) {
        NoxList_NoxReal a = c.a ? makeReals(*c.a) : nullptr;
        NoxList_NoxReal b = c.b ? makeReals(*c.b) : nullptr;
        // Both holders take null as well, so the rows without a list need no path of their own.
        Held<NoxList_NoxReal> heldA(a), heldB(b);
        EXPECT_EQ(NoxList_NoxReal_areEqual(a, b), c.equal) << show(c.a) << " = " << show(c.b);
        // Equality is tried both ways round, as it has to be symmetric. The order is not, so its
        // reverse has rows of its own above.
        EXPECT_EQ(NoxList_NoxReal_areEqual(b, a), c.equal) << show(c.b) << " = " << show(c.a);
        EXPECT_EQ(NoxList_NoxReal_isLessThan(a, b), c.less) << show(c.a) << " < " << show(c.b);
    }
    Held<NoxList_NoxReal> withNan(makeReals({nan}));
    // The pair {nan}, {nan} above is unequal as two lists. The same list passed twice is equal all
    // the same, so equality cannot rest on comparing elements alone.
    EXPECT_TRUE(NoxList_NoxReal_areEqual(withNan, withNan)) << "the same list is equal to itself";
    EXPECT_FALSE(NoxList_NoxReal_isLessThan(withNan, withNan));
}

// ---- JSON and text forms

TEST(NoxList, ReadsAnyTextAsAList) {
    // The two texts lie on either side of the reader's depth limit: 10000 levels are refused,
    // while 20 levels are read.
    std::string deep = std::string(10000, '[') + std::string(10000, ']');
    std::string nested = std::string(20, '[') + "7" + std::string(20, ']');
    struct Case {
        std::string text;
        std::optional<Reals> expected;
    };
    // Text that is not JSON, and the JSON null, give a null list. Other JSON that is not an array
    // gives an empty one, even a string that looks like an array. In the twentyfold nested text
    // the outer array has one element, itself an array, which reads as 0.
    const Case cases[] = {
        {"null", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[1, 2", std::nullopt},
        {deep, std::nullopt},  // deeper than the JSON reader goes: not JSON
        {"42", Reals{}},
        {"\"[1, 2]\"", Reals{}},
        {"{\"elements\": [1]}", Reals{}},
        {"true", Reals{}},
        {"[]", Reals{}},
        {"[1, 2.5, -3]", Reals{1, 2.5, -3}},
        {"[1, \"x\", 3]", Reals{1, 0, 3}},  // an unsuitable element reads as the element default
        {"[\"4.5\", true, null, {}, [2]]", Reals{4.5, 0, 0, 0, 0}},
        {nested, Reals{0}},
        {"[\"nan\", \"-inf\", \"inf\", 1e308]", Reals{nan, -inf, inf, 1e308}},
    };
    for (const Case &c : cases) {
        Held<NoxList_NoxReal> list(NoxList_NoxReal_makeFromString(c.text.c_str()));
        auto elements = elementsOf(list);
        // The message is cut to 40 characters because one of the texts is 20000 long.
        EXPECT_EQ(elements.has_value(), c.expected.has_value()) << c.text.substr(0, 40);
        if (elements && c.expected) {
            EXPECT_TRUE(sameReals(*elements, *c.expected)) << c.text << " gave " << show(elements);
        }
        if (list) {
            // The holder above has added one reference, so a count of 1 here means that the list
            // came with zero.
            EXPECT_EQ(NoxHeap_getReferenceCount(list), 1) << "a new list comes with count zero";
        }
    }
    EXPECT_EQ(NoxList_NoxReal_makeFromString(nullptr), nullptr);
    EXPECT_EQ(NoxList_NoxReal_makeFromJson(nullptr), nullptr);
}

TEST(NoxList, ReadsElementsWithTheElementType) {
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. The text "0x1F" is read as
    // hexadecimal, 16 + 15 = 31.
    Held<NoxList_NoxInteger> integers(
        NoxList_NoxInteger_makeFromString("[1, 2.9, -2.9, \"0x1F\", \"x\", null]"));
    EXPECT_EQ(take(NoxList_NoxInteger_getString(integers)), "[1,2,-2,31,0,0]");
    // Words are understood too: "yes" is true and "no" is false. An empty array is unsuitable and
    // reads as false.
    Held<NoxList_NoxBoolean> booleans(NoxList_NoxBoolean_makeFromString("[true, \"no\", 0, 1, \"yes\", []]"));
    EXPECT_EQ(take(NoxList_NoxBoolean_getString(booleans)), "[true,false,false,true,true,false]");
}

TEST(NoxList, WritesAnArrayOfTheElementJson) {
    // A null list has no JSON object at all, while its string form is the text "null". An empty
    // list gives "[]", so the two stay apart in text.
    EXPECT_EQ(NoxList_NoxReal_getJson(nullptr), nullptr);
    EXPECT_EQ(take(NoxList_NoxReal_getString(nullptr)), "null");
    Held<NoxList_NoxReal> empty(NoxListCreate_NoxReal());
    EXPECT_EQ(take(NoxList_NoxReal_getString(empty)), "[]");
    // The largest 64-bit integer is included because a double cannot hold it exactly, so a detour
    // through one would change the last digits.
    Held<NoxList_NoxInteger> integers(test_support::makeList(
        NoxListCreate_NoxInteger, NoxListAppendValue_NoxInteger, {1l, -2l, INT64_MAX}));
    EXPECT_EQ(take(NoxList_NoxInteger_getString(integers)), "[1,-2,9223372036854775807]");
    Held<NoxList_NoxReal> reals(makeReals({nan, -inf, 0.5}));
    // JSON has no number for NaN or the infinities, so they are written as strings, which the
    // reader turns back into reals.
    EXPECT_EQ(take(NoxList_NoxReal_getString(reals)), "[\"nan\",\"-inf\",0.5]");

    // Every real comes back unchanged through the string form.
    const Reals elements{0.03, -1.0 / 3, 1e300, 5e-324, nan, inf, -0.0, 123456789.123456789};
    Held<NoxList_NoxReal> original(makeReals(elements));
    // The temporary string lives until the whole expression ends, so the pointer from `c_str`
    // stays valid while the list is read.
    Held<NoxList_NoxReal> back(
        NoxList_NoxReal_makeFromString(take(NoxList_NoxReal_getString(original)).c_str()));
    EXPECT_TRUE(sameReals(*elementsOf(back), elements)) << show(elementsOf(back));
}

// ---- Summary

TEST(NoxList, SummaryLayout) {
    struct Case {
        std::optional<Reals> list;
        std::string expected;
    };
    // Null and empty lists share one text here, though the string form tells them apart. A count
    // of one takes the singular "item".
    const Case cases[] = {
        {std::nullopt, "Empty list"},
        {Reals{}, "Empty list"},
        {Reals{1}, "List containing 1 item: <ul><li>1</li></ul>"},
        {Reals{1, 2.5}, "List containing 2 items: <ul><li>1</li><li>2.5</li></ul>"},
        {Reals{0.03, nan, -inf}, "List containing 3 items: <ul><li>0.03</li><li>nan</li><li>-inf</li></ul>"},
    };
    for (const Case &c : cases) {
        NoxList_NoxReal list = c.list ? makeReals(*c.list) : nullptr;
        Held<NoxList_NoxReal> held(list);
        EXPECT_EQ(take(NoxList_NoxReal_getSummary(list)), c.expected);
    }
    Held<NoxList_NoxBoolean> booleans(
        test_support::makeList(NoxListCreate_NoxBoolean, NoxListAppendValue_NoxBoolean, {1ul, 0ul}));
    EXPECT_EQ(take(NoxList_NoxBoolean_getSummary(booleans)),
              "List containing 2 items: <ul><li>True</li><li>False</li></ul>");
}

TEST(NoxList, SummaryShowsAtMostTwentyElements) {
    struct Case {
        int count;
        int shown;
        bool more;
    };
    // The ellipsis starts at 21, the first count that leaves an element out; at exactly 20 there
    // is none. The first twenty numbers come to just 31 bytes, so the byte limit plays no part
    // here.
    const Case cases[] = {{19, 19, false}, {20, 20, false}, {21, 20, true}, {25, 20, true}, {1000, 20, true}};
    for (const Case &c : cases) {
        Held<NoxList_NoxInteger> list(NoxListCreate_NoxInteger());
        std::string items;
        for (int i = 1; i <= c.count; ++i) {
            NoxListAppendValue_NoxInteger(list, i);
            if (i <= c.shown) items += "<li>" + std::to_string(i) + "</li>";
        }
        EXPECT_EQ(take(NoxList_NoxInteger_getSummary(list)), "List containing " + std::to_string(c.count) +
                                                                 " items: <ul>" + items +
                                                                 (c.more ? "<li>…</li>" : "") + "</ul>");
    }
}

// ---- Module metadata

TEST(NoxList, ModuleDetails) {
    struct Case {
        const char *details;
        const char *title;
        std::vector<std::string> dependencies;
    };
    // NoxInteger is a dependency of each list and comes first. For a list of integers it is also
    // the element type, and it must then be named just once.
    const Case cases[] = {
        {NoxList_NoxReal__moduleDetails, "List of NoxReal elements", {"NoxInteger", "NoxReal"}},
        {NoxList_NoxInteger__moduleDetails, "List of NoxInteger elements", {"NoxInteger"}},
        {NoxList_NoxBoolean__moduleDetails, "List of NoxBoolean elements", {"NoxInteger", "NoxBoolean"}},
    };
    for (const Case &c : cases) {
        nox::JsonRef json(json_tokener_parse(c.details));
        ASSERT_NE(json, nullptr) << c.details;
        // The object returned still belongs to the parsed document, so it must not be released
        // here and is valid only as long as `json`.
        auto member = [&](const char *key) { return json_object_object_get(json.get(), key); };
        EXPECT_STREQ(json_object_get_string(member("title")), c.title);
        EXPECT_GT(json_object_get_string_len(member("description")), 0);
        ASSERT_EQ(json_object_get_type(member("keywords")), json_type_array);
        EXPECT_EQ(json_object_array_length(member("keywords")), 0u);
        EXPECT_STREQ(json_object_get_string(member("version")), "1.0.0");
        // The names are gathered in the order of the array, so the comparison checks their order
        // as well as the names.
        std::vector<std::string> dependencies;
        for (size_t i = 0; i < json_object_array_length(member("dependencies")); ++i)
            dependencies.push_back(
                json_object_get_string(json_object_array_get_idx(member("dependencies"), i)));
        EXPECT_EQ(dependencies, c.dependencies) << c.title;
    }
}

}  // namespace
