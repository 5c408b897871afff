#!/bin/sh
# The GStreamer GL peer of the effects benchmark: test frames uploaded, a three-colour gradient map and a
# frosted glass in two glshader passes, converted and downloaded as BGRA; headless (EGL device, desktop
# OpenGL). Prints frames per second.
#
#   bench/effects/gstreamer-frost.sh WIDTH HEIGHT [FRAMES]
set -eu
width=${1:-1280}
height=${2:-720}
frames=${3:-300}

# The colour map of Map Image Colors with the composition's colours (the strip's linear blend, written out).
map='#version 120
varying vec2 v_texcoord;
uniform sampler2D tex;
void main () {
  vec4 o = texture2D(tex, v_texcoord);
  float lum = o.a > 0. ? dot(o.rgb / o.a, vec3(.299, .587, .114)) : 0.;
  vec3 c0 = vec3(53., 68., 30.) / 255., c1 = vec3(153.) / 255., c2 = vec3(107., 163., 255.) / 255.;
  vec3 g = lum < .5 ? mix(c0, c1, lum * 2.) : mix(c1, c2, lum * 2. - 1.);
  gl_FragColor = vec4(g, 1.) * o.a;
}'

# The frosted glass with the composition values (noise scale 6.25, aberration 0.1, one level and field,
# tint (0.88, 0.93, 1, 0.39) × 3), over the same simplex noise as the program's, drifting with time.
frost='#version 120
varying vec2 v_texcoord;
uniform sampler2D tex;
uniform float time;
vec4 m289(vec4 x) { return x - floor(x * (1. / 289.)) * 289.; }
vec4 perm(vec4 x) { return m289((x * 34. + 1.) * x); }
void grads(vec4 h, out vec4 gx, out vec4 gy, out vec4 gz) {
  vec4 j = h - 49. * floor(h * (1. / 49.));
  vec4 a = floor(j * (1. / 7.));
  vec4 b = j - 7. * a;
  gx = a * (2. / 7.) - (6. / 7.);
  gy = b * (2. / 7.) - (6. / 7.);
  gz = 1. - abs(gx) - abs(gy);
  vec4 lower = step(gz, vec4(0.));
  vec4 fx = (step(vec4(0.), gx) * 2. - 1.) * (1. - abs(gy));
  vec4 fy = (step(vec4(0.), gy) * 2. - 1.) * (1. - abs(gx));
  gx = mix(gx, fx, lower);
  gy = mix(gy, fy, lower);
  vec4 l = inversesqrt(gx * gx + gy * gy + gz * gz);
  gx *= l; gy *= l; gz *= l;
}
vec2 noise(vec3 v) {
  vec3 cell = floor(v + dot(v, vec3(1. / 3.)));
  vec3 x0 = v - cell + dot(cell, vec3(1. / 6.));
  vec3 g = step(x0.yzx, x0.xyz);
  vec3 l = 1. - g;
  vec3 f = min(g, l.zxy), s = max(g, l.zxy);
  vec3 x1 = x0 - f + 1. / 6., x2 = x0 - s + 1. / 3., x3 = x0 - .5;
  vec3 i = cell - 289. * floor(cell * (1. / 289.));
  vec4 h = perm(perm(perm(i.z + vec4(0., f.z, s.z, 1.)) + i.y + vec4(0., f.y, s.y, 1.)) + i.x + vec4(0., f.x, s.x, 1.));
  vec4 ax, ay, az, bx, by, bz;
  grads(h, ax, ay, az);
  grads(perm(h), bx, by, bz);
  vec4 w = max(.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.);
  w *= w; w *= w;
  vec4 ox = vec4(x0.x, x1.x, x2.x, x3.x), oy = vec4(x0.y, x1.y, x2.y, x3.y), oz = vec4(x0.z, x1.z, x2.z, x3.z);
  return 32. * vec2(dot(w, ax * ox + ay * oy + az * oz), dot(w, bx * ox + by * oy + bz * oz));
}
void main () {
  vec2 t = v_texcoord;
  float aspect = ASPECT;
  vec3 n = vec3((t.x - 1.) * 6.25, (t.y - .5 - .5 * aspect) / aspect * 6.25, time * .03);
  vec2 d = noise(n) * .025;
  vec4 c = texture2D(tex, t + d * (1. - .1 / 3.)) * vec4(1., 0., 0., 1. / 3.)
         + texture2D(tex, t + d) * vec4(0., 1., 0., 1. / 3.)
         + texture2D(tex, t + d * (1. + .1 / 3.)) * vec4(0., 0., 1., 1. / 3.);
  if (c.a > 0.) c.rgb /= c.a;
  c *= vec4(2.64, 2.79, 3., .39);
  c.rgb = clamp(c.rgb, 0., 1.) * c.a;
  gl_FragColor = c;
}'
aspect=$(awk "BEGIN { printf \"%.6f\", $width / $height }")
frost=$(printf '%s' "$frost" | sed "s/ASPECT/$aspect/")

export GST_GL_WINDOW=${GST_GL_WINDOW:-egl-device} GST_GL_API=${GST_GL_API:-opengl} GST_GL_PLATFORM=${GST_GL_PLATFORM:-egl}
start=$(date +%s.%N)
gst-launch-1.0 -q videotestsrc num-buffers="$frames" \
    ! "video/x-raw,format=RGBA,width=$width,height=$height,framerate=30/1" \
    ! glupload ! glcolorconvert \
    ! glshader fragment="\"$map\"" \
    ! glshader fragment="\"$frost\"" \
    ! glcolorconvert ! gldownload ! video/x-raw,format=BGRA \
    ! fakesink sync=false
end=$(date +%s.%N)
awk "BEGIN { printf \"gstreamer-gl %dx%d %.1f fps\n\", $width, $height, $frames / ($end - $start) }"
