// The pools' counts: what is in use, free, retained and waiting for deletion, surfaces handed out, the
// shader caches, and their report as the "gl" resource section. Other tests of this process leave objects
// in the pools, and a use may delete free ones that waited too long, so the checks look at changes that
// such deletions can't make: objects in use (made minus free), references, names waiting for deletion.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/NoxResources.h"
#include "tests/gl/GlTestSupport.hh"

namespace {

uint64_t texturesInUse(const NoxGlPoolCounts &counts) {
    return counts.textures - counts.freeTextures;
}
uint64_t buffersInUse(const NoxGlPoolCounts &counts) {
    return counts.buffers - counts.freeBuffers;
}
uint64_t surfacesInUse(const NoxGlPoolCounts &counts) {
    return counts.surfaces - counts.freeSurfaces;
}

TEST(GlPoolCounts, TexturesInUseRetainedFreeAndWaitingForDeletion) {
    nox_test::perform([](NoxGlContext context) {
        const NoxGlPoolCounts before = NoxGlPool_getCounts();
        GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 37,
                                              11, GL_RGBA, nullptr);
        ASSERT_NE(texture, 0u);
        const NoxGlPoolCounts made = NoxGlPool_getCounts();
        EXPECT_EQ(texturesInUse(made), texturesInUse(before) + 1);
        EXPECT_EQ(made.namesToDelete, 0u);  // a use deletes what was waiting
        EXPECT_GE(made.bytes, 37u * 11 * 4);

        NoxGlTexture_retain(texture, nullptr, nullptr);
        NoxGlTexture_retain(texture, nullptr, nullptr);
        const NoxGlPoolCounts retained = NoxGlPool_getCounts();
        EXPECT_EQ(retained.retainedTextures, made.retainedTextures + 1);  // names, not references
        EXPECT_EQ(retained.textures, made.textures);

        NoxGlTexture_release(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 37, 11, texture);
        NoxGlTexture_release(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 37, 11, texture);
        const NoxGlPoolCounts released = NoxGlPool_getCounts();
        EXPECT_EQ(released.retainedTextures, made.retainedTextures);
        EXPECT_EQ(released.freeTextures, made.freeTextures + 1);
        EXPECT_EQ(released.textures, made.textures);  // kept for reuse

        // A bare name (storage of the caller's) is deleted when it comes back, at the next use.
        GLuint bare = NoxGlTexturePool_use(context, NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 0,
                                           0, GL_RGBA, nullptr);
        const NoxGlPoolCounts withBare = NoxGlPool_getCounts();
        NoxGlTexturePool_disuse(NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 0, 0, bare);
        EXPECT_EQ(NoxGlPool_getCounts().namesToDelete, 1u);
        EXPECT_EQ(NoxGlPool_getCounts().textures, withBare.textures);  // the pool never counted it

        GLuint again = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 37,
                                            11, GL_RGBA, nullptr);
        EXPECT_EQ(again, texture);
        const NoxGlPoolCounts reused = NoxGlPool_getCounts();
        EXPECT_EQ(reused.namesToDelete, 0u);
        EXPECT_EQ(texturesInUse(reused), texturesInUse(made));
        NoxGlTexturePool_disuse(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 37, 11, again);
    });
}

TEST(GlPoolCounts, BuffersBeyondThoseAKeyMayKeepAreDeletedAndUncounted) {
    constexpr unsigned long bytes = 4093;  // a size no other test uses
    constexpr int made = 33;               // one more than a key keeps free
    std::vector<GLuint> buffers;
    NoxGlPoolCounts inUse{}, released{};
    nox_test::perform([&](NoxGlContext context) {
        const NoxGlPoolCounts before = NoxGlPool_getCounts();
        for (int i = 0; i < made; ++i) {
            buffers.push_back(NoxGlPool_use(context, NoxGlPool_ArrayBuffer, bytes));
            ASSERT_NE(buffers.back(), 0u);
            NoxGlPool_retain(buffers.back());
        }
        inUse = NoxGlPool_getCounts();
        EXPECT_EQ(buffersInUse(inUse), buffersInUse(before) + made);
        EXPECT_EQ(inUse.retainedBuffers, before.retainedBuffers + made);
        for (GLuint buffer : buffers) NoxGlPool_release(NoxGlPool_ArrayBuffer, bytes, buffer);
        released = NoxGlPool_getCounts();
        EXPECT_EQ(released.freeBuffers, inUse.freeBuffers + made);
        EXPECT_EQ(released.retainedBuffers, before.retainedBuffers);
        EXPECT_EQ(released.buffers, inUse.buffers);
    });
    // The pool trims its free lists once a second, at a use.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    nox_test::perform([&](NoxGlContext context) {
        GLuint buffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, bytes);
        EXPECT_NE(buffer, 0u);
        const NoxGlPoolCounts trimmed = NoxGlPool_getCounts();
        EXPECT_LE(trimmed.buffers, released.buffers - 1);  // the 33rd free one of the size, at least
        EXPECT_EQ(buffersInUse(trimmed), buffersInUse(released) + 1);
        EXPECT_EQ(trimmed.namesToDelete, 0u);
        NoxGlPool_retain(buffer);
        NoxGlPool_release(NoxGlPool_ArrayBuffer, bytes, buffer);
    });
}

TEST(GlPoolCounts, SurfacesInUseBackAndHandedOut) {
    NoxIoSurface surface = nullptr;
    NoxGlPoolCounts before{}, used{};
    nox_test::perform([&](NoxGlContext context) {
        before = NoxGlPool_getCounts();
        GLuint texture = 0;
        surface = NoxIoSurfacePool_use(context, 23, 7, &texture);
        ASSERT_NE(surface, nullptr);
        used = NoxGlPool_getCounts();
        EXPECT_EQ(surfacesInUse(used), surfacesInUse(before) + 1);
        EXPECT_EQ(texturesInUse(used), texturesInUse(before) + 1);  // the surface's texture
    });
    ASSERT_NE(surface, nullptr);
    NoxIoSurfacePool_disuse(surface, true);
    const NoxGlPoolCounts handedOut = NoxGlPool_getCounts();
    EXPECT_EQ(handedOut.freeSurfaces, used.freeSurfaces + 1);
    EXPECT_EQ(handedOut.handedOutSurfaces, used.handedOutSurfaces + 1);
    EXPECT_EQ(handedOut.surfaces, used.surfaces);

    NoxIoSurfacePool_signal(surface);  // as the reader does
    EXPECT_EQ(NoxGlPool_getCounts().handedOutSurfaces, used.handedOutSurfaces);
}

TEST(GlPoolCounts, ShadersAndProgramsInTheCaches) {
    nox_test::perform([](NoxGlContext context) {
        const NoxGlPoolCounts before = NoxGlPool_getCounts();
        const char *vertex =
            "#version 120\nattribute vec4 position;\nvoid main() { gl_Position = position * 0.5; }\n";
        const char *fragment = "#version 120\nvoid main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }\n";
        NoxShaderIssues issues;
        GLuint v = NoxGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        GLuint f = NoxGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
        ASSERT_TRUE(v && f) << nox_test::issuesText(issues);
        NoxGlProgram program = NoxGlProgram_use(context, "counted", v, 0, f, 0, 0, &issues);
        ASSERT_NE(program.programName, 0u) << nox_test::issuesText(issues);
        const NoxGlPoolCounts compiled = NoxGlPool_getCounts();
        EXPECT_EQ(compiled.shaders, before.shaders + 2);
        EXPECT_EQ(compiled.programs, before.programs + 1);

        // From the caches: nothing new.
        NoxGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        NoxGlProgram_use(context, "counted", v, 0, f, 0, 0, &issues);
        const NoxGlPoolCounts cached = NoxGlPool_getCounts();
        EXPECT_EQ(cached.shaders, compiled.shaders);
        EXPECT_EQ(cached.programs, compiled.programs);
    });
}

TEST(GlPoolCounts, AreReportedAsTheGlResourceSection) {
    std::map<std::string, uint64_t> reported;
    NoxResources_report(
        [](void *context, const char *section, const char *name, uint64_t value) {
            if (std::string(section) == "gl")
                (*static_cast<std::map<std::string, uint64_t> *>(context))[name] = value;
        },
        &reported);
    const NoxGlPoolCounts counts = NoxGlPool_getCounts();
    const std::map<std::string, uint64_t> expected = {
        {"textures", counts.textures},
        {"freeTextures", counts.freeTextures},
        {"retainedTextures", counts.retainedTextures},
        {"buffers", counts.buffers},
        {"freeBuffers", counts.freeBuffers},
        {"retainedBuffers", counts.retainedBuffers},
        {"namesToDelete", counts.namesToDelete},
        {"surfaces", counts.surfaces},
        {"freeSurfaces", counts.freeSurfaces},
        {"handedOutSurfaces", counts.handedOutSurfaces},
        {"shaders", counts.shaders},
        {"programs", counts.programs},
        {"bytes", counts.bytes},
    };
    EXPECT_EQ(reported, expected);
}

}  // namespace
