// Texture and buffer pools, and the reference counts of GL names.

#include <gtest/gtest.h>

#include "tests/support/GlDrawing.h"

namespace {

// What a pooled texture is filed under. A texture has to be given back with the same four values
// it was taken with, or it would be filed under another key.
struct Key {
    GLenum target;
    GLenum internalFormat;
    unsigned long width;
    unsigned long height;
};

// Takes a texture with storage for the key, or gets 0 if the size is refused. The GL_RGBA passed
// last is the pixel format, which stays the same for every key here. The caller owes a disuse, or
// a release for each retain.
GLuint useTexture(NoxGlContext context, const Key &key) {
    return NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, GL_RGBA, nullptr);
}

// Each entry of others differs from key in exactly one field: the target, the format (twice), the
// width or the height. A pool that ignored that field would hand out the texture just given back.
TEST(GlPool, TexturesAreRecycledByTargetFormatAndSize) {
    test_support::perform([](NoxGlContext context) {
        const Key key{GL_TEXTURE_2D, GL_RGBA, 16, 8};
        const Key others[] = {
            {GL_TEXTURE_RECTANGLE, GL_RGBA, 16, 8}, {GL_TEXTURE_2D, GL_RGB, 16, 8},
            {GL_TEXTURE_2D, GL_RGBA16F_ARB, 16, 8}, {GL_TEXTURE_2D, GL_RGBA, 17, 8},
            {GL_TEXTURE_2D, GL_RGBA, 16, 9},
        };
        for (const Key &other : others) {
            GLuint texture = useTexture(context, key);
            ASSERT_NE(texture, 0u);
            NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                    key.height, texture);
            // The texture of key is free at this moment, so a wrong match would find it.
            GLuint different = useTexture(context, other);
            EXPECT_NE(different, texture)
                << other.target << " " << other.internalFormat << " " << other.width << "x" << other.height;
            // Getting the same name again proves that it was free all along, and so that the
            // request above passed it over instead of missing it for some other reason.
            GLuint same = useTexture(context, key);
            EXPECT_EQ(same, texture);
            NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, other.target, other.internalFormat,
                                    other.width, other.height, different);
            NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                    key.height, same);
        }

        // A recycled texture has its storage and default parameters back.
        GLuint texture = useTexture(context, key);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glBindTexture(GL_TEXTURE_2D, 0);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, texture);
        // Stops the test if another texture comes back, since the checks below bind this name and
        // would say nothing about recycling.
        ASSERT_EQ(useTexture(context, key), texture);
        GLint wrap = 0, width = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, 0);
        // GL's own default for a 2D texture is GL_REPEAT, the value set above, so GL_CLAMP_TO_EDGE
        // can only be there because the pool set it.
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(width, 16);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, texture);
    });
}

TEST(GlPool, TextureSizesAreSixteenBit) {
    test_support::perform([](NoxGlContext context) {
        // 65536 is one more than 16 bits can hold and would be cut to 0, so the pool must refuse
        // it and return 0 as the name.
        EXPECT_EQ(useTexture(context, {GL_TEXTURE_2D, GL_RGBA, 65536, 1}), 0u);
        EXPECT_EQ(useTexture(context, {GL_TEXTURE_2D, GL_RGBA, 0, 1}), 0u);
        // A size of 0 is refused only when storage is asked for. Without allocation the caller
        // gets a bare name, and 0 x 0 is accepted.
        GLuint nameOnly = NoxGlTexturePool_use(context, NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA,
                                               0, 0, GL_RGBA, nullptr);
        EXPECT_NE(nameOnly, 0u);
        NoxGlTexturePool_disuse(NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 0, 0, nameOnly);
    });
}

// Follows one texture through two retains and two releases, asking for the same key at each stage
// to see whether the pool has it.
TEST(GlPool, ARetainedTextureReturnsAtItsLastRelease) {
    test_support::perform([](NoxGlContext context) {
        const Key key{GL_TEXTURE_2D, GL_RGBA, 12, 4};
        GLuint texture = useTexture(context, key);
        NoxGlTexture_retain(texture, nullptr, nullptr);
        NoxGlTexture_retain(texture, nullptr, nullptr);
        // Two retains give a count of 2, so taking a texture from the pool doesn't count as a
        // reference.
        EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 2);

        NoxGlTexture_release(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width, key.height,
                             texture);
        EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 1);
        // This one stays in use until the end, so that the later requests for the key can't be
        // answered with it.
        GLuint meanwhile = useTexture(context, key);
        EXPECT_NE(meanwhile, texture) << "still referenced, so not in the pool";

        NoxGlTexture_release(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width, key.height,
                             texture);
        EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 0);
        EXPECT_EQ(useTexture(context, key), texture);

        // A release too many is logged and changes nothing: the texture, in use again, stays out of the pool.
        NoxGlTexture_release(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width, key.height,
                             texture);
        // The count must stay at 0 and not wrap or go negative.
        EXPECT_EQ(NoxGlTexture_getRetainCount(texture), 0);
        // Had the extra release put the texture in the pool, this request would get it while it is
        // still in use, and two users would share one name.
        GLuint another = useTexture(context, key);
        EXPECT_NE(another, texture);
        // None of the three has references left, so they go back with disuse instead of release.
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, another);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, meanwhile);
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, texture);
    });
}

// Filled by the callback and checked by the test. It keeps a copy of the record, so the checks
// don't depend on the record outliving the call.
struct FreedTexture {
    int calls = 0;
    NoxGlTextureRecord record{};
};

// The parameter is declared as an image, but the pointer is read as a NoxGlTextureRecord. The
// callback has no other argument, so the test's FreedTexture is reached through the context
// pointer stored in the record.
void rememberFreedTexture(struct _NoxImage *image) {
    const auto *record = reinterpret_cast<const NoxGlTextureRecord *>(image);
    auto *freed = static_cast<FreedTexture *>(record->freeCallbackContext);
    ++freed->calls;
    freed->record = *record;
}

TEST(GlPool, AClientOwnedTextureGoesToItsCallbackNotThePool) {
    test_support::perform([](NoxGlContext context) {
        const Key key{GL_TEXTURE_RECTANGLE, GL_RGBA, 6, 5};
        GLuint texture = useTexture(context, key);
        FreedTexture freed;
        // The first retain registers the callback and its context. The second passes null for both
        // and must not erase them.
        NoxGlTexture_retain(texture, rememberFreedTexture, &freed);
        NoxGlTexture_retain(texture, nullptr, nullptr);
        NoxGlTexture_release(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width, key.height,
                             texture);
        // One of the two references is left, so the callback must not have run yet.
        EXPECT_EQ(freed.calls, 0);
        NoxGlTexture_release(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width, key.height,
                             texture);
        // An assertion that stops the test, because without a call the record is still all zeros
        // and the checks below would only add noise.
        ASSERT_EQ(freed.calls, 1);
        EXPECT_EQ(freed.record.glTextureName, texture);
        EXPECT_EQ(freed.record.glInternalFormat, static_cast<uint32_t>(GL_RGBA));
        EXPECT_EQ(freed.record.glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
        EXPECT_EQ(freed.record.pixelsWide, 6u);
        EXPECT_EQ(freed.record.pixelsHigh, 5u);
        EXPECT_EQ(freed.record.freeCallbackContext, &freed);

        // The texture hasn't been given back yet, so the pool must answer with another name even
        // though its count has reached 0.
        GLuint next = useTexture(context, key);
        EXPECT_NE(next, texture) << "the client's texture isn't recycled";
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, next);
        // The client gives its texture back itself.
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, key.target, key.internalFormat, key.width,
                                key.height, texture);
    });
}

TEST(GlPool, BuffersAreRecycledByKindAndSize) {
    test_support::perform([](NoxGlContext context) {
        GLuint buffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, 128);
        ASSERT_NE(buffer, 0u);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        GLint size = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Only a lower bound is checked, which leaves the pool free to allocate more than was
        // asked for.
        EXPECT_GE(size, 128);

        NoxGlPool_retain(buffer);
        NoxGlPool_retain(buffer);
        NoxGlPool_release(NoxGlPool_ArrayBuffer, 128, buffer);
        // One reference is left after the first release, so the same request has to be met with
        // another buffer.
        GLuint meanwhile = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, 128);
        EXPECT_NE(meanwhile, buffer);
        NoxGlPool_release(NoxGlPool_ArrayBuffer, 128, buffer);

        // The buffer is free from here on. Asking first for another kind and then for another size
        // would take it if the pool ignored either; the exact match comes last and must find it
        // still there.
        EXPECT_NE(NoxGlPool_use(context, NoxGlPool_ElementArrayBuffer, 128), buffer);
        EXPECT_NE(NoxGlPool_use(context, NoxGlPool_ArrayBuffer, 256), buffer);
        EXPECT_EQ(NoxGlPool_use(context, NoxGlPool_ArrayBuffer, 128), buffer);
        EXPECT_GT(NoxGlPool_getVRAMAllocated(), 0u);
    });
}

// Needs no perform, as the functions are called outside any block. Channel count, alpha and type
// are expected per format, sized and compressed ones included.
TEST(GlPool, FormatDescriptions) {
    const struct {
        GLenum format;
        unsigned channels;
        bool alpha;
        GLenum type;
    } cases[] = {
        {GL_RGBA, 4, true, GL_UNSIGNED_BYTE},
        {GL_BGRA, 4, true, GL_UNSIGNED_BYTE},
        {GL_RGB, 3, false, GL_UNSIGNED_BYTE},
        {GL_BGR, 3, false, GL_UNSIGNED_BYTE},
        {GL_LUMINANCE, 1, false, GL_UNSIGNED_BYTE},
        {GL_LUMINANCE8_ALPHA8, 2, true, GL_UNSIGNED_BYTE},
        {GL_ALPHA8, 1, true, GL_UNSIGNED_BYTE},
        {GL_RG8, 2, false, GL_UNSIGNED_BYTE},
        {GL_SRGB8_ALPHA8, 4, true, GL_UNSIGNED_BYTE},
        {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, true, GL_UNSIGNED_BYTE},
        {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, false, GL_UNSIGNED_BYTE},
        {GL_RGBA16F_ARB, 4, true, GL_UNSIGNED_BYTE},
        {GL_RGB32F_ARB, 3, false, GL_UNSIGNED_BYTE},
        {GL_LUMINANCE32F_ARB, 1, false, GL_UNSIGNED_BYTE},
        {GL_DEPTH_COMPONENT, 1, false, GL_UNSIGNED_SHORT},
        {GL_YCBCR_422_APPLE, 2, false, GL_UNSIGNED_SHORT_8_8_APPLE},
    };
    // The format is added to each message because the loop reports the same source line for every
    // row.
    for (const auto &c : cases) {
        EXPECT_EQ(NoxGlTexture_getChannelCount(c.format), c.channels) << c.format;
        EXPECT_EQ(NoxGlTexture_formatHasAlphaChannel(c.format), c.alpha) << c.format;
        EXPECT_EQ(NoxGlTexture_getType(c.format), c.type) << c.format;
    }
}

}  // namespace
