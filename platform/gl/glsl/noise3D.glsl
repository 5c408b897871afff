// Simplex noise in three dimensions: the space is cut into tetrahedra (a skewed cubic lattice), and each
// point sums the falloff-weighted gradients of its tetrahedron's four corners. Values lie roughly in -1..1,
// smooth, with no visible grid.
//
// Written for software rasterisers, where every operation of a full-screen pass counts: the four corners
// are worked on together as vec4s, without branches, and hashed by a permutation polynomial,
// (34·x + 1)·x modulo 289, applied once per lattice axis. Every step of it is exact in single precision, so
// the hash needs no integer arithmetic, no table and no sines; the lattice repeats every 289 cells. A hash
// picks one of 49 directions (a 7 × 7 grid folded over an octahedron), normalised.
//
// snoise3D       one value
// snoise3D2D     two independent values (a 2-D offset) from one tetrahedron: each corner has two gradients,
//                the second from its hash permuted once more, so the pair costs little more than one value
// snoise3D2DFractal
//                the 2-D offset summed over `levels` octaves (at most 4), each `spacing` times the
//                frequency and `roughness` times the amplitude of the one before, divided by the sum of
//                the amplitudes, so components stay of roughly unit size. One level is snoise3D2D exactly.
//
// Measured alternatives (bench/effects, docs/performance.md): corners hashed with three sines each and the
// two components as two whole evaluations cost about three times as much per pixel on llvmpipe.

vec4 NoxGlsl_noiseMod289(vec4 x)
{
    return x - floor(x * (1. / 289.)) * 289.;
}

vec4 NoxGlsl_noisePermute(vec4 x)
{
    return NoxGlsl_noiseMod289((x * 34. + 1.) * x);
}

// The unit gradients of four corners (one per component of the vec4s) from their hashes in 0..288.
void NoxGlsl_noiseGradients(vec4 hash, out vec4 gx, out vec4 gy, out vec4 gz)
{
    vec4 j = hash - 49. * floor(hash * (1. / 49.));
    vec4 a = floor(j * (1. / 7.));
    vec4 b = j - 7. * a;
    // A point of the square |x| + |y| <= 2, folded onto the octahedron |x| + |y| + |z| = 1: the corners
    // beyond the inner diamond go to the lower half.
    gx = a * (2. / 7.) - (6. / 7.);
    gy = b * (2. / 7.) - (6. / 7.);
    gz = 1. - abs(gx) - abs(gy);
    vec4 lower = step(gz, vec4(0.));
    vec4 sx = step(vec4(0.), gx) * 2. - 1.;
    vec4 sy = step(vec4(0.), gy) * 2. - 1.;
    vec4 fx = sx * (1. - abs(gy));
    vec4 fy = sy * (1. - abs(gx));
    gx = mix(gx, fx, lower);
    gy = mix(gy, fy, lower);
    vec4 inverseLength = inversesqrt(gx * gx + gy * gy + gz * gz);
    gx *= inverseLength;
    gy *= inverseLength;
    gz *= inverseLength;
}

vec2 snoise3D2D(vec3 v)
{
    const float skew = 1. / 3.;
    const float unskew = 1. / 6.;

    // The lattice cell, and the position in it.
    vec3 cell = floor(v + dot(v, vec3(skew)));
    vec3 x0 = v - cell + dot(cell, vec3(unskew));

    // Which of the cell's six tetrahedra: the corners one and two steps along the largest components.
    vec3 larger = step(x0.yzx, x0.xyz);
    vec3 smaller = 1. - larger;
    vec3 first = min(larger, smaller.zxy);
    vec3 second = max(larger, smaller.zxy);

    vec3 x1 = x0 - first + unskew;
    vec3 x2 = x0 - second + 2. * unskew;
    vec3 x3 = x0 - 1. + 3. * unskew;

    // The four corners' hashes, one axis at a time.
    vec3 i = cell - 289. * floor(cell * (1. / 289.));
    vec4 hash = NoxGlsl_noisePermute(NoxGlsl_noisePermute(NoxGlsl_noisePermute(
                    i.z + vec4(0., first.z, second.z, 1.)) + i.y + vec4(0., first.y, second.y, 1.)) +
                    i.x + vec4(0., first.x, second.x, 1.));
    vec4 ax, ay, az, bx, by, bz;
    NoxGlsl_noiseGradients(hash, ax, ay, az);
    NoxGlsl_noiseGradients(NoxGlsl_noisePermute(hash), bx, by, bz);

    // Each corner's falloff, (0.6 - r²)⁴ within its reach.
    vec4 falloff = max(.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.);
    falloff *= falloff;
    falloff *= falloff;

    vec4 ox = vec4(x0.x, x1.x, x2.x, x3.x);
    vec4 oy = vec4(x0.y, x1.y, x2.y, x3.y);
    vec4 oz = vec4(x0.z, x1.z, x2.z, x3.z);
    return 32. * vec2(dot(falloff, ax * ox + ay * oy + az * oz), dot(falloff, bx * ox + by * oy + bz * oz));
}

float snoise3D(vec3 v)
{
    return snoise3D2D(v).x;
}

vec2 snoise3D2DFractal(vec3 v, int levels, float roughness, float spacing)
{
    vec2 sum = vec2(0.);
    float amplitude = 1.;
    float amplitudes = 0.;
    for (int level = 0; level < 4; ++level) {
        if (level >= levels)
            break;
        sum += snoise3D2D(v) * amplitude;
        amplitudes += amplitude;
        amplitude *= roughness;
        v = v * spacing + vec3(5.21, 1.37, 0.);
    }
    return amplitudes > 0. ? sum / amplitudes : vec2(0.);
}
