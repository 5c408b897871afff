// Simplex noise in three dimensions, after Ken Perlin's simplex construction: the space is cut into
// tetrahedra (a skewed cubic lattice), and each point sums the falloff-weighted gradients of its
// tetrahedron's four corners. Values lie roughly in -1..1, smooth, with no visible grid.
//
// snoise3D       one value
// snoise3D2D     two independent values (a 2-D offset)
// snoise3D2DFractal
//                the 2-D offset summed over `levels` octaves (at most 16), each `spacing` times the
//                frequency and `roughness` times the amplitude of the one before, divided by the sum of
//                the amplitudes, so components stay of roughly unit size.

// A unit gradient for a lattice point. The lattice wraps every 289 cells so that the hash works on small
// numbers, which single precision resolves exactly.
vec3 NoxGlsl_noiseGradient(vec3 corner)
{
    corner = mod(corner, 289.);
    vec3 h = fract(sin(vec3(dot(corner, vec3(127.1, 311.7, 74.7)),
                            dot(corner, vec3(269.5, 183.3, 246.1)),
                            dot(corner, vec3(113.5, 271.9, 124.6)))) * 43758.5453);
    vec3 g = h * 2. - 1.;
    float len = length(g);
    return len > 1e-4 ? g / len : vec3(0.577, 0.577, 0.577);
}

float NoxGlsl_noiseCorner(vec3 offset, vec3 corner)
{
    float t = .6 - dot(offset, offset);
    if (t <= 0.)
        return 0.;
    t *= t;
    return t * t * dot(NoxGlsl_noiseGradient(corner), offset);
}

float snoise3D(vec3 v)
{
    const float skew = 1. / 3.;
    const float unskew = 1. / 6.;

    // The lattice cell, and the position in it.
    vec3 cell = floor(v + dot(v, vec3(skew)));
    vec3 x0 = v - cell + dot(cell, vec3(unskew));

    // Which of the cell's six tetrahedra: walk from the origin corner along the largest component first.
    vec3 first, second;
    if (x0.x >= x0.y) {
        if (x0.y >= x0.z)      { first = vec3(1., 0., 0.); second = vec3(1., 1., 0.); }
        else if (x0.x >= x0.z) { first = vec3(1., 0., 0.); second = vec3(1., 0., 1.); }
        else                   { first = vec3(0., 0., 1.); second = vec3(1., 0., 1.); }
    } else {
        if (x0.y < x0.z)       { first = vec3(0., 0., 1.); second = vec3(0., 1., 1.); }
        else if (x0.x < x0.z)  { first = vec3(0., 1., 0.); second = vec3(0., 1., 1.); }
        else                   { first = vec3(0., 1., 0.); second = vec3(1., 1., 0.); }
    }

    vec3 x1 = x0 - first + unskew;
    vec3 x2 = x0 - second + 2. * unskew;
    vec3 x3 = x0 - 1. + 3. * unskew;

    float sum = NoxGlsl_noiseCorner(x0, cell)
              + NoxGlsl_noiseCorner(x1, cell + first)
              + NoxGlsl_noiseCorner(x2, cell + second)
              + NoxGlsl_noiseCorner(x3, cell + 1.);
    return 32. * sum;
}

vec2 snoise3D2D(vec3 v)
{
    return vec2(snoise3D(v), snoise3D(v + vec3(31.416, -47.853, 12.793)));
}

vec2 snoise3D2DFractal(vec3 v, int levels, float roughness, float spacing)
{
    vec2 sum = vec2(0.);
    float amplitude = 1.;
    float amplitudes = 0.;
    for (int level = 0; level < 16; ++level) {
        if (level >= levels)
            break;
        sum += snoise3D2D(v) * amplitude;
        amplitudes += amplitude;
        amplitude *= roughness;
        v = v * spacing + vec3(5.21, 1.37, 0.);
    }
    return amplitudes > 0. ? sum / amplitudes : vec2(0.);
}
