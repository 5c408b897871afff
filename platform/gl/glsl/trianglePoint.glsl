// Geometry stage that draws each point as a square (two triangles) facing the camera.
//
// Compiled as GLSL 1.50 compatibility. The vertex stage passes, per vertex and in world space:
//   geometryPosition (vec4), geometryNormal (vec3), geometryTextureCoordinate (vec2),
//   geometryVertexColor (vec4).
// The fragment stage receives fragmentPosition (vec4, world space), fragmentNormal (vec3),
// fragmentTextureCoordinate (vec2, 0..1 across the square) and fragmentVertexColor (vec4).
// primitiveHalfSize is half the square's side in world units.

#include "NoxGlslProjection.glsl"

layout(points) in;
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
    // The camera's right and up axes in world space: the first two rows of the world-to-camera matrix.
    vec3 right = normalize(vec3(cameraMatrixInverse[0][0], cameraMatrixInverse[1][0], cameraMatrixInverse[2][0]));
    vec3 up = normalize(vec3(cameraMatrixInverse[0][1], cameraMatrixInverse[1][1], cameraMatrixInverse[2][1]));
    vec3 facing = cross(right, up);

    for (int corner = 0; corner < 4; ++corner) {
        vec2 unit = vec2(corner == 1 || corner == 3 ? 1. : 0., corner >= 2 ? 1. : 0.);
        vec3 offset = (right * (unit.x * 2. - 1.) + up * (unit.y * 2. - 1.)) * primitiveHalfSize;
        fragmentPosition = geometryPosition[0] + vec4(offset, 0.);
        fragmentNormal = facing;
        fragmentTextureCoordinate = unit;
        fragmentVertexColor = geometryVertexColor[0];
        gl_Position = NoxGlsl_projectPosition(fragmentPosition);
        EmitVertex();
    }
    EndPrimitive();
}
