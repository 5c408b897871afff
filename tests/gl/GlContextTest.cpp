// The shared context: what kind of context it is, re-entrant perform, exclusive perform from many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/GlDrawing.h"

namespace {

// Asks both the wrapper and the driver what kind of context this is, so a wrapper that merely
// claims the right kind is found out.
TEST(GlContext, IsADesktopCompatibilityContext) {
    test_support::perform([](NoxGlContext context) {
        EXPECT_NE(context, nullptr);
        EXPECT_FALSE(NoxGlContext_isOpenGL32Core(context));
        EXPECT_NE(glGetString(GL_VERSION), nullptr);
        GLint profile = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        // The mask is a bit field, hence the test with & instead of equality. Since profile starts
        // at 0, a query that writes nothing fails here too.
        EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << profile;

        // What the system's sources rely on: GLSL 1.20, luminance formats, rectangle textures, half floats.
        for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE}) {
            for (GLenum internalFormat : {GL_LUMINANCE8, GL_RGBA16F_ARB, GL_LUMINANCE32F_ARB}) {
                // Two targets times three formats gives six textures, each handed back under the
                // same target, format and size it was taken with.
                GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, target,
                                                      internalFormat, 8, 4, GL_LUMINANCE, nullptr);
                EXPECT_NE(texture, 0u) << target << " " << internalFormat;
                NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, target, internalFormat, 8, 4, texture);
            }
        }
        // GL keeps an error flag until it is read, so one check after the loops can catch an error
        // left by an earlier allocation.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
}

TEST(GlContext, PerformIsSynchronousAndReentrant) {
    std::vector<int> order;
    NoxGlContext outer = nullptr, inner = nullptr;
    EXPECT_FALSE(NoxGlContext_isPerforming());
    // The blocks capture locals by reference and write to them, which works only because perform
    // returns after its block has run. A deferred block would let the 4 below be pushed before the
    // 1.
    NoxGlContext_perform([&](NoxGlContext context) {
        outer = context;
        order.push_back(1);
        // A perform from inside a block must run at once on the same context. A plain lock would
        // wait here for its own thread.
        NoxGlContext_perform([&](NoxGlContext again) {
            inner = again;
            EXPECT_TRUE(NoxGlContext_isPerforming());
            GLuint texture = 0;
            glGenTextures(1, &texture);
            EXPECT_NE(texture, 0u);
            glDeleteTextures(1, &texture);
            order.push_back(2);
        });
        // Leaving the inner block must not end the performing state of the outer one.
        EXPECT_TRUE(NoxGlContext_isPerforming());
        order.push_back(3);
    });
    order.push_back(4);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(outer, nullptr);
    EXPECT_EQ(outer, inner);
    EXPECT_FALSE(NoxGlContext_isPerforming());

    int ranFunction = 0;
    // The plain function form has no captures, so the counter travels through the void pointer. It
    // is read right after the call, so this form must be synchronous as well.
    NoxGlContext_performFunction([](NoxGlContext, void *ran) { ++*static_cast<int *>(ran); }, &ranFunction);
    EXPECT_EQ(ranFunction, 1);
}

// Runs 4 x 150 = 600 outer blocks. The threads only count what went wrong, in atomics, and the
// expectations on those counts are checked after the joins.
TEST(GlContext, BlocksFromManyThreadsRunOneAtATime) {
    constexpr int threadCount = 4;
    constexpr int performsPerThread = 150;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongState{0};
    std::atomic<int> returnedEarly{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop goes on changing it; the counters are captured
        // by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            int ranHere = 0;
            for (int i = 0; i < performsPerThread; ++i) {
                NoxGlContext_perform([&](NoxGlContext) {
                    ++ranHere;
                    // fetch_add returns the previous value, so anything but 0 means another
                    // thread's block is still inside.
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    // GL state set here must still be there at the end of the block.
                    const float mine = static_cast<float>(t * 1000 + i) / 8192.f;
                    // The largest value is 3149 / 8192, about 0.38. Dividing by a power of two
                    // keeps it exact in a float and it lies within 0 to 1, so it can be compared
                    // with == later. No two outer blocks share a value except through i staying
                    // below 1000.
                    glClearColor(mine, 0, 0, 1);
                    std::this_thread::yield();
                    // Every tenth block nests another perform, whose end must not let a waiting
                    // thread in before the outer block is done.
                    if (i % 10 == 0) NoxGlContext_perform([](NoxGlContext) { glFlush(); });
                    float color[4] = {};
                    glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
                    if (color[0] != mine) ++wrongState;
                    inside.fetch_sub(1);
                });
                // A perform returns only once its own block has run.
                if (ranHere != i + 1) ++returnedEarly;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongState.load(), 0);
    EXPECT_EQ(returnedEarly.load(), 0);
}

TEST(GlContext, AnExceptionStaysInItsBlock) {
    EXPECT_NO_THROW(
        NoxGlContext_perform([](NoxGlContext) { throw std::runtime_error("thrown in a block"); }));
    // A second perform shows that the throwing block left the context usable, with no lock still
    // held.
    int ran = 0;
    NoxGlContext_perform([&](NoxGlContext) { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(GlContext, ThreadingFollowsTheEnvironment) {
    const char *requested = getenv("GLIMMERPANE_GL_THREADING");
    // The null check comes first because a std::string can't be built from the null that getenv
    // returns for an unset variable. Unset, or set to anything but "thread", means the caller mode
    // is expected.
    const bool glThread = requested && std::string(requested) == "thread";
    EXPECT_EQ(NoxGlContext_getThreading(),
              glThread ? NoxGlContextThreading_glThread : NoxGlContextThreading_caller);
}

TEST(GlContext, PixelFormatRemembersWhatWasAskedFor) {
    NoxGlPixelFormat plain = NoxGlContext_makePlatformPixelFormat(false, false, -1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(NoxGlPixelFormat_getDepthBits(plain), 0);
    EXPECT_FALSE(NoxGlPixelFormat_isOpenGL32Core(plain));
    NoxGlPixelFormat_release(plain);
    NoxGlPixelFormat deep = NoxGlContext_makePlatformPixelFormat(true, true, -1);
    // Any depth above 0 will do, as the request only says that depth is wanted.
    EXPECT_GT(NoxGlPixelFormat_getDepthBits(deep), 0);
    EXPECT_TRUE(NoxGlPixelFormat_isOpenGL32Core(deep));
    NoxGlPixelFormat_release(deep);
}

TEST(GlContext, StringForConstantNamesGlConstants) {
    const struct {
        GLenum value;
        const char *name;
    } cases[] = {
        {GL_RGBA, "GL_RGBA"},
        {GL_BGRA, "GL_BGRA"},
        {GL_LUMINANCE8, "GL_LUMINANCE8"},
        {GL_RGBA16F_ARB, "GL_RGBA16F_ARB"},
        {GL_LUMINANCE_ALPHA32F_ARB, "GL_LUMINANCE_ALPHA32F_ARB"},
        {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
        {GL_TEXTURE_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
        {GL_DEPTH_COMPONENT16, "GL_DEPTH_COMPONENT16"},
        {GL_YCBCR_422_APPLE, "GL_YCBCR_422_APPLE"},
        {GL_HALF_FLOAT, "GL_HALF_FLOAT"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"},
        {0x12345, "(unknown: 0x12345)"},
    };
    // The last row has no GL name and must come back as its value in hexadecimal. Each returned
    // string belongs to the caller and is freed here.
    for (const auto &c : cases) {
        char *name = NoxGl_stringForConstant(c.value);
        EXPECT_STREQ(name, c.name);
        free(name);
    }
}

}  // namespace
