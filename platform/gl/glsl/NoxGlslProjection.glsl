// Placing a vertex: camera, then projection, optionally fisheye.
//
// Declares the uniforms it reads: projectionMatrix, cameraMatrixInverse (the inverse of the camera's
// transform, taking world to camera space), useFisheyeProjection and aspectRatio (viewport width over
// height). With identity matrices and no fisheye, NoxGlsl_projectPosition returns the position unchanged.

uniform mat4 projectionMatrix;
uniform mat4 cameraMatrixInverse;
uniform bool useFisheyeProjection;
uniform float aspectRatio;

vec4 NoxGlsl_projectPosition(vec4 position)
{
    vec4 cameraPosition = cameraMatrixInverse * position;
    if (!useFisheyeProjection)
        return projectionMatrix * cameraPosition;

    // Equidistant fisheye looking down -z: the angle from the view axis maps linearly to the distance from
    // the centre, 90 degrees to the edge of the viewport's height.
    vec3 p = cameraPosition.xyz / max(cameraPosition.w, 1e-6);
    float distance = length(p);
    if (distance < 1e-6)
        return vec4(0., 0., 0., 1.);
    vec3 direction = p / distance;
    float angle = acos(clamp(-direction.z, -1., 1.));
    float planar = length(direction.xy);
    vec2 onPlane = planar > 1e-6 ? direction.xy / planar : vec2(0.);
    vec2 xy = onPlane * (angle / 1.5707963268);
    xy.x /= max(aspectRatio, 1e-6);

    vec4 projected = projectionMatrix * cameraPosition;
    float depth = projected.w != 0. ? projected.z / projected.w : 0.;
    return vec4(xy, depth, 1.);
}
