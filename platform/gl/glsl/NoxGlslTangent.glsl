// A unit tangent for a surface normal, for normal mapping when meshes carry no tangents: perpendicular to
// the normal, lying along +x where the surface faces the viewer (normal +z).

vec3 NoxGlsl_calculateTangent(vec3 normal)
{
    vec3 n = normalize(normal);
    vec3 up = abs(n.y) < .999 ? vec3(0., 1., 0.) : vec3(0., 0., 1.);
    return normalize(cross(up, n));
}
