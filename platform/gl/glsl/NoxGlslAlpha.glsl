// Sampling textures, and discarding fragments that can't be seen.
//
// Colours are premultiplied by alpha throughout the system; sampling returns them as stored.
//
// Also the image-sampling functions that the shader type's image macros expand to
// (IMG_PIXEL → VVSAMPLER_2DBYPIXEL, IMG_NORM_PIXEL → VVSAMPLER_2DBYNORM, and their rectangle forms):
// they take the image's rectangle ((0, 0, 1, 1) for 2D textures, (0, 0, width, height) for rectangle
// textures), its size in pixels and whether it is upside down, then the position in pixels (BYPIXEL) or
// in 0..1 (BYNORM). isf_FragNormCoord, the fragment's position over the output in 0..1, is the texture
// coordinate that the vertex stage passes on (fragmentTextureCoordinate), which the fragment source
// declares.

#extension GL_ARB_texture_rectangle : enable

vec4 NoxGlsl_sample(sampler2D image, vec2 coordinate)
{
    return texture2D(image, coordinate);
}

vec4 NoxGlsl_sampleRect(sampler2DRect image, vec2 coordinate)
{
    return texture2DRect(image, coordinate);
}

// Discards the fragment when its alpha rounds to 0 in 8 bits. A macro, so that a vertex stage may include
// this file (discard exists only in fragment stages).
#define NoxGlsl_discardInvisible(alpha) if ((alpha) < 1. / 512.) discard

#define isf_FragNormCoord fragmentTextureCoordinate

vec2 NoxGlsl_imageCoordinate(vec4 imageRect, vec2 normalized, bool flip)
{
    if (flip)
        normalized.y = 1. - normalized.y;
    return imageRect.xy + normalized * imageRect.zw;
}

vec4 VVSAMPLER_2DBYPIXEL(sampler2D image, vec4 imageRect, vec2 imageSize, bool flip, vec2 pixel)
{
    return texture2D(image, NoxGlsl_imageCoordinate(imageRect, pixel / imageSize, flip));
}
vec4 VVSAMPLER_2DBYPIXEL(sampler2D image, vec4 imageRect, vec2 imageSize, int flip, vec2 pixel)
{
    return VVSAMPLER_2DBYPIXEL(image, imageRect, imageSize, flip != 0, pixel);
}

vec4 VVSAMPLER_2DBYNORM(sampler2D image, vec4 imageRect, vec2 imageSize, bool flip, vec2 normalized)
{
    return texture2D(image, NoxGlsl_imageCoordinate(imageRect, normalized, flip));
}
vec4 VVSAMPLER_2DBYNORM(sampler2D image, vec4 imageRect, vec2 imageSize, int flip, vec2 normalized)
{
    return VVSAMPLER_2DBYNORM(image, imageRect, imageSize, flip != 0, normalized);
}

vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect image, vec4 imageRect, vec2 imageSize, bool flip, vec2 pixel)
{
    return texture2DRect(image, NoxGlsl_imageCoordinate(imageRect, pixel / imageSize, flip));
}
vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect image, vec4 imageRect, vec2 imageSize, int flip, vec2 pixel)
{
    return VVSAMPLER_2DRECTBYPIXEL(image, imageRect, imageSize, flip != 0, pixel);
}

vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect image, vec4 imageRect, vec2 imageSize, bool flip, vec2 normalized)
{
    return texture2DRect(image, NoxGlsl_imageCoordinate(imageRect, normalized, flip));
}
vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect image, vec4 imageRect, vec2 imageSize, int flip, vec2 normalized)
{
    return VVSAMPLER_2DRECTBYNORM(image, imageRect, imageSize, flip != 0, normalized);
}
