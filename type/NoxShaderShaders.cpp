// The built-in shaders: image copies, solid colours, shapes, lit surfaces, gradients and frosted glass.
//
// Sources are GLSL 1.20. A shader that draws all three primitive kinds gives its point and line programs
// a vertex stage that hands world-space attributes to the library's geometry stages (trianglePoint.glsl,
// triangleLine.glsl), which turn each point or line into two triangles.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/heap/NoxHeap.h"
#include "type/NoxShaderPrivate.hh"

namespace {

// ---- Shared stages

/// The vertex stage of the point and line programs.
const char *const primitiveVertexSource = R"(#version 120
#include "NoxGlslProjection.glsl"
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec4 geometryPosition;
varying vec3 geometryNormal;
varying vec2 geometryTextureCoordinate;
varying vec4 geometryVertexColor;
void main()
{
    geometryPosition = modelviewMatrix * vec4(position, 1.);
    vec3 worldNormal = mat3(modelviewMatrix) * normal;
    geometryNormal = dot(worldNormal, worldNormal) > 0. ? normalize(worldNormal) : vec3(0., 0., 1.);
    geometryTextureCoordinate = textureCoordinate;
    geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = NoxGlsl_projectPosition(geometryPosition);
}
)";

// Only the directives stand here; the body comes in through the include. GLSL wants `#version`
// first and `#extension` before any other code, so both must stay ahead of the include. The
// stage's inputs are the `geometry...` varyings that primitiveVertexSource writes, so a renamed
// varying has to change in both places.
const char *const pointGeometrySource =
    "#version 120\n#extension GL_EXT_geometry_shader4 : enable\n#include \"trianglePoint.glsl\"\n";
// The line counterpart of pointGeometrySource: same vertex stage in front of it and same fragment
// stage behind it, so the two includes have to hand on the same `fragment...` varyings.
const char *const lineGeometrySource =
    "#version 120\n#extension GL_EXT_geometry_shader4 : enable\n#include \"triangleLine.glsl\"\n";

/// The vertex stage of the lit triangle programs: world-space position and normal for the lighting.
const char *const litVertexSource = R"(#version 120
#include "NoxGlslProjection.glsl"
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec3 normal;
attribute vec2 textureCoordinate;
attribute vec4 vertexColor;
varying vec4 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    fragmentPosition = modelviewMatrix * vec4(position, 1.);
    vec3 worldNormal = mat3(modelviewMatrix) * normal;
    // Geometry without normals (the image renderer's quad) faces the viewer.
    fragmentNormal = dot(worldNormal, worldNormal) > 0. ? normalize(worldNormal) : vec3(0., 0., 1.);
    fragmentTextureCoordinate = textureCoordinate;
    fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = NoxGlsl_projectPosition(fragmentPosition);
}
)";

/// Gives the shader its triangle program and, for `allThree`, point and line programs with the same
/// fragment computation (`primitiveFragment`, or the triangle one when empty).
void addSources(NoxShader shader, const char *triangleVertex, const std::string &triangleFragment,
                bool allThree, const std::string &primitiveFragment = "") {
    // `triangleVertex` may be null, and many of the makers below pass null. Their fragment stages
    // still read `fragmentTextureCoordinate`, and some of them `fragmentVertexColor`, so whichever
    // vertex stage is linked in must write these varyings.
    NoxShader_addSource(shader, NoxMesh_IndividualTriangles, triangleVertex, nullptr,
                        triangleFragment.c_str());
    // With `allThree` false the shader gets no point or line program from here; a maker that wants
    // them adds them itself, as NoxShader_makeUnlitColorShader does.
    if (!allThree) return;
    // A reference to one of the two parameters, so no source is copied; both strings outlive the
    // calls below that take their c_str(). The frosted glass passes a separate fragment here,
    // because its point and line programs do without the vertex colour.
    const std::string &fragment = primitiveFragment.empty() ? triangleFragment : primitiveFragment;
    NoxShader_addSource(shader, NoxMesh_Points, primitiveVertexSource, pointGeometrySource, fragment.c_str());
    NoxShader_addSource(shader, NoxMesh_IndividualLines, primitiveVertexSource, lineGeometrySource,
                        fragment.c_str());
    // The counts have to agree with what the geometry stages emit, which is two triangles for each
    // point and for each line. If a geometry stage is changed to emit more, these numbers change
    // with it.
    NoxShader_setExpectedOutputPrimitiveCount(shader, NoxMesh_Points, 2);
    NoxShader_setExpectedOutputPrimitiveCount(shader, NoxMesh_IndividualLines, 2);
}

void setObjectScale(NoxShader shader, float scale) {
    nox::ShaderLock lock(shader);
    shader->objectScale = scale;
}

// Clamps in double before narrowing: 1.7 gives 1, -3 gives 0. NaN gives 0 as well, since fmax
// returns its other argument when one of them is NaN.
float clampUnit(double value) {
    return static_cast<float>(std::fmin(std::fmax(value, 0.), 1.));
}

// ---- Fragment sources

// "blah" (set to 42, 42, 42, 42) keeps its name because callers know these shaders' uniforms by it: a
// placeholder written to gl_FragColor before the real colour, so the uniform stays in the program.
const char *const checkerboardFragmentSource = R"(#version 120
uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;
void main()
{
    gl_FragColor = blah;
    // 8 × 8 squares alternating between two gradients of the texture coordinate. The square wave is
    // averaged over the pixel's footprint, so that squares smaller than a pixel blend instead of flickering.
    vec2 cell = fragmentTextureCoordinate * 8.;
    vec2 footprint = max(fwidth(cell), vec2(1e-4));
    vec2 wave = 2. * (abs(fract((cell - .5 * footprint) * .5) - .5) - abs(fract((cell + .5 * footprint) * .5) - .5))
              / footprint;
    float checker = .5 - .5 * wave.x * wave.y;
    vec2 t = fragmentTextureCoordinate;
    vec3 light = vec3(.6 + .4 * t.x, .6 + .4 * t.y, 1.);
    vec3 dark = vec3(.15 + .2 * t.y, .15, .15 + .2 * t.x);
    vec3 rgb = mix(dark, light, checker);
    if (!gl_FrontFacing)
        rgb *= .25;
    gl_FragColor = vec4(rgb, 1.);
}
)";

// The sample is multiplied by alpha in all four channels, colour included, which is how a
// premultiplied colour is faded; scaling the alpha channel alone would leave it too bright. The
// name `texture` is free in GLSL 1.20 but is a built-in function from 1.30 on, so raising the
// version means renaming this uniform and the string the makers set it by.
const char *const unlitImageFragmentSource = R"(#version 120
#include "NoxGlslAlpha.glsl"
uniform sampler2D texture;
uniform float alpha;
uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    gl_FragColor = blah;
    vec4 color = NoxGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
    NoxGlsl_discardInvisible(color.a);
    gl_FragColor = color;
}
)";

// Builds one of four sources, from two sampler kinds and two orientations. A rectangle sampler is
// addressed in texels, so the coordinate is multiplied by `textureSize`, and the flip has to come
// before that, while y still runs from 0 to 1. On a 200 × 100 image, (.5, .25) flipped becomes
// (.5, .75) and then texel (100, 75). Neither the vertex colour nor an alpha uniform enters the
// result, so the image's own alpha passes through.
std::string alphaPassthruFragmentSource(bool rectangle, bool flip) {
    const std::string coordinate = flip
                                       ? "vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y)"
                                       : "fragmentTextureCoordinate";
    return std::string(
               "#version 120\n"
               "#include \"NoxGlslAlpha.glsl\"\n") +
           (rectangle ? "uniform sampler2DRect texture;\n"
                        "uniform vec2 textureSize;\n"
                      : "uniform sampler2D texture;\n") +
           "varying vec2 fragmentTextureCoordinate;\n"
           "void main()\n"
           "{\n" +
           (rectangle ? "    vec4 color = NoxGlsl_sampleRect(texture, " + coordinate + " * textureSize);\n"
                      : "    vec4 color = NoxGlsl_sample(texture, " + coordinate + ");\n") +
           "    NoxGlsl_discardInvisible(color.a);\n"
           "    gl_FragColor = color;\n"
           "}\n";
}

// Texture coordinates from 0 to 1 are scaled to texels by `textureSize`, which the maker takes
// from the image. There is no vertex colour here, and no discard either: a fully transparent
// fragment is still written.
const char *const rectangleImageFragmentSource = R"(#version 120
#include "NoxGlslAlpha.glsl"
uniform sampler2DRect texture;
uniform float alpha;
uniform vec2 textureSize;
varying vec2 fragmentTextureCoordinate;
void main()
{
    gl_FragColor = NoxGlsl_sampleRect(texture, fragmentTextureCoordinate * textureSize) * alpha;
}
)";

// Passes on neither normal nor texture coordinate, since the fragment stage it is paired with
// reads just the vertex colour. Without vertex colours it hands over white, which leaves the
// uniform colour unchanged in the fragment's product.
const char *const unlitColorVertexSource = R"(#version 120
#include "NoxGlslProjection.glsl"
uniform mat4 modelviewMatrix;
uniform bool hasVertexColors;
attribute vec3 position;
attribute vec4 vertexColor;
varying vec4 fragmentVertexColor;
void main()
{
    fragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);
    gl_Position = NoxGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));
}
)";

// Serves the triangle program and the point and line programs alike: its one varying is written by
// unlitColorVertexSource in the first case and has to come from the geometry stages in the other
// two.
const char *const unlitColorFragmentSource = R"(#version 120
uniform vec4 color;
varying vec4 fragmentVertexColor;
void main()
{
    gl_FragColor = color * fragmentVertexColor;
}
)";

// At sharpness 0 the fade runs from the centre out to radius .5, at .5 from .125 to .375, and at 1
// both radii are .25, so the circle fills the middle half of the quad. The min and max keep
// smoothstep's edges in order, which it needs for a defined result, and the added pixel keeps them
// apart when they meet. Coverage multiplies all four channels, so the colour stays premultiplied.
const char *const circleFragmentSource = R"(#version 120
#include "NoxGlslAlpha.glsl"
uniform vec4 color;
uniform float sharpness;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    // Opaque inside radius sharpness / 4, transparent beyond 0.5 − sharpness / 4 (the two meet at
    // sharpness 1), the edge widened by one pixel so that it is antialiased.
    float radius = distance(fragmentTextureCoordinate, vec2(.5));
    float pixel = fwidth(radius);
    float inner = sharpness / 4.;
    float outer = .5 - sharpness / 4.;
    float coverage = 1. - smoothstep(min(inner, outer) - pixel, max(inner, outer) + pixel, radius);
    vec4 result = color * fragmentVertexColor * coverage;
    NoxGlsl_discardInvisible(result.a);
    gl_FragColor = result;
}
)";

// Works out a signed distance to a closed six-edge polygon. Each edge call lowers the distance and
// may flip `inside`, so an odd number of crossings means inside: from (.40, .30) the ray to the
// right meets just the second edge, at x = .48. The edges may come in any order but must close the
// outline. The division by edge.y is reached only when the end points lie on different sides of
// p.y, so it is never zero. Thickness 1 gives halfLine .05, a line .1 wide, laid over the fill.
const char *const checkmarkFragmentSource = R"(#version 120
#include "NoxGlslAlpha.glsl"
uniform vec4 color;
uniform vec4 lineColor;
uniform float thickness;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;

// Brings `distanceSquared` down to the squared distance from p to the edge a–b, and flips `inside` when a
// ray from p towards +x crosses the edge.
void NoxCheckmark_edge(vec2 p, vec2 a, vec2 b, inout float distanceSquared, inout bool inside)
{
    vec2 edge = b - a;
    vec2 w = p - a;
    vec2 nearest = w - edge * clamp(dot(w, edge) / dot(edge, edge), 0., 1.);
    distanceSquared = min(distanceSquared, dot(nearest, nearest));
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * edge.x / edge.y)
        inside = !inside;
}

void main()
{
    // The tick's outline: the short stroke down to the bottom corner, the long stroke up to the right.
    vec2 p = fragmentTextureCoordinate;
    float distanceSquared = 1e6;
    bool inside = false;
    NoxCheckmark_edge(p, vec2(.12, .52), vec2(.40, .22), distanceSquared, inside);
    NoxCheckmark_edge(p, vec2(.40, .22), vec2(.90, .72), distanceSquared, inside);
    NoxCheckmark_edge(p, vec2(.90, .72), vec2(.82, .80), distanceSquared, inside);
    NoxCheckmark_edge(p, vec2(.82, .80), vec2(.40, .38), distanceSquared, inside);
    NoxCheckmark_edge(p, vec2(.40, .38), vec2(.20, .60), distanceSquared, inside);
    NoxCheckmark_edge(p, vec2(.20, .60), vec2(.12, .52), distanceSquared, inside);
    float edgeDistance = sqrt(distanceSquared);
    float pixel = length(fwidth(p));
    float fill = 1. - smoothstep(-pixel, pixel, inside ? -edgeDistance : edgeDistance);
    // The outline is thickness / 10 of the quad wide.
    float halfLine = thickness * .05;
    float line = halfLine > 0. ? 1. - smoothstep(halfLine - pixel, halfLine + pixel, edgeDistance) : 0.;
    vec4 result = mix(color * fill, lineColor, line) * fragmentVertexColor;
    NoxGlsl_discardInvisible(result.a);
    gl_FragColor = result;
}
)";

/// The rounded rectangle of the rectangle and track shaders: `coverage` in the middle half of the quad.
const char *const roundedRectangleFunctions = R"(
// Signed distance from p to a rectangle of half size `halfSize` centred at the origin whose corners have
// the radius `radius`: negative inside.
float NoxRoundedRectangle_distance(vec2 p, vec2 halfSize, float radius)
{
    vec2 q = abs(p) - halfSize + radius;
    return length(max(q, 0.)) + min(max(q.x, q.y), 0.) - radius;
}

// How much of the pixel the rectangle covers. Lengths are in units of the quad's height; `aspect` is the
// quad's width over its height. Roundness 1 makes the short sides half circles; sharpness 0 blurs the
// edge over a quarter of the short side.
float NoxRoundedRectangle_coverage(vec2 textureCoordinate, float aspect, float sharpness, float roundness)
{
    vec2 p = (textureCoordinate - .5) * vec2(aspect, 1.);
    vec2 halfSize = vec2(.25 * aspect, .25);
    float shortHalf = min(halfSize.x, halfSize.y);
    float d = NoxRoundedRectangle_distance(p, halfSize, roundness * shortHalf);
    float soft = (1. - sharpness) * .25 * shortHalf + fwidth(d);
    return 1. - smoothstep(-soft, soft, d);
}
)";

// Assembled from pieces because GLSL needs the shared functions declared before main. With aspect
// 2 the quad is 2 × 1 in height units and halfSize is (.5, .25), so the rectangle measures 1 × .5.
// Roundness 1 then gives a corner radius of .25, and sharpness 0 softens the edge by .0625 plus
// one pixel to either side.
std::string roundedRectangleFragmentSource() {
    return std::string(R"(#version 120
#include "NoxGlslAlpha.glsl"
uniform vec4 color;
uniform float sharpness;
uniform float roundness;
uniform float aspect;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
)") + roundedRectangleFunctions +
           R"(
void main()
{
    float coverage = NoxRoundedRectangle_coverage(fragmentTextureCoordinate, aspect, sharpness, roundness);
    vec4 result = color * fragmentVertexColor * coverage;
    NoxGlsl_discardInvisible(result.a);
    gl_FragColor = result;
}
)";
}

// Uses the same coverage function as the rounded rectangle, so the track has the same outline for
// the same values, and splits its inside into two colours. Texture coordinate .25 is position 0
// along the track, .5 is .5 and .75 is 1. With progress .3 the active colour fills the first 30
// percent, with an edge one pixel wide to either side. The split is made before the coverage is
// applied, so both colours share the soft outline.
std::string trackFragmentSource() {
    return std::string(R"(#version 120
#include "NoxGlslAlpha.glsl"
uniform vec4 backgroundColor;
uniform vec4 activeColor;
uniform float sharpness;
uniform float roundness;
uniform float aspect;
uniform bool isHorizontal;
uniform float progress;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
)") + roundedRectangleFunctions +
           R"(
void main()
{
    float coverage = NoxRoundedRectangle_coverage(fragmentTextureCoordinate, aspect, sharpness, roundness);
    // The position along the track, 0 to 1 across the rectangle (left to right, or bottom to top).
    vec2 inTrack = (fragmentTextureCoordinate - .25) * 2.;
    float along = isHorizontal ? inTrack.x : inTrack.y;
    float pixel = fwidth(along);
    float active = 1. - smoothstep(progress - pixel, progress + pixel, along);
    vec4 result = mix(backgroundColor, activeColor, active) * fragmentVertexColor * coverage;
    NoxGlsl_discardInvisible(result.a);
    gl_FragColor = result;
}
)";
}

/// The lit shaders' fragment stage. `image` samples a texture (with `details`, also a specular and a
/// normal map); otherwise the diffuse colour is a uniform.
std::string litFragmentSource(bool image, bool details) {
    // The source is put together in a fixed order: includes and varyings, the uniforms of the
    // chosen kind, the start of main, the colours, then the lighting. `cameraMatrixInverse` and
    // `calculateLighting` are used at the end but declared nowhere in these strings, so the
    // includes have to supply them.
    std::string source = R"(#version 120
#include "NoxGlslAlpha.glsl"
#include "NoxGlslProjection.glsl"
#include "NoxGlslTangent.glsl"
#include "lighting.glsl"
varying vec4 fragmentPosition;
varying vec3 fragmentNormal;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
)";
    // Each kind declares just the uniforms it uses, and the names must match the strings its maker
    // sets. The details kind has no specular colour or power uniform: the colour comes from an
    // image and the power is fixed further down.
    if (!image)
        source += "uniform vec4 diffuseColor;\nuniform vec4 specularColor;\nuniform float specularPower;\n";
    else if (!details)
        source +=
            "uniform sampler2D texture;\nuniform float alpha;\nuniform vec4 specularColor;\n"
            "uniform float specularPower;\n";
    else
        source +=
            "uniform sampler2D texture;\nuniform float alpha;\nuniform sampler2D specularImage;\n"
            "uniform sampler2D normalImage;\nuniform vec4 blah;\n";
    // Interpolating across a triangle shortens unit normals, so the normal is normalised again. On
    // a back face it is turned round, so that both sides of a surface are lit as if they faced the
    // viewer.
    source += R"(
void main()
{
    vec3 normal = normalize(fragmentNormal);
    if (!gl_FrontFacing)
        normal = -normal;
)";
    // Each branch has to leave behind the same three locals, `diffuse`, `specular` and `power`,
    // because the closing lighting code reads them whatever the kind.
    if (!image) {
        source +=
            "    vec4 diffuse = diffuseColor * fragmentVertexColor;\n"
            "    vec4 specular = specularColor;\n"
            "    float power = specularPower;\n";
    } else {
        // The image's alpha, the vertex colour and the alpha uniform all count towards visibility.
        // The test comes as soon as that product is known, ahead of the highlight, the normal map
        // and the lighting.
        source +=
            "    vec4 diffuse = NoxGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * "
            "alpha;\n"
            "    NoxGlsl_discardInvisible(diffuse.a);\n";
        // Without detail images the highlight is the same over the whole surface and comes
        // straight from the uniforms.
        if (!details) {
            source +=
                "    vec4 specular = specularColor;\n"
                "    float power = specularPower;\n";
        } else {
            // The power is 1 / .1001, about 9.99: the value the other lit makers reach with a
            // shininess of .9. The specular map gives its colour but not its alpha, which is set
            // to 1. Map colours from 0 to 1 are stretched to -1 to 1, so the colour (.5, .5, 1)
            // becomes (0, 0, 1) and leaves the normal unchanged. This works on the already turned
            // normal, so back faces get a matching tangent frame.
            source += R"(    gl_FragColor = blah;
    vec4 specular = vec4(NoxGlsl_sample(specularImage, fragmentTextureCoordinate).rgb, 1.);
    float power = 1. / (1.0001 - .9);
    // A normal map holds tangent-space normals as colours; without one (no texture bound samples black)
    // the surface's own normal stays.
    vec3 mapped = NoxGlsl_sample(normalImage, fragmentTextureCoordinate).rgb;
    if (dot(mapped, mapped) > 0.) {
        vec3 tangent = NoxGlsl_calculateTangent(normal);
        vec3 bitangent = cross(normal, tangent);
        vec3 m = mapped * 2. - 1.;
        normal = normalize(tangent * m.x + bitangent * m.y + normal * m.z);
    }
)";
        }
    }
    // Up to here the position and normal are in world space, and both have to change space
    // together for the lighting to be right. The position goes through the full inverse matrix,
    // while the normal uses the upper 3 × 3 alone, since a direction must not be moved by the
    // camera's translation.
    source += R"(    // Light in the camera's space.
    vec3 cameraPosition = (cameraMatrixInverse * fragmentPosition).xyz;
    vec3 cameraNormal = mat3(cameraMatrixInverse) * normal;
    gl_FragColor = calculateLighting(cameraPosition, cameraNormal, diffuse, specular, power);
}
)";
    return source;
}

/// The gradient shaders' colour lookup: x (0 to 1 along the gradient) eased within each span between two
/// input colours, then squeezed onto the strip's texel centres.
const char *const gradientFunctions = R"(
uniform sampler2D gradientStrip;
uniform int inputColorCount;
uniform int stripColorCount;
uniform float noiseAmount;

vec4 NoxGradient_color(float x)
{
    float spans = float(inputColorCount) - 1.;
    x = clamp(x, 0., 1.);
    if (spans > 0.) {
        float scaled = x * spans;
        float whole = floor(scaled);
        x = (whole + smoothstep(0., 1., scaled - whole)) / spans;
    }
    float w = 1. / (2. * float(stripColorCount));
    x = clamp(x * (1. - 2. * w) + w, w, 1. - w);
    return NoxGlsl_sample(gradientStrip, vec2(x, .5));
}

// Dithering: each channel moved by up to ±noiseAmount / 2.
vec4 NoxGradient_dither(vec4 color)
{
    color.rgb += (NoxGlsl_random2D3D(gl_FragCoord.xy) - .5) * noiseAmount;
    return color;
}
)";

// Here `aspect` is the inverse of what the caller of the setter passes. It scales y about the
// middle, so that lengths and angles are measured in units of the width: with .5, a texture y of 1
// becomes .75. From (0, .5) to (1, .5), x is simply the texture's x. The far end needs no limit
// here because NoxGradient_color clamps to 1. When start and end coincide the result is 0, the
// first colour everywhere. Dithering comes after the discard, so the noise never decides
// visibility.
std::string linearGradientFragmentSource() {
    return std::string(R"(#version 120
#include "NoxGlslAlpha.glsl"
#include "NoxGlslRandom.glsl"
uniform vec2 start;
uniform vec2 end;
uniform float aspect;
varying vec2 fragmentTextureCoordinate;
)") + gradientFunctions +
           R"(
void main()
{
    // The fragment's projection onto the line from start to end, over the line's length (0 before start).
    vec2 p = vec2(fragmentTextureCoordinate.x, (fragmentTextureCoordinate.y - .5) * aspect + .5);
    vec2 line = end - start;
    float lengthSquared = dot(line, line);
    float x = lengthSquared > 0. ? max(dot(p - start, line) / lengthSquared, 0.) : 0.;
    vec4 color = NoxGradient_color(x);
    NoxGlsl_discardInvisible(color.a);
    gl_FragColor = NoxGradient_dither(color);
}
)";
}

// `scale` is (1, height / width), so distances are measured in units of the width and the rings
// stay round on an output that isn't square. Past the radius x exceeds 1 and the lookup clamps it,
// so the last colour goes on outwards; a radius of 0 shows that colour everywhere. The random
// include has to come before the shared functions, which call it.
std::string radialGradientFragmentSource() {
    return std::string(R"(#version 120
#include "NoxGlslAlpha.glsl"
#include "NoxGlslRandom.glsl"
uniform vec2 center;
uniform float radius;
uniform vec2 scale;
varying vec2 fragmentTextureCoordinate;
)") + gradientFunctions +
           R"(
void main()
{
    // The distance from the centre over the radius, measured with the output's proportions; a radius of 0
    // puts every fragment past the end.
    float x = radius > 0. ? distance(fragmentTextureCoordinate * scale, center * scale) / radius : 1.;
    vec4 color = NoxGradient_color(x);
    NoxGlsl_discardInvisible(color.a);
    gl_FragColor = NoxGradient_dither(color);
}
)";
}

/// The most octaves and noise fields a frosted-glass draw computes, and the most noise evaluations per
/// pixel (octaves × fields) they may add up to: no port value may stall a frame. Where the finest octave is
/// too fine for the noise image, every octave of every field is worked out at every pixel; each such
/// evaluation costs about as much as the whole frost of the composition's values, and each further field
/// also samples the image three more times (bench/effects: effects_bench --ports, docs/performance.md).
/// Past the evaluation budget the octaves give way: the fields' average is the coarser change of the two.
constexpr NoxInteger frostedGlassMaximumLevels = 4;
// This number is also written into the GLSL text, as the loop's constant bound and as the upper
// limit of the clamp, so changing it changes the shader that reads its counts from uniforms.
constexpr NoxInteger frostedGlassMaximumIterations = 4;
// Divided by the field count to find how many octaves each field may have. It must not be smaller
// than frostedGlassMaximumIterations: the integer division would then give 0 for the largest field
// count, and the octave count would drop to 0 with it.
constexpr NoxInteger frostedGlassMaximumEvaluations = 4;
/// Octave and field counts up to this get a program of their own with the counts built in; on llvmpipe that
/// runs about three times as fast as the loops over uniform counts (bench/effects).
constexpr NoxInteger frostedGlassSpecialisedCounts = 4;

/// The noise image: its size against the frosted image's, the texels per noise unit its finest octave
/// needs (the filtered displacement then stays within a small fraction of a pixel of the noise at every
/// pixel), and the most fields it holds.
constexpr double frostedGlassNoiseImageStep = 4;
// An output 1920 pixels wide gets a noise image 480 texels wide, which at 32 texels per unit is
// enough for up to 15 noise units across the width. Anything finer is worked out at every pixel
// instead.
constexpr double frostedGlassNoiseImageTexelsPerUnit = 32;
// A displacement has two components and a texel four channels, so one image holds two fields: the
// first in xy, the second in zw.
constexpr NoxInteger frostedGlassNoiseImageFields = 2;

/// The uniforms of the noise displacement, shared by the frosted glass and its noise shader.
const char *const frostedGlassNoiseUniforms = R"(uniform vec2 noisePosition;
uniform float noiseTime;
uniform float noiseAmount;
uniform float noiseScale;
uniform int levels;
uniform float roughness;
uniform float spacing;
)";

/// The displacement at a texture coordinate by one noise field, each field one unit further along x than
/// the one before; `frostLevels` and `frostAspectRatio` are defined before it.
std::string frostedGlassOffsetFunction(bool oneLevel) {
    // The coordinate is taken from the middle of the image, less the noise position, and y is
    // divided by the aspect ratio so that the noise isn't stretched. The field is added before the
    // scaling: with a noiseScale of 4, field 1 lies 4 noise units from field 0. With one octave
    // the plain noise function is called, and roughness and spacing have no effect.
    return std::string(R"(
vec2 frostOffset(vec2 t, float field)
{
    vec3 n = vec3(t.x - .5 - noisePosition.x + field, (t.y - .5 - noisePosition.y) / frostAspectRatio, noiseTime);
    n.xy *= noiseScale;
)") +
           (oneLevel ? "    return snoise3D2D(n) * noiseAmount;\n"
                     : "    return snoise3D2DFractal(n, frostLevels, roughness, spacing) * noiseAmount;\n") +
           "}\n";
}

/// The frosted-glass computation; `vertexColor` multiplies the tint by the vertex colour (the triangle
/// program; the point and line programs do without). With `levels` and `iterations` from 1 to
/// frostedGlassSpecialisedCounts the counts are compile-time constants; with 0 they come from the uniforms.
/// `fromImage` reads the displacements from the noise image "frostNoise" (one or two fields, by
/// `iterations`) instead of working them out.
std::string frostedGlassFragmentSource(bool vertexColor, NoxInteger levels = 0, NoxInteger iterations = 0,
                                       bool fromImage = false) {
    // Both counts must be given for them to be built in; with either left at 0 the source reads
    // the uniforms.
    const bool specialised = levels > 0 && iterations > 0;
    // The first two lines, comment included, are how useFrostedGlassVariant later recognises this
    // source. They must stay identical to frostedGlassMarker, or the shader would never change
    // variant.
    std::string source = std::string(R"(#version 120
// Frosted glass
#include "NoxGlslAlpha.glsl"
#include "noise3D.glsl"
uniform sampler2D colorBuffer;
uniform vec2 viewportSize;
uniform float aspectRatio;
uniform vec4 color;
uniform float chromaticAberration;
uniform int iterations;
)") + frostedGlassNoiseUniforms +
                         "varying vec2 fragmentTextureCoordinate;\n" +
                         (vertexColor ? "varying vec4 fragmentVertexColor;\n" : "");
    // Going through macros lets the same function text serve constant and uniform counts. The
    // field count from the uniform is clamped to at least 1 because it is also the divisor of the
    // mean; the octave count is used as it comes, having been limited before it was set.
    if (specialised)
        source += "#define frostLevels " + std::to_string(levels) + "\n#define frostIterations " +
                  std::to_string(iterations) + "\n";
    else
        source += "#define frostLevels levels\n#define frostIterations clamp(iterations, 1, " +
                  std::to_string(frostedGlassMaximumIterations) + ")\n";
    // Maps 0 to 1 onto the span between the first and last texel centres. For a width of 480, t =
    // 0 reads at .5 / 480 and t = 1 at 479.5 / 480, which undoes the mapping in the noise shader.
    // The other branch defines frostAspectRatio first, since the offset function it then adds
    // refers to that name.
    if (fromImage)
        source +=
            "uniform sampler2D frostNoise;\n"
            "uniform vec2 frostNoiseSize;\n"
            "// The noise image's texel centres run from one edge of the image to the other (see the noise "
            "shader).\n"
            "vec4 frostNoiseAt(vec2 t) { return texture2D(frostNoise, (t * (frostNoiseSize - 1.) + .5) / "
            "frostNoiseSize); }\n";
    else
        source +=
            "#define frostAspectRatio aspectRatio\n" + frostedGlassOffsetFunction(specialised && levels == 1);
    // `chromaticAberration` spreads the three reads along the displacement. At 0 they coincide and
    // the result is the plain sample; at 2 red moves by a third of the displacement and blue by
    // five thirds. The weights add up to 1 in each channel, so brightness and alpha are kept. Two
    // coordinates are in play: `t` places the noise on the surface, while `v` is the pixel's place
    // in the input.
    source += R"(
// Red, green and blue each from a differently displaced sample; alpha their mean.
vec4 frostSamples(vec2 v, vec2 d)
{
    return NoxGlsl_sample(colorBuffer, v + d * (1. - chromaticAberration / 3.)) * vec4(1., 0., 0., 1. / 3.)
         + NoxGlsl_sample(colorBuffer, v + d) * vec4(0., 1., 0., 1. / 3.)
         + NoxGlsl_sample(colorBuffer, v + d * (1. + chromaticAberration / 3.)) * vec4(0., 0., 1., 1. / 3.);
}

void main()
{
    vec2 t = fragmentTextureCoordinate;
    // The same position in the input, which has the output's size.
    vec2 v = gl_FragCoord.xy / viewportSize;
)";
    // The image variants come first because they have no frostOffset function to call. Two
    // iterations read both fields with one texture fetch and take the mean. Any other count given
    // with `fromImage` uses the first field alone, so the caller has to rule out counts above two,
    // as useFrostedGlassVariant does.
    if (fromImage && iterations == 2)
        source +=
            "    vec4 d = frostNoiseAt(t);\n"
            "    vec4 c = (frostSamples(v, d.xy) + frostSamples(v, d.zw)) / 2.;\n";
    else if (fromImage)
        source += "    vec4 c = frostSamples(v, frostNoiseAt(t).xy);\n";
    else if (specialised && iterations == 1)
        source += "    vec4 c = frostSamples(v, frostOffset(t, 0.));\n";
    else
        source +=
            "    vec4 sum = vec4(0.);\n"
            "    for (int i = 0; i < " +
            std::to_string(frostedGlassMaximumIterations) +
            "; ++i) {\n"
            "        if (i >= frostIterations)\n"
            "            break;\n"
            "        sum += frostSamples(v, frostOffset(t, float(i)));\n"
            "    }\n"
            "    vec4 c = sum / float(frostIterations);\n";
    // The samples are averaged while still premultiplied, so that transparent ones add no colour,
    // and the division comes afterwards. As an example, (.2, .1, 0) with alpha .5 becomes (.4, .2,
    // 0).
    source +=
        R"(    // Tint the colour without its premultiplication; where nothing is visible there is nothing to tint.
    if (c.a > 0.)
        c.rgb /= c.a;
)";
    // The tint's alpha multiplies the glass's alpha in the same step: with alpha .5 and a tint of
    // (1, 1, 1, .5) the result is .25.
    source += vertexColor ? "    c *= color * fragmentVertexColor;\n" : "    c *= color;\n";
    // A brightness above 1 can push the tinted colour past 1, so it is clamped before being
    // multiplied by alpha again. Done the other way round, a channel could end up larger than the
    // alpha, which a premultiplied colour must not have. The example above ends as (.1, .05, 0,
    // .25).
    source += R"(    c.rgb = clamp(c.rgb, 0., 1.);
    c.rgb *= c.a;
    gl_FragColor = c;
}
)";
    return source;
}

/// The noise shader's source: the displacements of the first two fields, in the frosted image's proportions
/// (the noise image's may differ by the rounding of its size). Its first and last texels hold the noise at
/// the frosted image's edges (texture coordinates 0 and 1), so that reading it filtered never reaches past
/// a texel centre, where clamping would hold the displacement still.
std::string frostedGlassNoiseFragmentSource(NoxInteger levels = 0, NoxInteger iterations = 0) {
    // Only the octaves need an upper limit here, because they become a compile-time constant. Of
    // the iterations it matters just whether there is more than one, so any positive count will
    // do.
    const bool specialised = levels > 0 && levels <= frostedGlassSpecialisedCounts && iterations > 0;
    // The second line marks the source as the noise shader's and must match
    // frostedGlassNoiseMarker. `viewportSize` is the noise image's own size here, while the
    // proportions come separately through noiseAspectRatio, which takes the place of `aspectRatio`
    // in the shared offset function.
    std::string source =
        std::string(R"(#version 120
// Frosted glass noise
#include "noise3D.glsl"
uniform int iterations;
uniform float noiseAspectRatio;
uniform vec2 viewportSize;
)") + frostedGlassNoiseUniforms +
        "varying vec2 fragmentTextureCoordinate;\n#define frostAspectRatio noiseAspectRatio\n" +
        (specialised ? "#define frostLevels " + std::to_string(levels) + "\n"
                     : std::string("#define frostLevels levels\n")) +
        frostedGlassOffsetFunction(specialised && levels == 1) + R"(
void main()
{
    vec2 t = (gl_FragCoord.xy - .5) / (viewportSize - 1.);
)";
    // In an image 480 texels wide, gl_FragCoord.x runs from .5 to 479.5, so t runs from exactly 0
    // to exactly 1. A side of one texel would divide by zero, which is why the size function
    // refuses fewer than two. With one iteration the second field is left at zero and its noise is
    // not computed.
    source += specialised
                  ? iterations > 1 ? "    gl_FragColor = vec4(frostOffset(t, 0.), frostOffset(t, 1.));\n"
                                   : "    gl_FragColor = vec4(frostOffset(t, 0.), 0., 0.);\n"
                  : "    gl_FragColor = vec4(frostOffset(t, 0.), iterations > 1 ? frostOffset(t, 1.) : "
                    "vec2(0.));\n";
    return source + "}\n";
}

/// How every frosted-glass source begins.
const std::string frostedGlassMarker = "#version 120\n// Frosted glass\n";
// Differs from frostedGlassMarker where that one has its line end, so neither marker is a prefix
// of the other and the order of the tests doesn't matter. The line end closing each marker is part
// of the distinction.
const std::string frostedGlassNoiseMarker = "#version 120\n// Frosted glass noise\n";

/// Gives the triangle program the frosted-glass source for the counts: from the noise image where the
/// shader has one (NoxShader_setFrostedGlassNoiseImage), else with the counts built in where they are
/// small; and a noise shader's program its source with the counts built in where they are small. The program
/// is looked up again at the next draw (compiled shaders and linked programs are cached by source, so each
/// variant is compiled once per process). The caller holds the shader's lock.
void useFrostedGlassVariant(NoxShader shader, NoxInteger levels, NoxInteger iterations) {
    // Just the triangle program is switched; the point and line programs go on reading their
    // counts from the uniforms.
    NoxSubshader &subshader = shader->triangleProgram;
    std::string source;
    // Compares the beginning of the source alone, so every variant of the frosted glass is
    // recognised, whichever was chosen last. A source shorter than the marker, an empty one
    // included, simply doesn't match.
    if (subshader.fragmentSource.compare(0, frostedGlassMarker.size(), frostedGlassMarker) == 0) {
        // Counts that have been through frostedGlassIterations and frostedGlassLevels are within
        // this limit as the constants stand. The test matters if the maxima are raised, and for
        // counts stored in the uniforms by another route.
        const bool specialised =
            levels <= frostedGlassSpecialisedCounts && iterations <= frostedGlassSpecialisedCounts;
        // The image holds two fields, so with three or four iterations the displacements are
        // computed per pixel even though an image is set.
        const bool fromImage =
            shader->frostedGlassNoiseFromImage && iterations <= frostedGlassNoiseImageFields;
        // The image is preferred over built-in counts. It is passed the counts too, because the
        // number of iterations decides whether one or two fields are read.
        source = fromImage     ? frostedGlassFragmentSource(true, levels, iterations, true)
                 : specialised ? frostedGlassFragmentSource(true, levels, iterations)
                               : frostedGlassFragmentSource(true);
    } else if (subshader.fragmentSource.compare(0, frostedGlassNoiseMarker.size(), frostedGlassNoiseMarker) ==
               0) {
        // A noise shader gets both counts as well, though its source falls back to the uniform for
        // octaves above the specialised limit.
        source = frostedGlassNoiseFragmentSource(levels, iterations);
    } else {
        // Another shader given these values keeps its own source.
        return;
    }
    // With unchanged counts the new text equals the old one, and the linked program stays in use.
    // Without this return every call that sets the values would throw the program away and have it
    // looked up again.
    if (subshader.fragmentSource == source) return;
    // From here on everything derived from the old text has to be reset together with it. A handle
    // left over would let the next draw run a program that no longer belongs to the source.
    subshader.fragmentSource = std::move(source);
    // The handles are just forgotten, not deleted: the objects belong to the caches, and other
    // shaders with the same source may be using them.
    subshader.program = NoxGlProgram{0, nullptr};
    subshader.vertexShader = subshader.geometryShader = subshader.fragmentShader = 0;
    // Without clearing this flag the new source would inherit the record of an attempt made for
    // the old one.
    subshader.compilationAttempted = false;
}

/// The counts as the shaders take them: each at least 1 and at most its maximum, and the octaves no more
/// than the evaluation budget leaves for each field.
NoxInteger frostedGlassIterations(NoxInteger iterations) {
    // 0 and negative counts become 1, and 9 becomes 4. Applying it twice changes nothing, so
    // callers may pass either the port value or one already limited.
    return iterations <= 0 ? 1 : std::min(iterations, frostedGlassMaximumIterations);
}
NoxInteger frostedGlassLevels(NoxInteger levels, NoxInteger iterations) {
    // One iteration leaves 4 octaves, two leave 2, and three or four leave 1. A request for 4
    // octaves and 2 iterations therefore becomes 2 octaves in each of 2 fields, which is the
    // budget of 4 evaluations.
    const NoxInteger budget = std::min(frostedGlassMaximumLevels,
                                       frostedGlassMaximumEvaluations / frostedGlassIterations(iterations));
    return levels <= 0 ? 1 : std::min(levels, budget);
}

/// The noise field's size (see NoxShader_getFrostedGlassNoiseFieldSize) for counts already taken as the
/// shaders take them.
bool frostedGlassNoiseFieldSize(NoxInteger levels, NoxReal noiseScale, NoxReal spacing, uint32_t pixelsWide,
                                uint32_t pixelsHigh, uint32_t *noiseWide, uint32_t *noiseHigh) {
    // Returns false where a noise image can't stand in for the noise. With a noiseScale of .25, a
    // spacing of 2 and 3 octaves there are 4 × 4 = 16 units across the width, which takes 512
    // texels and so an output at least 2045 pixels wide. A spacing below 1 counts as 1, since the
    // first octave is then the finest. The width test is written as a negated comparison so that a
    // NaN also ends in false.
    if (!pixelsWide || !pixelsHigh) return false;
    // The step is a double, so the division keeps its fraction and ceil rounds up: 1918 pixels
    // give 479.5 and then 480 texels.
    const double wide = std::ceil(pixelsWide / frostedGlassNoiseImageStep);
    const double high = std::ceil(pixelsHigh / frostedGlassNoiseImageStep);
    // Noise units across the width at the finest octave.
    const double units = std::fabs(1. / NoxReal_makeNonzero(noiseScale)) *
                         std::pow(std::fmax(std::fabs(spacing), 1.), static_cast<double>(levels - 1));
    // At least two texels each way: the first and the last stand for the edges.
    if (!(wide >= units * frostedGlassNoiseImageTexelsPerUnit) || wide < 2 || high < 2) return false;
    // Written on success alone, so a caller must not read the sizes after false. Either pointer
    // may be null when just the answer is wanted. The conversion can't overflow, as each size is
    // about a quarter of a 32-bit number.
    if (noiseWide) *noiseWide = static_cast<uint32_t>(wide);
    if (noiseHigh) *noiseHigh = static_cast<uint32_t>(high);
    return true;
}

/// The frosted-glass values in the precision the shader's uniforms store them (NoxReal), from the port
/// values: the one place that derives them, for the shaders and for the CPU backend's kernels.
struct FrostedGlassUniforms {
    // Red, green, blue, alpha, in the order the uniform and the kernels' colour array take them.
    // Brightness is already in the first three, so they may exceed 1.
    float tint[4];
    NoxPoint2d noisePosition;
    double noiseTime, noiseAmount, noiseScale, chromaticAberration, roughness, spacing;
    // Already limited by the two count functions, so users of this struct need no checks of their
    // own.
    NoxInteger iterations, levels;
};

// Turns port values into what the shader computes with. The aspect ratio is used here for the
// noise position but not stored, so both callers pass it on themselves where it is needed.
FrostedGlassUniforms frostedGlassUniforms(NoxInteger levels, NoxInteger iterations, NoxColor color,
                                          NoxReal brightness, NoxPoint2d noiseCenter, NoxReal noiseTime,
                                          NoxReal noiseAmount, NoxReal noiseScale,
                                          NoxReal chromaticAberration, NoxReal roughness, NoxReal spacing,
                                          NoxReal aspectRatio) {
    FrostedGlassUniforms u{};
    // The tint is taken as it is, not premultiplied: the shader tints unpremultiplied colours.
    u.tint[0] = static_cast<float>(color.r * brightness);
    // Brightness scales the colour channels and leaves alpha alone: a brighter glass is not a more
    // opaque one.
    u.tint[1] = static_cast<float>(color.g * brightness);
    u.tint[2] = static_cast<float>(color.b * brightness);
    u.tint[3] = color.a;
    // Maps -1 to 1 onto 0 to 1, so a centre of 0 becomes .5.
    u.noisePosition.x = static_cast<float>((noiseCenter.x + 1.) / 2.);
    // y in the aspect ratio's units.
    u.noisePosition.y = static_cast<float>((noiseCenter.y + 1.) / 2. * aspectRatio);
    u.noiseTime = noiseTime;
    // A port value of 1 moves samples by about a tenth of the image at a noise value of 1.
    // Negative amounts, and NaN, become 0, which leaves the image undisplaced.
    u.noiseAmount = std::fmax(0., noiseAmount / 10.);
    // The reciprocal makes a larger port value give larger noise features: .25 puts 4 noise units
    // across the width. NoxReal_makeNonzero stands between a port value of 0 and the division.
    u.noiseScale = 1. / NoxReal_makeNonzero(noiseScale);
    // Limited to 2, where the red sample still moves by a third of the displacement. Its factor is
    // 1 - value / 3, which would reach 0 at 3 and turn the other way beyond that.
    u.chromaticAberration = std::fmin(std::fmax(chromaticAberration, 0.), 2.);
    u.iterations = frostedGlassIterations(iterations);
    // Takes the iterations as they came in, because frostedGlassLevels limits them itself before
    // dividing the budget.
    u.levels = frostedGlassLevels(levels, iterations);
    u.roughness = roughness;
    u.spacing = spacing;
    return u;
}

// ---- The default shader

NoxDispatchOnce defaultShaderOnce;
// Written once, inside the dispatch block below, and read after it; nothing else should assign it.
NoxShader defaultShader = nullptr;

}  // namespace

extern "C" {

// All callers receive the same object, so a uniform changed on it changes for every user of the
// default shader. The pointer is stored as the last step of the block, when the sources and the
// uniform are in place, and the singleton registration takes the place of what NoxShader_make does
// for ordinary shaders.
NoxShader NoxShader_makeDefaultShader(void) {
    NoxDispatch_once(&defaultShaderOnce, [] {
        NoxShader t = nox::makeUnregisteredShader("Default Shader (Checkerboard)");
        addSources(t, nullptr, checkerboardFragmentSource, true);
        NoxShader_setUniform_NoxColor(t, "blah", NoxColor{42, 42, 42, 42});
        NoxRegisterSingleton(t);
        defaultShader = t;
    });
    return defaultShader;
}

// Draws triangles, points and lines with one fragment source. A null image is not refused here,
// unlike in the rectangle and lit image makers.
NoxShader NoxShader_makeUnlitImageShader(NoxImage image, NoxReal alpha) {
    NoxShader shader = NoxShader_make("Image Shader (Unlit)");
    addSources(shader, nullptr, unlitImageFragmentSource, true);
    NoxShader_setUniform_NoxImage(shader, "texture", image);
    NoxShader_setUniform_NoxReal(shader, "alpha", alpha);
    NoxShader_setUniform_NoxColor(shader, "blah", NoxColor{42, 42, 42, 42});
    return shader;
}

// Triangles only, and no alpha parameter: to fade an image, use the unlit image shader instead.
NoxShader NoxShader_makeUnlitAlphaPassthruImageShader(NoxImage image, bool flip) {
    NoxShader shader = NoxShader_make("Image Shader (Unlit, AlphaPassthru)");
    addSources(shader, nullptr, alphaPassthruFragmentSource(false, flip), false);
    NoxShader_setUniform_NoxImage(shader, "texture", image);
    return shader;
}

// The image's size is read below, so a null image returns null before a shader is made.
// `textureSize` is fixed at this point: giving the shader another image later means setting the
// size again as well.
NoxShader NoxShader_makeGlTextureRectangleShader(NoxImage image, NoxReal alpha) {
    if (!image) return nullptr;
    NoxShader shader = NoxShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
    addSources(shader, nullptr, rectangleImageFragmentSource, false);
    NoxShader_setUniform_NoxImage(shader, "texture", image);
    NoxShader_setUniform_NoxReal(shader, "alpha", alpha);
    NoxShader_setUniform_NoxPoint2d(
        shader, "textureSize",
        NoxPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
    return shader;
}

// Needs the size for the same reason as the maker above, but takes a flip in place of an alpha.
// The flag is built into the source, so it can't be changed afterwards through a uniform.
NoxShader NoxShader_makeGlTextureRectangleAlphaPassthruShader(NoxImage image, bool flip) {
    if (!image) return nullptr;
    NoxShader shader = NoxShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
    addSources(shader, nullptr, alphaPassthruFragmentSource(true, flip), false);
    NoxShader_setUniform_NoxImage(shader, "texture", image);
    NoxShader_setUniform_NoxPoint2d(
        shader, "textureSize",
        NoxPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
    return shader;
}

// Has its own light vertex stage for triangles, while points and lines go through the shared one,
// because their geometry stages need the world-space attributes. All three programs end in the
// same fragment source and read the same `color` uniform.
NoxShader NoxShader_makeUnlitColorShader(NoxColor color) {
    NoxShader shader = NoxShader_make("Color Shader (Unlit)");
    addSources(shader, unlitColorVertexSource, unlitColorFragmentSource, false);
    NoxShader_addSource(shader, NoxMesh_Points, primitiveVertexSource, pointGeometrySource,
                        unlitColorFragmentSource);
    NoxShader_addSource(shader, NoxMesh_IndividualLines, primitiveVertexSource, lineGeometrySource,
                        unlitColorFragmentSource);
    NoxShader_setExpectedOutputPrimitiveCount(shader, NoxMesh_Points, 2);
    NoxShader_setExpectedOutputPrimitiveCount(shader, NoxMesh_IndividualLines, 2);
    NoxShader_setUniform_NoxColor(shader, "color", color);
    return shader;
}

// Sharpness is capped at 1 because beyond it the two radii of the fragment stage change places and
// the edge turns soft again: 1.5 would fade from .125 to .375, just as .5 does.
NoxShader NoxShader_makeUnlitCircleShader(NoxColor color, NoxReal sharpness) {
    NoxShader shader = NoxShader_make("Circle Shader");
    addSources(shader, nullptr, circleFragmentSource, true);
    setObjectScale(shader, .5f);
    NoxShader_setUniform_NoxColor(shader, "color", color);
    NoxShader_setUniform_NoxReal(shader, "sharpness", std::fmin(sharpness, 1.));
    return shader;
}

// The tick's outline spans most of the quad, from .12 to .90 across, so the object scale is 1 and
// not the .5 of the shapes that keep to the middle half.
NoxShader NoxShader_makeUnlitCheckmarkShader(NoxColor color, NoxColor lineColor, NoxReal thickness) {
    NoxShader shader = NoxShader_make("Checkmark Shader");
    addSources(shader, nullptr, checkmarkFragmentSource, false);
    setObjectScale(shader, 1.f);
    NoxShader_setUniform_NoxColor(shader, "color", color);
    NoxShader_setUniform_NoxColor(shader, "lineColor", lineColor);
    NoxShader_setUniform_NoxReal(shader, "thickness", thickness);
    return shader;
}

// `aspect` is the quad's width over its height and has to follow the quad, or the corners lose
// their round shape. Roundness above 1 would give a radius larger than half the short side, so it
// is capped.
NoxShader NoxShader_makeUnlitRoundedRectangleShader(NoxColor color, NoxReal sharpness, NoxReal roundness,
                                                    NoxReal aspect) {
    NoxShader shader = NoxShader_make("Rounded Rectangle Shader");
    addSources(shader, nullptr, roundedRectangleFragmentSource(), false);
    setObjectScale(shader, .5f);
    NoxShader_setUniform_NoxColor(shader, "color", color);
    NoxShader_setUniform_NoxReal(shader, "sharpness", std::fmin(sharpness, 1.));
    NoxShader_setUniform_NoxReal(shader, "roundness", std::fmin(roundness, 1.));
    NoxShader_setUniform_NoxReal(shader, "aspect", aspect);
    return shader;
}

// Sharpness and roundness are limited at both ends here, and NaN becomes 0. Progress goes through
// unlimited: values well below 0 or above 1 show the track entirely in the background or the
// active colour.
NoxShader NoxShader_makeUnlitRoundedRectangleTrackShader(bool isHorizontal, NoxColor backgroundColor,
                                                         NoxColor activeColor, NoxReal sharpness,
                                                         NoxReal roundness, NoxReal aspect,
                                                         NoxReal progress) {
    NoxShader shader = NoxShader_make("Rounded Rectangle Track Shader");
    addSources(shader, nullptr, trackFragmentSource(), false);
    setObjectScale(shader, .5f);
    NoxShader_setUniform_NoxColor(shader, "backgroundColor", backgroundColor);
    NoxShader_setUniform_NoxColor(shader, "activeColor", activeColor);
    NoxShader_setUniform_NoxReal(shader, "sharpness", clampUnit(sharpness));
    NoxShader_setUniform_NoxReal(shader, "roundness", clampUnit(roundness));
    NoxShader_setUniform_NoxReal(shader, "aspect", aspect);
    NoxShader_setUniform_NoxBoolean(shader, "isHorizontal", isHorizontal);
    NoxShader_setUniform_NoxReal(shader, "progress", progress);
    return shader;
}

// The highlight's exponent is 1 / (1.0001 - shininess): about 1 for 0, about 10 for .9 and 10000
// for 1. The extra .0001 avoids a division by zero at exactly 1. A shininess above 1.0001 would
// make the exponent negative, so the value is expected to lie between 0 and 1.
NoxShader NoxShader_makeLitColorShader(NoxColor diffuseColor, NoxColor highlightColor, NoxReal shininess) {
    NoxShader shader = NoxShader_make("Color Shader (Lit)");
    addSources(shader, litVertexSource, litFragmentSource(false, false), true);
    NoxShader_setUniform_NoxColor(shader, "diffuseColor", diffuseColor);
    NoxShader_setUniform_NoxColor(shader, "specularColor", highlightColor);
    NoxShader_setUniform_NoxReal(shader, "specularPower", 1. / (1.0001 - shininess));
    return shader;
}

// Returns null for a null image, so the caller has to check the result. The exponent follows the
// same formula as in the lit colour shader, so equal shininess gives equal highlights on both.
NoxShader NoxShader_makeLitImageShader(NoxImage image, NoxReal alpha, NoxColor highlightColor,
                                       NoxReal shininess) {
    if (!image) return nullptr;
    NoxShader shader = NoxShader_make("Image Shader (Lit)");
    addSources(shader, litVertexSource, litFragmentSource(true, false), true);
    NoxShader_setUniform_NoxImage(shader, "texture", image);
    NoxShader_setUniform_NoxReal(shader, "alpha", alpha);
    NoxShader_setUniform_NoxColor(shader, "specularColor", highlightColor);
    NoxShader_setUniform_NoxReal(shader, "specularPower", 1. / (1.0001 - shininess));
    return shader;
}

// Just the main image is required. The normal map may be null, in which case the fragment stage
// reads black and keeps the surface's own normal. There is no shininess parameter, as the exponent
// is written into the source.
NoxShader NoxShader_makeLitImageDetailsShader(NoxImage image, NoxReal alpha, NoxImage specularImage,
                                              NoxImage normalImage) {
    if (!image) return nullptr;
    NoxShader shader = NoxShader_make("Image Details Shader (Lit)");
    addSources(shader, litVertexSource, litFragmentSource(true, true), true);
    NoxShader_setUniform_NoxImage(shader, "texture", image);
    NoxShader_setUniform_NoxReal(shader, "alpha", alpha);
    NoxShader_setUniform_NoxImage(shader, "specularImage", specularImage);
    NoxShader_setUniform_NoxImage(shader, "normalImage", normalImage);
    NoxShader_setUniform_NoxColor(shader, "blah", NoxColor{42, 42, 42, 42});
    return shader;
}

// Sets no uniforms: the strip, its counts and the geometry of the gradient come from
// NoxShader_setLinearGradientShaderValues, which must be called before the shader is drawn with.
NoxShader NoxShader_makeLinearGradientShader(void) {
    NoxShader shader = NoxShader_make("Linear Gradient Shader");
    addSources(shader, nullptr, linearGradientFragmentSource(), false);
    return shader;
}

// Likewise incomplete until NoxShader_setRadialGradientShaderValues has been called on it.
NoxShader NoxShader_makeRadialGradientShader(void) {
    NoxShader shader = NoxShader_make("Radial Gradient Shader");
    addSources(shader, nullptr, radialGradientFragmentSource(), false);
    return shader;
}

// Starts with sources that read their counts from uniforms. The first call of
// NoxShader_setFrostedGlassShaderValues replaces the triangle program's source with a variant for
// the given counts, while the point and line programs keep the one given here.
NoxShader NoxShader_makeFrostedGlassShader(void) {
    NoxShader shader = NoxShader_make("Frosted Glass Shader");
    addSources(shader, nullptr, frostedGlassFragmentSource(true), true, frostedGlassFragmentSource(false));
    NoxShader_setTransparent(shader, true);
    return shader;
}

NoxShader NoxShader_make_NoxColor(NoxColor color) {
    return NoxShader_makeLitColorShader(color, NoxColor{1, 1, 1, 1}, .9);
}

// Null for a null image, because NoxShader_makeLitImageShader returns null then.
NoxShader NoxShader_make_NoxImage(NoxImage image) {
    return NoxShader_makeLitImageShader(image, 1, NoxColor{1, 1, 1, 1}, .9);
}

// Hands back the same object rather than a copy, and adds no reference of its own. Null becomes
// the shared default shader, so a missing input shows the checkerboard.
NoxShader NoxShader_make_NoxShader(NoxShader shader) {
    return shader ? shader : NoxShader_makeDefaultShader();
}

// ---- Values

NoxImage NoxShader_makeGradientStrip(NoxList_NoxColor colors) {
    // Unsigned, so an empty list has to be replaced by one colour before 15 is subtracted below; 0
    // would wrap round to a huge size.
    const unsigned long count = NoxListGetCount_NoxColor(colors);
    const NoxColor *input = NoxListGetData_NoxColor(colors);
    const NoxColor transparent{0, 0, 0, 0};
    // No colours: one transparent texel, so that the gradient draws nothing rather than reading garbage.
    const unsigned long colorCount = count ? count : 1;
    const NoxColor *source = count ? input : &transparent;
    // Sixteen texels for each span between neighbours and one for the last colour: 1 colour gives
    // 1 texel, 2 give 17, 3 give 33. Colour i sits exactly at texel 16 × i. setGradientStrip
    // repeats this formula for the shader, so the two must change together.
    const unsigned long texels = 16 * colorCount - 15;
    // The limit is reached between 4096 colours, which need 65521 texels, and 4097, which would
    // need 65537.
    if (texels > 65535) return nullptr;  // wider than a texture can be

    // Opaque colours need no alpha channel, which saves a quarter of the buffer. An empty list
    // counts as not opaque, or its transparent texel would turn black.
    const bool opaque = count && NoxColor_areAllOpaque(colors);
    const unsigned channels = opaque ? 3 : 4;
    auto *bytes = static_cast<unsigned char *>(malloc(texels * channels));
    if (!bytes) return nullptr;
    const auto toByte = [](double value) {
        // Truncated, and clamped to 0..255 (NaN counts as 0).
        return static_cast<unsigned char>(value >= 255. ? 255. : value > 0. ? value : 0.);
    };
    // Each texel lies a number of sixteenths of the way between two input colours: texel 20 is a
    // quarter of the way from colour 1 to colour 2.
    for (unsigned long t = 0; t < texels; ++t) {
        const NoxColor &from = source[t / 16];
        // The last texel has no following colour. It blends the last one with itself, at f = 0,
        // and so avoids a read past the end of the array.
        const NoxColor &to = t / 16 + 1 < colorCount ? source[t / 16 + 1] : from;
        const double f = static_cast<double>(t % 16) / 16.;
        double alpha = f * to.a + (1 - f) * from.a;
        // Alpha is a divisor in the next step, so it is moved off zero while keeping its sign. The
        // amount is too small to show: 1e-6 × 255 is truncated to 0.
        if (std::fabs(alpha) < 1e-6) alpha = alpha < 0 ? -1e-6 : 1e-6;
        // Interpolates the colours weighted by their alpha, so that a transparent neighbour lends
        // no colour. Halfway from opaque red to fully transparent, red comes out as .5 / .5 = 1
        // with alpha .5; multiplied by alpha again below, both bytes are 127 and the texel is
        // premultiplied.
        const auto channel = [&](float a, float b) { return (f * b * to.a + (1 - f) * a * from.a) / alpha; };
        unsigned char *texel = bytes + t * channels;
        // Blue, green, red, to match the GL_BGR and GL_BGRA formats named when the image is made.
        texel[0] = toByte(channel(from.b, to.b) * alpha * 255.);
        texel[1] = toByte(channel(from.g, to.g) * alpha * 255.);
        texel[2] = toByte(channel(from.r, to.r) * alpha * 255.);
        if (channels == 4) texel[3] = toByte(alpha * 255.);
    }
    // On success the image takes over the buffer and frees it through the callback, so it must not
    // be freed here as well. When no image comes back the buffer still belongs to this function.
    NoxImage strip = NoxImage_makeFromBuffer(bytes, opaque ? GL_BGR : GL_BGRA, static_cast<unsigned>(texels),
                                             1, NoxImageColorDepth_8, [](void *buffer) { free(buffer); });
    if (!strip) free(bytes);
    return strip;
}

namespace {
// Shared by both gradient setters. It makes a new strip at each call, and the strip is null when
// there are more colours than a texture can hold.
void setGradientStrip(NoxShader shader, NoxList_NoxColor colors) {
    NoxImage strip = NoxShader_makeGradientStrip(colors);
    // The function holds the strip while the uniform is being set and lets go afterwards, so that
    // the strip lasts just as long as its other holders keep it. Releasing before the uniform is
    // set could destroy it too early.
    NoxImage_retain(strip);
    NoxShader_setUniform_NoxImage(shader, "gradientStrip", strip);
    NoxImage_release(strip);
    const unsigned long count = NoxListGetCount_NoxColor(colors);
    // Mirrors the one transparent colour that NoxShader_makeGradientStrip puts in place of an
    // empty list. With a count of 1 the shader has no spans, and it skips the easing that would
    // divide by their number.
    const NoxInteger colorCount = count ? static_cast<NoxInteger>(count) : 1;
    NoxShader_setUniform_NoxInteger(shader, "inputColorCount", colorCount);
    // For three colours the shader gets 3 and 33. Half a texel is then 1 / 66, and x is squeezed
    // between 1 / 66 and 65 / 66, the centres of the first and last texels.
    NoxShader_setUniform_NoxInteger(shader, "stripColorCount", 16 * colorCount - 15);
}
}  // namespace

// Start and end are used as given, in texture coordinates from 0 to 1; the radial setter below
// converts its centre, this one does not.
void NoxShader_setLinearGradientShaderValues(NoxShader shader, NoxList_NoxColor colors, NoxPoint2d start,
                                             NoxPoint2d end, NoxReal aspect, NoxReal noiseAmount) {
    if (!shader) return;
    setGradientStrip(shader, colors);
    NoxShader_setUniform_NoxPoint2d(shader, "start", start);
    NoxShader_setUniform_NoxPoint2d(shader, "end", end);
    // The shader multiplies y by this value, so the caller's ratio is inverted: 2 becomes .5. It
    // must not be 0.
    NoxShader_setUniform_NoxReal(shader, "aspect", 1. / aspect);
    // An amount of 1 becomes .1, which moves each channel by up to .05 either way. Negative
    // amounts count as none.
    NoxShader_setUniform_NoxReal(shader, "noiseAmount", std::fmax(0., noiseAmount / 10.));
}

// Takes the output's size where the linear setter takes a ratio. `pixelsWide` is a divisor below
// and must not be 0.
void NoxShader_setRadialGradientShaderValues(NoxShader shader, NoxList_NoxColor colors, NoxPoint2d center,
                                             NoxReal radius, NoxReal pixelsWide, NoxReal pixelsHigh,
                                             NoxReal noiseAmount) {
    if (!shader) return;
    setGradientStrip(shader, colors);
    // From -1 to 1 into texture coordinates: (0, 0) becomes (.5, .5), the middle.
    NoxShader_setUniform_NoxPoint2d(shader, "center", NoxPoint2d{(center.x + 1) / 2, (center.y + 1) / 2});
    // Halved for the same change of units, as the width measures 2 in the caller's coordinates and
    // 1 in the shader's. A radius of 1 around the middle therefore reaches the left and right
    // edges. Negative values and NaN become 0.
    NoxShader_setUniform_NoxReal(shader, "radius", radius > 0 ? radius / 2 : 0);
    // An output of 1920 × 1080 gives (1, .5625). The same scale is applied to the fragment and to
    // the centre in the shader.
    NoxShader_setUniform_NoxPoint2d(shader, "scale",
                                    NoxPoint2d{1, static_cast<float>(pixelsHigh / pixelsWide)});
    NoxShader_setUniform_NoxReal(shader, "noiseAmount", std::fmax(0., noiseAmount / 10.));
}

// The CPU backend's way to the same numbers: it shares frostedGlassUniforms with the setter below,
// so a change to the derivation reaches both and their pictures stay alike. Nothing is stored and
// no shader is needed.
NoxFrostedGlassValues NoxShader_getFrostedGlassValues(NoxInteger levels, NoxInteger iterations,
                                                      NoxColor color, NoxReal brightness,
                                                      NoxPoint2d noiseCenter, NoxReal noiseTime,
                                                      NoxReal noiseAmount, NoxReal noiseScale,
                                                      NoxReal chromaticAberration, NoxReal roughness,
                                                      NoxReal spacing, NoxReal aspectRatio) {
    const FrostedGlassUniforms u =
        frostedGlassUniforms(levels, iterations, color, brightness, noiseCenter, noiseTime, noiseAmount,
                             noiseScale, chromaticAberration, roughness, spacing, aspectRatio);
    NoxFrostedGlassValues values{};
    for (int k = 0; k < 4; ++k) values.color[k] = u.tint[k];
    values.noisePosition[0] = u.noisePosition.x;
    values.noisePosition[1] = u.noisePosition.y;
    // Narrowed to float here because GL would do the same to the uniforms; keeping doubles would
    // let the two backends drift apart slightly.
    values.noiseTime = static_cast<float>(u.noiseTime);
    values.noiseAmount = static_cast<float>(u.noiseAmount);
    values.noiseScale = static_cast<float>(u.noiseScale);
    values.chromaticAberration = static_cast<float>(u.chromaticAberration);
    values.iterations = u.iterations;
    values.levels = u.levels;
    values.roughness = static_cast<float>(u.roughness);
    values.spacing = static_cast<float>(u.spacing);
    // Passed through from the argument, as the derived values don't include it.
    values.aspectRatio = static_cast<float>(aspectRatio);
    return values;
}

// Serves both the frosted-glass shader and its noise shader, which share the noise uniforms;
// giving both the same values keeps the noise image in step with the glass that reads it. The
// uniforms are stored first and the program variant is chosen last, from the limited counts.
void NoxShader_setFrostedGlassShaderValues(NoxShader shader, NoxInteger levels, NoxInteger iterations,
                                           NoxColor color, NoxReal brightness, NoxPoint2d noiseCenter,
                                           NoxReal noiseTime, NoxReal noiseAmount, NoxReal noiseScale,
                                           NoxReal chromaticAberration, NoxReal roughness, NoxReal spacing,
                                           NoxReal aspectRatio) {
    if (!shader) return;
    // Stored in the precision the uniforms keep (GL takes them as floats, as the kernels do).
    const FrostedGlassUniforms u =
        frostedGlassUniforms(levels, iterations, color, brightness, noiseCenter, noiseTime, noiseAmount,
                             noiseScale, chromaticAberration, roughness, spacing, aspectRatio);
    // The tint goes in as four plain floats labelled with the type name, still unpremultiplied, as
    // the shader expects.
    nox::setUniformFloats(shader, "color", "NoxColor", u.tint);
    NoxShader_setUniform_NoxPoint2d(shader, "noisePosition", u.noisePosition);
    NoxShader_setUniform_NoxReal(shader, "noiseTime", u.noiseTime);
    NoxShader_setUniform_NoxReal(shader, "noiseAmount", u.noiseAmount);
    NoxShader_setUniform_NoxReal(shader, "noiseScale", u.noiseScale);
    NoxShader_setUniform_NoxReal(shader, "chromaticAberration", u.chromaticAberration);
    // The parameters are overwritten, so that the uniforms and the variant chosen below can't
    // disagree about the counts.
    iterations = u.iterations;
    levels = u.levels;
    NoxShader_setUniform_NoxInteger(shader, "iterations", iterations);
    NoxShader_setUniform_NoxInteger(shader, "levels", levels);
    NoxShader_setUniform_NoxReal(shader, "roughness", u.roughness);
    NoxShader_setUniform_NoxReal(shader, "spacing", u.spacing);
    bool noiseShader = false;
    {
        // The source is inspected under the lock, and the block ends before the next uniform is
        // set: the setters are called without the lock throughout this function. The result is
        // kept in a local for that reason.
        nox::ShaderLock lock(shader);
        noiseShader = shader->triangleProgram.fragmentSource.compare(0, frostedGlassNoiseMarker.size(),
                                                                     frostedGlassNoiseMarker) == 0;
    }
    // The noise shader works in the frosted image's proportions, not its own image's.
    if (noiseShader) NoxShader_setUniform_NoxReal(shader, "noiseAspectRatio", aspectRatio);
    // Taken again because useFrostedGlassVariant changes the program's fields and requires its
    // caller to hold the lock.
    nox::ShaderLock lock(shader);
    useFrostedGlassVariant(shader, levels, iterations);
}

// Its output is data rather than a picture: one displacement in red and green, a second in blue
// and alpha. Displacements can be negative, so the image it is drawn into has to hold signed
// values; an unsigned format would cut them off at 0. Values are set with
// NoxShader_setFrostedGlassShaderValues, as for the glass.
NoxShader NoxShader_makeFrostedGlassNoiseShader(void) {
    NoxShader shader = NoxShader_make("Frosted Glass Noise Shader");
    addSources(shader, nullptr, frostedGlassNoiseFragmentSource(), false);
    NoxShader_setTransparent(shader, true);
    return shader;
}

// Says whether a noise image can be used and how large to make it. An output of 1920 × 1080 with
// one octave and a noiseScale of 1 gives 480 × 270. For more than two iterations the answer is
// false and the sizes are left untouched, because the image has no room for further fields.
bool NoxShader_getFrostedGlassNoiseImageSize(NoxInteger levels, NoxInteger iterations, NoxReal noiseScale,
                                             NoxReal spacing, uint32_t pixelsWide, uint32_t pixelsHigh,
                                             uint32_t *noiseWide, uint32_t *noiseHigh) {
    return frostedGlassIterations(iterations) <= frostedGlassNoiseImageFields &&
           frostedGlassNoiseFieldSize(frostedGlassLevels(levels, iterations), noiseScale, spacing, pixelsWide,
                                      pixelsHigh, noiseWide, noiseHigh);
}

// The same test without the limit on the number of fields, so three or four iterations can get an
// answer too. Their count still matters, as it lowers the octaves and with them the width needed.
bool NoxShader_getFrostedGlassNoiseFieldSize(NoxInteger levels, NoxInteger iterations, NoxReal noiseScale,
                                             NoxReal spacing, uint32_t pixelsWide, uint32_t pixelsHigh,
                                             uint32_t *noiseWide, uint32_t *noiseHigh) {
    return frostedGlassNoiseFieldSize(frostedGlassLevels(levels, iterations), noiseScale, spacing, pixelsWide,
                                      pixelsHigh, noiseWide, noiseHigh);
}

// Switches the glass between reading an image and computing its noise; null goes back to
// computing. The image must have been drawn with the same noise values, since the image variants
// no longer look at the noise uniforms.
void NoxShader_setFrostedGlassNoiseImage(NoxShader shader, NoxImage noise) {
    if (!shader) return;
    // Set before the variant, so that the program never reads an image it doesn't have.
    NoxShader_setUniform_NoxImage(shader, "frostNoise", noise);
    // The shader needs the size to aim at texel centres, so it has to be set along with each
    // image. With null it is left alone, as the computing variants don't declare it.
    if (noise)
        NoxShader_setUniform_NoxPoint2d(
            shader, "frostNoiseSize",
            NoxPoint2d{static_cast<float>(noise->pixelsWide), static_cast<float>(noise->pixelsHigh)});
    nox::ShaderLock lock(shader);
    // With the image as the last frame had it (or not), NoxShader_setFrostedGlassShaderValues has already
    // chosen the program: only a change picks it again.
    if (shader->frostedGlassNoiseFromImage == (noise != nullptr)) return;
    // Has to be set before the variant is chosen, because useFrostedGlassVariant reads this flag.
    shader->frostedGlassNoiseFromImage = noise != nullptr;
    // Used when no values have been set yet. The guess does no harm, as
    // NoxShader_setFrostedGlassShaderValues picks the variant again with the real counts.
    NoxInteger levels = 1, iterations = 1;
    // Read straight from the list under the lock already held. The stored counts are the limited
    // ones from the last call of the values setter, so they select the same variant that call
    // would.
    for (const NoxShaderUniform &uniform : shader->uniforms) {
        if (uniform.name == "levels") levels = uniform.integer;
        if (uniform.name == "iterations") iterations = uniform.integer;
    }
    useFrostedGlassVariant(shader, levels, iterations);
}

}  // extern "C"
