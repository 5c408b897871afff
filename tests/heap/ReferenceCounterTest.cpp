/*
 * Checks the heap's reference counting by registering calloc'ed blocks and a static int, retaining
 * and releasing them, and comparing the returned counts and liveness with the expected ones.
 * Blocks are registered with a deallocator that counts its calls in a shared counter, so a test
 * can tell both whether and how often a block was freed. The fixture resets that counter before a
 * test, which lets the expectations use absolute numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/heap/NoxHeap.h"

namespace {

// Atomic because in the threaded test the deallocator would run on whichever thread drops the last
// reference.
std::atomic<int> frees{0};
void countingFree(void *value) {
    ++frees;
    free(value);
}

class ReferenceCounterTest : public ::testing::Test {
protected:
    void SetUp() override { frees = 0; }
};

}  // namespace

TEST_F(ReferenceCounterTest, RetainThenReleaseFreesAValueNobodyElseHolds) {
    void *value = calloc(1, 16);
    NoxRegister(value, countingFree);
    EXPECT_EQ(NoxHeap_getReferenceCount(value), 0);
    EXPECT_EQ(NoxRetain(value), 1);
    EXPECT_EQ(NoxRetain(value), 2);
    EXPECT_EQ(NoxRelease(value), 1);
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(NoxRelease(value), 0);
    EXPECT_EQ(frees, 1);
    EXPECT_FALSE(NoxHeap_isLive(value, nullptr));
}

TEST_F(ReferenceCounterTest, MisuseIsLoggedAndIgnored) {
    int notRegistered = 0;
    EXPECT_EQ(NoxRelease(&notRegistered), -1);
    EXPECT_EQ(NoxRelease(&notRegistered), -1);  // logged once only
    EXPECT_EQ(NoxRetain(&notRegistered), -1);
    EXPECT_EQ(NoxRetain(nullptr), -1);
    EXPECT_EQ(NoxRelease(nullptr), -1);

    void *value = calloc(1, 16);
    NoxRegister(value, countingFree);
    EXPECT_EQ(NoxRelease(value), -1);  // released more often than retained: kept, not freed
    EXPECT_EQ(frees, 0);
    EXPECT_TRUE(NoxHeap_isLive(value, countingFree));
    // The ignored release left the count at 0, so this pair takes it to 1 and back to 0, which
    // frees the block.
    NoxRetain(value);
    NoxRelease(value);
    EXPECT_EQ(frees, 1);
}

TEST_F(ReferenceCounterTest, SingletonsAreNeverFreed) {
    static int singleton;
    NoxRegisterSingleton(&singleton);
    NoxRetain(&singleton);
    NoxRelease(&singleton);
    NoxRelease(&singleton);
    EXPECT_TRUE(NoxHeap_isLive(&singleton, nullptr));
    EXPECT_FALSE(NoxHeap_isLive(&singleton, countingFree));
}

TEST_F(ReferenceCounterTest, LivenessChecksTheDeallocator) {
    void *value = calloc(1, 16);
    NoxRegister(value, countingFree);
    EXPECT_TRUE(NoxHeap_isLive(value, countingFree));
    EXPECT_TRUE(NoxHeap_isLive(value, nullptr));
    EXPECT_FALSE(NoxHeap_isLive(value, free));
    // Being inside a registered block is not enough: the address has to be its start.
    int *inside = static_cast<int *>(value) + 1;
    EXPECT_FALSE(NoxHeap_isLive(inside, nullptr));
    NoxRetain(value);
    NoxRelease(value);
}

TEST_F(ReferenceCounterTest, ConcurrentRetainsAndReleasesFreeExactlyOnce) {
    constexpr int valueCount = 64;
    std::vector<void *> values;
    for (int i = 0; i < valueCount; ++i) {
        values.push_back(calloc(1, 32));
        NoxRegister(values.back(), countingFree);
        NoxRetain(values.back());  // the test's own reference
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 500; ++round)
                for (void *value : values) {
                    // The test's own reference keeps the count at 1 or more here, so 4 threads
                    // times 500 rounds must not free anything.
                    NoxRetain(value);
                    NoxRelease(value);
                }
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(frees, 0);
    for (void *value : values) NoxRelease(value);
    EXPECT_EQ(frees, valueCount);
}
