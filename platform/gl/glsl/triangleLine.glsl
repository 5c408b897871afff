// Geometry stage that draws each line segment as a band (two triangles) of width 2 × primitiveHalfSize,
// turned towards the camera.
//
// Compiled as GLSL 1.50 compatibility, with the same inputs and outputs as trianglePoint.glsl; the
// texture coordinate runs 0..1 along the segment (x) and across it (y).

#include "NoxGlslProjection.glsl"

layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

uniform float primitiveHalfSize;

in vec4 geometryPosition[];
in vec3 geometryNormal[];
in vec2 geometryTextureCoordinate[];
in vec4 geometryVertexColor[];

out vec4 fragmentPosition;
out vec3 fragmentNormal;
out vec2 fragmentTextureCoordinate;
out vec4 fragmentVertexColor;

void main()
{
    vec3 along = geometryPosition[1].xyz - geometryPosition[0].xyz;
    // The camera's viewing axis in world space: the third row of the world-to-camera matrix.
    vec3 facing = vec3(cameraMatrixInverse[0][2], cameraMatrixInverse[1][2], cameraMatrixInverse[2][2]);
    vec3 across = cross(along, facing);
    float acrossLength = length(across);
    across = acrossLength > 1e-6 ? across / acrossLength : vec3(0., 1., 0.);

    for (int corner = 0; corner < 4; ++corner) {
        int end = corner == 1 || corner == 3 ? 1 : 0;
        float side = corner >= 2 ? 1. : -1.;
        fragmentPosition = geometryPosition[end] + vec4(across * side * primitiveHalfSize, 0.);
        fragmentNormal = normalize(facing);
        fragmentTextureCoordinate = vec2(float(end), side * .5 + .5);
        fragmentVertexColor = geometryVertexColor[end];
        gl_Position = NoxGlsl_projectPosition(fragmentPosition);
        EmitVertex();
    }
    EndPrimitive();
}
