// Lighting for the lit shaders: an ambient term plus one white light above and in front of the viewer,
// with a diffuse (Lambert) and a specular (Blinn-Phong) part.
//
// calculateLighting(position, normal, diffuseColor, specularColor, specularPower): position and normal in
// the space the camera looks down -z in; colours premultiplied; the specular colour's alpha scales the
// highlight. Returns a premultiplied colour with the diffuse colour's alpha.

vec4 calculateLighting(vec3 position, vec3 normal, vec4 diffuseColor, vec4 specularColor, float specularPower)
{
    const float ambient = .25;
    vec3 n = normalize(normal);
    vec3 toLight = normalize(vec3(-.3, .6, 1.));
    vec3 toViewer = length(position) > 1e-6 ? normalize(-position) : vec3(0., 0., 1.);

    float diffuse = max(dot(n, toLight), 0.);
    float specular = 0.;
    if (diffuse > 0.)
        specular = pow(max(dot(n, normalize(toLight + toViewer)), 0.), max(specularPower, 1.));

    vec3 rgb = diffuseColor.rgb * (ambient + (1. - ambient) * diffuse)
             + specularColor.rgb * specularColor.a * specular * diffuseColor.a;
    return vec4(rgb, diffuseColor.a);
}
