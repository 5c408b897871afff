// Pseudo-random numbers in 0..1 from a position: the same input always gives the same output, nearby
// inputs give unrelated outputs. For dithering and jitter, not for anything that must be unpredictable.

float NoxGlsl_random2D1D(vec2 v)
{
    // Keep the argument of sin small, where single precision still resolves it.
    v = mod(v, 4096.);
    return fract(sin(dot(v, vec2(12.9898, 78.233))) * 43758.5453);
}

float NoxGlsl_random1D1D(float v)
{
    return NoxGlsl_random2D1D(vec2(v, 0.37));
}

vec2 NoxGlsl_random2D2D(vec2 v)
{
    return vec2(NoxGlsl_random2D1D(v), NoxGlsl_random2D1D(v + vec2(19.19, 7.31)));
}

vec3 NoxGlsl_random2D3D(vec2 v)
{
    return vec3(NoxGlsl_random2D1D(v), NoxGlsl_random2D1D(v + vec2(19.19, 7.31)),
                NoxGlsl_random2D1D(v + vec2(-5.83, 23.57)));
}

float NoxGlsl_random3D1D(vec3 v)
{
    return NoxGlsl_random2D1D(v.xy + vec2(v.z * 1.618, v.z * 2.718));
}

vec3 NoxGlsl_random3D3D(vec3 v)
{
    return NoxGlsl_random2D3D(v.xy + vec2(v.z * 1.618, v.z * 2.718));
}
