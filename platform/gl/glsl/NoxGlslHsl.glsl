// Conversions between RGB and HSL (hue, saturation, lightness), each component in 0..1.

vec3 NoxGlsl_rgbToHsl(vec3 rgb)
{
    float high = max(max(rgb.r, rgb.g), rgb.b);
    float low = min(min(rgb.r, rgb.g), rgb.b);
    float lightness = (high + low) / 2.;
    float range = high - low;
    if (range <= 0.)
        return vec3(0., 0., lightness);

    float saturation = lightness > .5 ? range / (2. - high - low) : range / (high + low);
    float hue;
    if (high == rgb.r)
        hue = (rgb.g - rgb.b) / range + (rgb.g < rgb.b ? 6. : 0.);
    else if (high == rgb.g)
        hue = (rgb.b - rgb.r) / range + 2.;
    else
        hue = (rgb.r - rgb.g) / range + 4.;
    return vec3(hue / 6., saturation, lightness);
}

float NoxGlsl_hueToChannel(float p, float q, float t)
{
    t = fract(t);
    if (t < 1. / 6.)
        return p + (q - p) * 6. * t;
    if (t < 1. / 2.)
        return q;
    if (t < 2. / 3.)
        return p + (q - p) * (2. / 3. - t) * 6.;
    return p;
}

vec3 NoxGlsl_hslToRgb(vec3 hsl)
{
    if (hsl.y <= 0.)
        return vec3(hsl.z);
    float q = hsl.z < .5 ? hsl.z * (1. + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
    float p = 2. * hsl.z - q;
    return vec3(NoxGlsl_hueToChannel(p, q, hsl.x + 1. / 3.),
                NoxGlsl_hueToChannel(p, q, hsl.x),
                NoxGlsl_hueToChannel(p, q, hsl.x - 1. / 3.));
}
