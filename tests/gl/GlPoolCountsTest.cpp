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
#include "tests/support/GlDrawing.h"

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
    test_support::perform([](NoxGlContext context) {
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
    test_support::perform([&](NoxGlContext context) {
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
    test_support::perform([&](NoxGlContext context) {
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
    test_support::perform([&](NoxGlContext context) {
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
    test_support::perform([](NoxGlContext context) {
        const NoxGlPoolCounts before = NoxGlPool_getCounts();
        const char *vertex =
            "#version 120\nattribute vec4 position;\nvoid main() { gl_Position = position * 0.5; }\n";
        const char *fragment = "#version 120\nvoid main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }\n";
        NoxShaderIssues issues;
        GLuint v = NoxGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        GLuint f = NoxGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
        ASSERT_TRUE(v && f) << test_support::issuesText(issues);
        NoxGlProgram program = NoxGlProgram_use(context, "counted", v, 0, f, 0, 0, &issues);
        ASSERT_NE(program.programName, 0u) << test_support::issuesText(issues);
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

/// The "gl" resource section as the runner link reports it, by count name.
std::map<std::string, int64_t> glSection() {
    std::map<std::string, int64_t> reported;
    NoxResources_report(
        [](void *context, const char *section, const char *name, uint64_t value) {
            if (std::string(section) == "gl")
                (*static_cast<std::map<std::string, int64_t> *>(context))[name] = static_cast<int64_t>(value);
        },
        &reported);
    return reported;
}

/// How much the count `name` of the section changed.
int64_t change(std::map<std::string, int64_t> before, std::map<std::string, int64_t> after,
               const char *name) {
    return after[name] - before[name];
}

/// How much the objects in use (made minus free) changed, which deletions of free objects can't change.
int64_t inUseChange(std::map<std::string, int64_t> before, std::map<std::string, int64_t> after,
                    const char *made, const char *free) {
    return change(before, after, made) - change(before, after, free);
}

// Each count of the section moves with what it counts, so a name reported with another count's value, or
// not at all, shows. Releases don't trim the free lists (uses do), so around them free counts of the other
// kind stay put.
TEST(GlPoolCounts, AreReportedAsTheGlResourceSectionAndMoveWithThePools) {
    constexpr unsigned width = 41, height = 13;  // a size no other test uses
    constexpr unsigned long bufferBytes = 4091;
    test_support::perform([&](NoxGlContext context) {
        const auto before = glSection();
        const GLuint texture = NoxGlTexturePool_use(context, NoxGlTexturePool_Allocate, GL_TEXTURE_2D,
                                                    GL_RGBA, width, height, GL_RGBA, nullptr);
        ASSERT_NE(texture, 0u);
        const auto textureMade = glSection();
        EXPECT_EQ(inUseChange(before, textureMade, "textures", "freeTextures"), 1);
        EXPECT_GE(textureMade.at("bytes"), int64_t{width * height * 4});
        EXPECT_EQ(textureMade.at("namesToDelete"), 0);

        NoxGlTexture_retain(texture, nullptr, nullptr);
        const auto textureRetained = glSection();
        EXPECT_EQ(change(textureMade, textureRetained, "retainedTextures"), 1);
        EXPECT_EQ(change(textureMade, textureRetained, "retainedBuffers"), 0);
        NoxGlTexture_release(NoxGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, width, height, texture);
        const auto textureFree = glSection();
        EXPECT_EQ(change(textureRetained, textureFree, "retainedTextures"), -1);
        EXPECT_EQ(change(textureRetained, textureFree, "freeTextures"), 1);
        EXPECT_EQ(change(textureRetained, textureFree, "freeBuffers"), 0);
        EXPECT_EQ(change(textureRetained, textureFree, "textures"), 0);  // kept for reuse

        const GLuint buffer = NoxGlPool_use(context, NoxGlPool_ArrayBuffer, bufferBytes);
        ASSERT_NE(buffer, 0u);
        NoxGlPool_retain(buffer);
        const auto bufferRetained = glSection();
        EXPECT_EQ(inUseChange(textureFree, bufferRetained, "buffers", "freeBuffers"), 1);
        EXPECT_EQ(inUseChange(textureFree, bufferRetained, "textures", "freeTextures"), 0);
        EXPECT_EQ(change(textureFree, bufferRetained, "retainedBuffers"), 1);
        EXPECT_EQ(change(textureFree, bufferRetained, "retainedTextures"), 0);
        NoxGlPool_release(NoxGlPool_ArrayBuffer, bufferBytes, buffer);
        const auto bufferFree = glSection();
        EXPECT_EQ(change(bufferRetained, bufferFree, "retainedBuffers"), -1);
        EXPECT_EQ(change(bufferRetained, bufferFree, "freeBuffers"), 1);
        EXPECT_EQ(change(bufferRetained, bufferFree, "freeTextures"), 0);
        EXPECT_EQ(change(bufferRetained, bufferFree, "buffers"), 0);

        // A bare name (storage of the caller's) waits for deletion until the next use.
        const GLuint bare = NoxGlTexturePool_use(context, NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D,
                                                 GL_RGBA, 0, 0, GL_RGBA, nullptr);
        NoxGlTexturePool_disuse(NoxGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 0, 0, bare);
        EXPECT_EQ(glSection().at("namesToDelete"), 1);

        const auto beforeShaders = glSection();
        const char *vertex =
            "#version 120\nattribute vec4 position;\nvoid main() { gl_Position = position * 0.25; }\n";
        const char *fragment = "#version 120\nvoid main() { gl_FragColor = vec4(0.75, 0.5, 0.25, 1.0); }\n";
        NoxShaderIssues issues;
        const GLuint v = NoxGlShader_use(context, GL_VERTEX_SHADER, vertex, &issues);
        const GLuint f = NoxGlShader_use(context, GL_FRAGMENT_SHADER, fragment, &issues);
        const auto shadersMade = glSection();
        EXPECT_EQ(change(beforeShaders, shadersMade, "shaders"), 2);
        EXPECT_EQ(change(beforeShaders, shadersMade, "programs"), 0);
        NoxGlProgram program = NoxGlProgram_use(context, "reported", v, 0, f, 0, 0, &issues);
        ASSERT_NE(program.programName, 0u) << test_support::issuesText(issues);
        const auto programMade = glSection();
        EXPECT_EQ(change(shadersMade, programMade, "programs"), 1);
        EXPECT_EQ(change(shadersMade, programMade, "shaders"), 0);
    });

    NoxIoSurface surface = nullptr;
    std::map<std::string, int64_t> beforeSurface, surfaceUsed;
    test_support::perform([&](NoxGlContext context) {
        beforeSurface = glSection();
        GLuint texture = 0;
        surface = NoxIoSurfacePool_use(context, 29, 5, &texture);
        surfaceUsed = glSection();
    });
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(inUseChange(beforeSurface, surfaceUsed, "surfaces", "freeSurfaces"), 1);
    NoxIoSurfacePool_disuse(surface, true);
    const auto handedOut = glSection();
    EXPECT_EQ(change(surfaceUsed, handedOut, "freeSurfaces"), 1);
    EXPECT_EQ(change(surfaceUsed, handedOut, "handedOutSurfaces"), 1);
    EXPECT_EQ(change(surfaceUsed, handedOut, "surfaces"), 0);
    NoxIoSurfacePool_signal(surface);  // as the reader does
    EXPECT_EQ(change(handedOut, glSection(), "handedOutSurfaces"), -1);
}

}  // namespace
