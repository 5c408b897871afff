#pragma once

// NoxShader: how to colour geometry, a reference-counted heap value. A shader holds GLSL sources for up to
// three primitive kinds (points, lines, triangles; picked by the element assembly method) and a set of
// named uniform values. GL shaders and programs are built the first time a shader is used in the GPU
// context and kept for its life. Activation makes the program current, binds the images to texture units
// and uploads every stored uniform plus the ones the system supplies (TIMEDELTA, DATE, FRAMEINDEX, the
// noise textures perlinTexture and gradTexture, snapshots colorBuffer and depthBuffer of the framebuffer
// being drawn into); deactivation undoes the texture bindings.
//
// Image macros in the sources (expanded per stage when the program is built):
//   IMG_PIXEL(image, pixel), IMG_NORM_PIXEL(image, normalized)  sample an image by pixel or in 0..1
//   IMG_THIS_PIXEL(image), IMG_THIS_NORM_PIXEL(image)           sample at the fragment's position
//   IMG_SIZE(image), LIST_LENGTH(list)                          _image_imgSize, _list_length
//   //uniform NoxImage image                                    declares the image's sampler, 2D or
//                                                               rectangle by the image set for it
//
// Every operation takes the shader's lock (a one-permit semaphore); activation keeps it until
// deactivation, so a shader is never drawn twice at once and its values can't change during a draw.
// The GL operations run inside a NoxGlContext_perform block, with the context it receives.
//
// JSON form: {"pointer": address}. Reading it uses an address only when it is a live shader of this
// process; any other address reads as null.

#include <stdbool.h>
#include <stdint.h>

#include "gpu/NoxGlContext.hh"
#include "gpu/NoxGlsl.hh"
#include "type/NoxBoolean.h"
#include "type/NoxColor.h"
#include "type/NoxImage.h"
#include "type/NoxInteger.h"
#include "type/NoxMesh.h"
#include "type/NoxPoint2d.h"
#include "type/NoxPoint3d.h"
#include "type/NoxPoint4d.h"
#include "type/NoxReal.h"
#include "type/list/NoxList_NoxBoolean.h"
#include "type/list/NoxList_NoxColor.h"
#include "type/list/NoxList_NoxInteger.h"
#include "type/list/NoxList_NoxPoint2d.h"
#include "type/list/NoxList_NoxPoint3d.h"
#include "type/list/NoxList_NoxPoint4d.h"
#include "type/list/NoxList_NoxReal.h"

struct json_object;

/// The shader record (type/NoxShaderPrivate.hh), registered with the reference counter with the
/// deallocator NoxShader_free.
typedef struct _NoxShader *NoxShader;

extern "C" {

/// Module metadata (JSON): title, description, keywords, version, dependencies.
extern const char *NoxShader__moduleDetails;

// ---- Making and filling

/// An empty shader named `name` (null reads as ""): no sources, no uniforms, not transparent.
NoxShader NoxShader_make(const char *name);
/// A shader named by the file, whose vertex, geometry and fragment sources (includes resolved) become its
/// triangle program. Null for a null file.
NoxShader NoxShader_makeFromFile(const NoxShaderFile *shaderFile);
/// Sets the sources of the method's program. An empty or null vertex source gives the default one (which
/// passes `fragmentTextureCoordinate`, and `fragmentVertexColor` too when the fragment source uses it);
/// empty or null geometry and fragment sources leave those stages as they were. Nothing for a null shader.
void NoxShader_addSource(NoxShader shader, NoxMesh_ElementAssemblyMethod method, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource);
void NoxShader_setExpectedOutputPrimitiveCount(NoxShader shader, NoxMesh_ElementAssemblyMethod method,
                                               unsigned int count);
/// 0 for a null shader; 1 when made.
unsigned int NoxShader_getExpectedOutputPrimitiveCount(NoxShader shader,
                                                       NoxMesh_ElementAssemblyMethod method);
void NoxShader_setMayChangeOutputPrimitiveCount(NoxShader shader, NoxMesh_ElementAssemblyMethod method,
                                                bool mayChange);
/// False for a null shader.
bool NoxShader_getMayChangeOutputPrimitiveCount(NoxShader shader, NoxMesh_ElementAssemblyMethod method);
/// Forces output with an alpha channel (see NoxShader_isOpaque).
void NoxShader_setTransparent(NoxShader shader, bool isTransparent);
/// True when none of the three programs has a compiled fragment stage; false for a null shader.
bool NoxShader_isTransformFeedback(NoxShader shader);

// ---- Uniform values
//
// Each setter stores the value under the name, replacing the type and value of a uniform already stored
// under it; images and lists are retained while stored. Colours are stored premultiplied by alpha, as
// shaders take them. Nothing for a null shader or name.

void NoxShader_setUniform_NoxImage(NoxShader shader, const char *name, NoxImage image);
void NoxShader_setUniform_NoxBoolean(NoxShader shader, const char *name, NoxBoolean value);
void NoxShader_setUniform_NoxInteger(NoxShader shader, const char *name, NoxInteger value);
void NoxShader_setUniform_NoxReal(NoxShader shader, const char *name, NoxReal value);
void NoxShader_setUniform_NoxPoint2d(NoxShader shader, const char *name, NoxPoint2d value);
void NoxShader_setUniform_NoxPoint3d(NoxShader shader, const char *name, NoxPoint3d value);
void NoxShader_setUniform_NoxPoint4d(NoxShader shader, const char *name, NoxPoint4d value);
void NoxShader_setUniform_NoxColor(NoxShader shader, const char *name, NoxColor value);
void NoxShader_setUniform_NoxList_NoxBoolean(NoxShader shader, const char *name, NoxList_NoxBoolean list);
void NoxShader_setUniform_NoxList_NoxInteger(NoxShader shader, const char *name, NoxList_NoxInteger list);
void NoxShader_setUniform_NoxList_NoxReal(NoxShader shader, const char *name, NoxList_NoxReal list);
void NoxShader_setUniform_NoxList_NoxPoint2d(NoxShader shader, const char *name, NoxList_NoxPoint2d list);
void NoxShader_setUniform_NoxList_NoxPoint3d(NoxShader shader, const char *name, NoxList_NoxPoint3d list);
void NoxShader_setUniform_NoxList_NoxPoint4d(NoxShader shader, const char *name, NoxList_NoxPoint4d list);
/// Stores a copy of the list with every colour premultiplied.
void NoxShader_setUniform_NoxList_NoxColor(NoxShader shader, const char *name, NoxList_NoxColor list);
/// Column-major matrices (4, 9 or 16 floats), copied. A null matrix is ignored.
void NoxShader_setUniform_mat2(NoxShader shader, const char *name, const float *matrix);
void NoxShader_setUniform_mat3(NoxShader shader, const char *name, const float *matrix);
void NoxShader_setUniform_mat4(NoxShader shader, const char *name, const float *matrix);

/// The image of the first image uniform named `name`, or null. The image is not retained for the caller.
NoxImage NoxShader_getUniform_NoxImage(NoxShader shader, const char *name);
/// The first image uniform that holds an image, or null. Not retained for the caller.
NoxImage NoxShader_getFirstImage(NoxShader shader);

// ---- Using the shader in the GPU context (inside a NoxGlContext_perform block)

/// Builds the method's program if it isn't built yet, reporting problems to `issues` (else to the log).
/// A program whose build failed is not attempted again. True when the program is built.
bool NoxShader_upload(NoxShader shader, NoxMesh_ElementAssemblyMethod method, NoxGlContext context,
                      NoxShaderIssues *issues);
/// Builds the program if needed, then writes the GL attribute locations of "position", "normal",
/// "textureCoordinate" and "vertexColor" (-1 when the program has none) through the non-null pointers.
/// False when the program can't be built.
bool NoxShader_getAttributeLocations(NoxShader shader, NoxMesh_ElementAssemblyMethod method,
                                     NoxGlContext context, GLint *positionAttribute, GLint *normalAttribute,
                                     GLint *textureCoordinateAttribute, GLint *colorAttribute);
/// Makes the method's program current and uploads the uniforms. On success the shader stays locked until
/// NoxShader_deactivate, and the program is written through `outputProgram` (when non-null). False (and
/// logged) when the program can't be built, or for a null shader.
bool NoxShader_activate(NoxShader shader, NoxMesh_ElementAssemblyMethod method, NoxGlContext context,
                        NoxGlProgram *outputProgram);
/// Unbinds what activation bound, releases the framebuffer snapshots and unlocks the shader. Call it once
/// after each successful activation.
void NoxShader_deactivate(NoxShader shader, NoxMesh_ElementAssemblyMethod method, NoxGlContext context);
/// Forgets the program made current on the context (and makes none current), for code that changes the
/// current program itself.
void NoxShader_resetContext(NoxGlContext context);

/// Whether what the shader draws is fully opaque, so that it may be drawn into a texture without alpha.
/// Not opaque: a transparent shader, or one with a colour uniform of alpha below 1, a colour list that
/// isn't all opaque, a real named "alpha" below 1, or an image whose format stores alpha. A null shader
/// is opaque.
bool NoxShader_isOpaque(NoxShader shader);

// ---- Coordinates

/// A point in the system's coordinates over an image (x from -1 to 1) as a texture coordinate in 0..1.
NoxPoint2d NoxShader_samplerCoordinatesFromNoxCoordinates(NoxPoint2d point, NoxImage image);
/// A size in the system's coordinates as a size in texture coordinates.
NoxReal NoxShader_samplerSizeFromNoxSize(NoxReal size);
/// A point in 0..1 as a position in a rectangle texture of the size.
NoxPoint2d NoxShader_samplerRectCoordinatesFromNormalizedCoordinates(NoxPoint2d point,
                                                                     unsigned long pixelsWide,
                                                                     unsigned long pixelsHigh);
/// Non-null and not the default shader.
bool NoxShader_isPopulated(NoxShader shader);

// ---- Type module

/// Null JSON gives null; {"pointer": address} gives the shader at that address when it is a live shader
/// (else null); any other JSON gives the default shader.
NoxShader NoxShader_makeFromJson(struct json_object *json);
/// {"pointer": address}; null for a null shader. The caller owns the object.
struct json_object *NoxShader_getJson(NoxShader shader);
/// The same as NoxShader_getJson: a shader can't leave the process.
struct json_object *NoxShader_getInterprocessJson(NoxShader shader);
/// A copy of the shader's name; "No shader" for null. The caller frees it.
char *NoxShader_getSummary(NoxShader shader);
NoxShader NoxShader_makeFromString(const char *text);
/// Compact JSON text ("null" for null); the caller frees it.
char *NoxShader_getString(NoxShader shader);
char *NoxShader_getInterprocessString(NoxShader shader);
void NoxShader_retain(NoxShader shader);
void NoxShader_release(NoxShader shader);
/// The deallocator: releases the stored images and lists and frees the record.
void NoxShader_free(void *shader);

// ---- Built-in shaders (type/NoxShaderShaders.cpp)

/// "Default Shader (Checkerboard)": made once, never freed.
NoxShader NoxShader_makeDefaultShader(void);
/// "Image Shader (Unlit)": the image × vertex colour × alpha; a null image draws with no texture bound.
NoxShader NoxShader_makeUnlitImageShader(NoxImage image, NoxReal alpha);
/// "Image Shader (Unlit, AlphaPassthru)": the 2D image as it is (mirrored vertically with `flip`).
NoxShader NoxShader_makeUnlitAlphaPassthruImageShader(NoxImage image, bool flip);
/// "Image Shader (GL_TEXTURE_RECTANGLE)": a rectangle image × alpha; null for a null image.
NoxShader NoxShader_makeGlTextureRectangleShader(NoxImage image, NoxReal alpha);
/// "Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)": a rectangle image as it is; null for a null image.
NoxShader NoxShader_makeGlTextureRectangleAlphaPassthruShader(NoxImage image, bool flip);
/// "Color Shader (Unlit)": the colour × vertex colour.
NoxShader NoxShader_makeUnlitColorShader(NoxColor color);
/// "Circle Shader": a centred disc of the colour, its edge softer as `sharpness` falls.
NoxShader NoxShader_makeUnlitCircleShader(NoxColor color, NoxReal sharpness);
/// "Checkmark Shader": a tick filled with `color` and outlined with `lineColor`.
NoxShader NoxShader_makeUnlitCheckmarkShader(NoxColor color, NoxColor lineColor, NoxReal thickness);
/// "Rounded Rectangle Shader": a rounded rectangle filling the middle half of the quad.
NoxShader NoxShader_makeUnlitRoundedRectangleShader(NoxColor color, NoxReal sharpness, NoxReal roundness,
                                                    NoxReal aspect);
/// "Rounded Rectangle Track Shader": a progress track in a rounded rectangle.
NoxShader NoxShader_makeUnlitRoundedRectangleTrackShader(bool isHorizontal, NoxColor backgroundColor,
                                                         NoxColor activeColor, NoxReal sharpness,
                                                         NoxReal roundness, NoxReal aspect, NoxReal progress);
/// "Color Shader (Lit)": the colour lit by one light, with a highlight.
NoxShader NoxShader_makeLitColorShader(NoxColor diffuseColor, NoxColor highlightColor, NoxReal shininess);
/// "Image Shader (Lit)": the image lit by one light; null for a null image.
NoxShader NoxShader_makeLitImageShader(NoxImage image, NoxReal alpha, NoxColor highlightColor,
                                       NoxReal shininess);
/// "Image Details Shader (Lit)": the image lit, with a specular map and a normal map; null for a null image.
NoxShader NoxShader_makeLitImageDetailsShader(NoxImage image, NoxReal alpha, NoxImage specularImage,
                                              NoxImage normalImage);
/// "Linear Gradient Shader"; its values come from NoxShader_setLinearGradientShaderValues.
NoxShader NoxShader_makeLinearGradientShader(void);
/// "Radial Gradient Shader"; its values come from NoxShader_setRadialGradientShaderValues.
NoxShader NoxShader_makeRadialGradientShader(void);
/// "Frosted Glass Shader" (transparent); its values come from NoxShader_setFrostedGlassShaderValues and
/// the image to frost from the image uniform "colorBuffer".
NoxShader NoxShader_makeFrostedGlassShader(void);
/// The lit colour shader with a white highlight and shininess 0.9.
NoxShader NoxShader_make_NoxColor(NoxColor color);
/// The lit image shader with alpha 1, a white highlight and shininess 0.9.
NoxShader NoxShader_make_NoxImage(NoxImage image);
/// The shader itself, or the default shader for null.
NoxShader NoxShader_make_NoxShader(NoxShader shader);

/// The gradient from start to end through the colours. `aspect` is the output's width over its height;
/// `noiseAmount` dithers the colours (0 for none).
void NoxShader_setLinearGradientShaderValues(NoxShader shader, NoxList_NoxColor colors, NoxPoint2d start,
                                             NoxPoint2d end, NoxReal aspect, NoxReal noiseAmount);
/// The gradient from the centre (system coordinates) out to the radius through the colours, for an output
/// of the size.
void NoxShader_setRadialGradientShaderValues(NoxShader shader, NoxList_NoxColor colors, NoxPoint2d center,
                                             NoxReal radius, NoxReal pixelsWide, NoxReal pixelsHigh,
                                             NoxReal noiseAmount);
/// The frosted-glass values: the tint (`color` with red, green and blue × brightness, not premultiplied),
/// the noise field's centre (system coordinates), time, displacement amount (÷ 10, at least 0) and scale
/// (its inverse), the channel spread (0 to 2), the octaves (`levels`, at least 1), their amplitude and
/// frequency factors, the number of fields averaged (`iterations`, at least 1), and the input's width
/// over its height.
void NoxShader_setFrostedGlassShaderValues(NoxShader shader, NoxInteger levels, NoxInteger iterations,
                                           NoxColor color, NoxReal brightness, NoxPoint2d noiseCenter,
                                           NoxReal noiseTime, NoxReal noiseAmount, NoxReal noiseScale,
                                           NoxReal chromaticAberration, NoxReal roughness, NoxReal spacing,
                                           NoxReal aspectRatio);
/// The frosted-glass values as the shaders take them, in single precision, as
/// NoxShader_setFrostedGlassShaderValues computes them: the uniforms "color", "noisePosition", "noiseTime",
/// "noiseAmount", "noiseScale", "chromaticAberration", "iterations", "levels", "roughness", "spacing", and
/// the aspect ratio the noise works in. The CPU image backend's frost takes them from here too, so that the
/// two backends can't drift apart.
typedef struct NoxFrostedGlassValues {
    float color[4];
    float noisePosition[2];
    float noiseTime;
    float noiseAmount;
    float noiseScale;
    float chromaticAberration;
    NoxInteger iterations;
    NoxInteger levels;
    float roughness;
    float spacing;
    float aspectRatio;
} NoxFrostedGlassValues;
NoxFrostedGlassValues NoxShader_getFrostedGlassValues(NoxInteger levels, NoxInteger iterations,
                                                      NoxColor color, NoxReal brightness,
                                                      NoxPoint2d noiseCenter, NoxReal noiseTime,
                                                      NoxReal noiseAmount, NoxReal noiseScale,
                                                      NoxReal chromaticAberration, NoxReal roughness,
                                                      NoxReal spacing, NoxReal aspectRatio);
/// "Frosted Glass Noise Shader" (transparent): draws the frosted glass's displacement (noise × amount ÷
/// 10), the first field's in red and green and the second's in blue and alpha, from the values that
/// NoxShader_setFrostedGlassShaderValues gives it (the frosted-glass shader's own). Drawn into a half-float
/// image of NoxShader_getFrostedGlassNoiseImageSize and given to the frosted-glass shader with
/// NoxShader_setFrostedGlassNoiseImage, it stands in for the noise worked out at every pixel.
NoxShader NoxShader_makeFrostedGlassNoiseShader(void);
/// The size of the noise image for a frost with these port values over an image of this size: a quarter
/// of its width and height, rounded up, where the finest octave's features span at least 32 texels per
/// noise unit and at most two fields are averaged. There the filtered image differs from the noise at
/// every pixel by a small fraction of a pixel and costs llvmpipe about a third of the frost. False
/// (work it out per pixel) otherwise, or for a zero size; the outputs may be null.
bool NoxShader_getFrostedGlassNoiseImageSize(NoxInteger levels, NoxInteger iterations, NoxReal noiseScale,
                                             NoxReal spacing, uint32_t pixelsWide, uint32_t pixelsHigh,
                                             uint32_t *noiseWide, uint32_t *noiseHigh);
/// The same rule for the CPU image backend's noise field, which holds every field however many are
/// averaged (the noise image's four channels hold two).
bool NoxShader_getFrostedGlassNoiseFieldSize(NoxInteger levels, NoxInteger iterations, NoxReal noiseScale,
                                             NoxReal spacing, uint32_t pixelsWide, uint32_t pixelsHigh,
                                             uint32_t *noiseWide, uint32_t *noiseHigh);
/// Gives a frosted-glass shader its displacement as an image drawn by the noise shader, retained as the
/// image uniform "frostNoise"; null works the noise out per pixel again (the default). Set it after
/// NoxShader_setFrostedGlassShaderValues, with values of the same levels and iterations.
void NoxShader_setFrostedGlassNoiseImage(NoxShader shader, NoxImage noise);

/// The gradient strip of the gradient shaders: 16 × n − 15 texels blending each colour into the next
/// (premultiplied), 8 bits per channel, BGR when every colour is opaque and BGRA otherwise. A null or
/// empty list gives one transparent texel. Null when no image could be made.
NoxImage NoxShader_makeGradientStrip(NoxList_NoxColor colors);

}  // extern "C"
