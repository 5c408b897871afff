/*
 * Draws the frosted image by one of two routes fed from the same port values. On the CPU backend
 * the event tries the memory kernel first, and a null from it falls through to the shaders. The
 * shader route may first render the displacement into a small noise image, which the main shader
 * then reads. Both shaders live in the instance from init to fini, and each event that draws with
 * them sets their values again beforehand.
 */
#include "node/nox.image/nox.image.frost.h"

#include <cstdlib>

#include "library/NoxImageKernels.hh"
#include "library/NoxImageRenderer.h"
#include "node/nox.image/NoxImageCpu.hh"
#include "platform/heap/NoxHeap.h"
#include "type/NoxImageBackend.h"

namespace {

/// The frost on the CPU backend, from the values the shader would be given; null when the image isn't one
/// the kernels take (then the shader draws it).
NoxImage frostInMemory(NoxImage image, const NoxFrostedGlassValues &values, NoxInteger levels,
                       NoxInteger iterations, NoxReal noiseScale, NoxReal spacing) {
    nox::image::CpuInput input;
    // Checked before the output is made, so a refused image, such as one of 16-bit depth, costs no
    // allocation.
    if (!nox::image::cpuInputOf(image, &input)) return nullptr;
    unsigned char *pixels = nullptr;
    NoxImage result = nox::image::makeCpuOutput(image, &pixels);
    if (!result) return nullptr;
    uint32_t fieldWide = 0, fieldHigh = 0;
    // The GL backend's rule for its noise image, from the same port values, for every field.
    if (!NoxShader_getFrostedGlassNoiseFieldSize(levels, iterations, noiseScale, spacing, input.view.width,
                                                 input.view.height, &fieldWide, &fieldHigh))
        fieldWide = fieldHigh = 0;
    // The size goes in as 0 by 0 when the rule above gives no noise field.
    if (!nox::kernels::frost(input.view, nox::image::mutableViewOf(result, pixels), values, fieldWide,
                             fieldHigh)) {
        // The output starts with count 0, so it is raised to 1 and dropped again: the release to 0
        // is what frees it.
        NoxRetain(result);
        NoxRelease(result);
        return nullptr;
    }
    return result;
}

}  // namespace

extern "C" {

const char *nox_image_frost__moduleDetails =
    "{ \"title\" : \"Frost Image\", \"keywords\" : [ \"filter\", \"texture\", \"perlin\", \"simplex\", "
    "\"gradient\", \"blur\", \"bend\", \"tint\", \"refraction\", \"diffraction\" ], \"version\" : \"1.1.0\", "
    "\"dependencies\" : [ \"NoxImageRenderer\" ], \"node\" : { \"exampleCompositions\" : [ "
    "\"ShowFrostNoise.nox\", \"MakeDriftingClouds.nox\" ] } }";

nox_image_frost_Instance *nox_image_frost__nodeInstanceInit(void) {
    // Zeroed memory keeps both shader fields null until they are filled in below.
    auto *instance = static_cast<nox_image_frost_Instance *>(calloc(1, sizeof(nox_image_frost_Instance)));
    if (!instance) return nullptr;
    NoxRegister(instance, free);
    instance->frostedGlassShader = NoxShader_makeFrostedGlassShader();
    // This reference, like the one on the noise shader, belongs to the instance and is given back
    // in fini.
    NoxRetain(instance->frostedGlassShader);
    instance->noiseShader = NoxShader_makeFrostedGlassNoiseShader();
    NoxRetain(instance->noiseShader);
    return instance;
}

void nox_image_frost__nodeInstanceEvent(nox_image_frost_Instance **instance, NoxImage image, NoxColor color,
                                        NoxReal brightness, NoxPoint2d noiseCenter, NoxReal noiseTime,
                                        NoxReal noiseAmount, NoxReal noiseScale, NoxReal chromaticAberration,
                                        NoxInteger levels, NoxReal roughness, NoxReal spacing,
                                        NoxInteger iterations, NoxImage *frostedImage) {
    if (!frostedImage) return;
    *frostedImage = nullptr;
    // The output is already null here, so this and the size check below leave no stale image
    // behind.
    if (!image || !instance || !*instance) return;
    NoxShader shader = (*instance)->frostedGlassShader;
    // A height of 0 would break the division for the aspect ratio, and a side beyond 32 bits would
    // be cut short by the casts further down.
    if (!image->pixelsWide || !image->pixelsHigh || image->pixelsWide > UINT32_MAX ||
        image->pixelsHigh > UINT32_MAX)
        return;

    // Width over height, divided as doubles and only then narrowed: 1920 by 1080 gives about
    // 1.778.
    const float aspectRatio =
        static_cast<float>(static_cast<double>(image->pixelsWide) / static_cast<double>(image->pixelsHigh));
    if (NoxImageBackend_get() == NoxImageBackend_Cpu) {
        const NoxFrostedGlassValues values = NoxShader_getFrostedGlassValues(
            levels, iterations, color, brightness, noiseCenter, noiseTime, noiseAmount, noiseScale,
            chromaticAberration, roughness, spacing, aspectRatio);
        // The assignment is the test: an image ends the event here, while null carries on to the
        // shaders.
        if ((*frostedImage = frostInMemory(image, values, levels, iterations, noiseScale, spacing))) return;
    }
    NoxShader_setFrostedGlassShaderValues(shader, levels, iterations, color, brightness, noiseCenter,
                                          noiseTime, noiseAmount, noiseScale, chromaticAberration, roughness,
                                          spacing, aspectRatio);
    uint32_t noiseWide = 0, noiseHigh = 0;
    NoxImage noise = nullptr;
    // When this returns false, `noise` stays null and no extra pass is drawn.
    if (NoxShader_getFrostedGlassNoiseImageSize(
            levels, iterations, noiseScale, spacing, static_cast<uint32_t>(image->pixelsWide),
            static_cast<uint32_t>(image->pixelsHigh), &noiseWide, &noiseHigh)) {
        NoxShader noiseShader = (*instance)->noiseShader;
        // The noise shader needs the very values the frost shader got, or the stored displacement
        // would belong to a different frost. The aspect ratio is still the input image's, not one
        // worked out from the noise image's rounded size.
        NoxShader_setFrostedGlassShaderValues(noiseShader, levels, iterations, color, brightness, noiseCenter,
                                              noiseTime, noiseAmount, noiseScale, chromaticAberration,
                                              roughness, spacing, aspectRatio);
        // Has to be rendered before the main pass, which samples it. At a quarter of each side, a
        // 1920 by 1080 input needs 480 by 270 noise pixels, a sixteenth of the full count.
        noise = NoxImageRenderer_render(noiseShader, noiseWide, noiseHigh, NoxImageColorDepth_16);
    }
    // Without a noise image (none needed, or drawing it failed) the frost works the noise out per pixel.
    NoxShader_setFrostedGlassNoiseImage(shader, noise);
    NoxShader_setUniform_NoxImage(shader, "colorBuffer", image);
    *frostedImage =
        NoxImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
                                static_cast<uint32_t>(image->pixelsHigh), NoxImage_getColorDepth(image));
}

// Gives back the two references taken at init and clears the fields so no dangling pointers
// remain; the instance's own memory is freed through its registration.
void nox_image_frost__nodeInstanceFini(nox_image_frost_Instance **instance) {
    if (!instance || !*instance) return;
    NoxRelease((*instance)->frostedGlassShader);
    (*instance)->frostedGlassShader = nullptr;
    NoxRelease((*instance)->noiseShader);
    (*instance)->noiseShader = nullptr;
}

}  // extern "C"
