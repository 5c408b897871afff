// Images made, read back, compared and freed from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/image/ImageTestSupport.hh"

namespace {

using test_support::HeldImage;

constexpr int threadCount = 6;

/// Runs `body(index)` on `threadCount` threads that start together.
template <typename Body>
void onThreads(Body body) {
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            body(i);
        });
    for (std::thread &thread : threads) thread.join();
}

TEST(ImageConcurrency, ReadersOfOneLayoutShareOneReadBack) {
    const GLenum layouts[] = {GL_BGRA, GL_RGB, GL_LUMINANCE};
    for (int round = 0; round < 10; ++round) {
        HeldImage image(test_support::upload(test_support::patternRows(16, 9, 4, 64), GL_RGBA, 16, 9));
        ASSERT_TRUE(image.get());
        std::vector<const unsigned char *> seen(threadCount * 3);
        onThreads([&](int i) {
            for (int l = 0; l < 3; ++l) seen[i * 3 + l] = NoxImage_getBuffer(image, layouts[(i + l) % 3]);
        });
        // Every reader of a layout got the one cached buffer.
        for (int i = 0; i < threadCount; ++i)
            for (int l = 0; l < 3; ++l) {
                ASSERT_TRUE(seen[i * 3 + l]);
                EXPECT_EQ(seen[i * 3 + l], NoxImage_getBuffer(image, layouts[(i + l) % 3]));
            }
        EXPECT_EQ(test_support::cacheKeys(image).size(), 4u);  // the upload and three read-backs
    }
}

TEST(ImageConcurrency, ReadersInsideAndOutsideGlBlocksDontWaitForEachOther) {
    // A reader that holds the GL context must not wait for a reader that waits for the context.
    for (int round = 0; round < 20; ++round) {
        HeldImage image(test_support::upload(test_support::patternRows(8, 8, 4, 32), GL_RGBA, 8, 8));
        std::vector<const unsigned char *> seen(threadCount);
        onThreads([&](int i) {
            if (i % 2)
                NoxGlContext_perform([&](NoxGlContext) { seen[i] = NoxImage_getBuffer(image, GL_BGRA); });
            else
                seen[i] = NoxImage_getBuffer(image, GL_BGRA);
        });
        const unsigned char *cached = NoxImage_getBuffer(image, GL_BGRA);
        ASSERT_TRUE(cached);
        for (const unsigned char *buffer : seen) {
            ASSERT_TRUE(buffer);
            // A reader inside a block may have read its own copy before the cache had one; it holds the
            // same pixels, and lives as long as the image.
            EXPECT_EQ(memcmp(buffer, cached, 8 * 8 * 4), 0);
        }
    }
}

TEST(ImageConcurrency, ImagesMadeComparedAndFreedOnManyThreads) {
    std::atomic<int> failures{0};
    onThreads([&](int i) {
        for (int n = 0; n < 25; ++n) {
            const unsigned width = 3 + static_cast<unsigned>((i + n) % 4),
                           height = 2 + static_cast<unsigned>(n % 3);
            std::vector<uint8_t> bytes = test_support::patternRows(width, height, 4, width * 4);
            HeldImage a(test_support::upload(bytes, GL_BGRA, width, height));
            HeldImage b(test_support::upload(bytes, GL_RGBA, width, height));
            if (!a.get() || !b.get()) {
                ++failures;
                continue;
            }
            // The same bytes as BGRA and as RGBA differ in red and blue, unless the pattern makes them equal.
            const bool equal = NoxImage_areEqual(a, b);
            bool redEqualsBlue = true;
            for (size_t p = 0; p < width * height; ++p) redEqualsBlue &= bytes[p * 4] == bytes[p * 4 + 2];
            if (equal != redEqualsBlue) ++failures;
            if (!NoxImage_areEqual(a, a) || NoxImage_isEmpty(a)) ++failures;

            // The in-process form reaches the same image from any thread.
            char *text = NoxImage_getString(a);
            if (NoxImage_makeFromString(text) != a.get()) ++failures;
            free(text);
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

TEST(ImageConcurrency, ImageReleasedOnAnotherThreadThanItsReader) {
    for (int round = 0; round < 20; ++round) {
        NoxImage image = test_support::upload(test_support::patternRows(5, 5, 3, 15), GL_RGB, 5, 5);
        NoxImage_retain(image);
        std::atomic<int> readers{threadCount};
        onThreads([&](int i) {
            NoxImage_retain(image);
            EXPECT_TRUE(NoxImage_getBuffer(image, i % 2 ? GL_BGRA : GL_RGBA));
            NoxImage_release(image);
            if (--readers == 0) NoxImage_release(image);
        });
        EXPECT_FALSE(NoxHeap_isLive(image, NoxImage_free));
    }
}

TEST(ImageConcurrency, CopiesAndInterprocessFormsFromManyThreads) {
    std::atomic<int> failures{0};
    onThreads([&](int i) {
        for (int n = 0; n < 4; ++n) {
            const unsigned width = 4 + static_cast<unsigned>(i), height = 3;
            std::vector<uint8_t> bytes = test_support::patternRows(width, height, 4, width * 4);
            for (size_t p = 0; p < width * height; ++p) bytes[p * 4 + 3] = 255;
            HeldImage source(test_support::upload(bytes, GL_BGRA, width, height));
            HeldImage copy(NoxImage_makeCopy(source, false, 0, 0, false));
            if (!NoxImage_areEqual(source, copy)) ++failures;
            json_object *json = NoxImage_getInterprocessJson(copy);
            HeldImage received(NoxImage_makeFromJson(json));
            json_object_put(json);
            if (!NoxImage_areEqual(source, received)) ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
