#!/bin/sh
# The FFmpeg CPU peer of the effects benchmark: test frames made grey and mapped through the three-colour
# gradient and the tint (lutrgb), and displaced (displace) by two blurred, animated noise maps; BGRA out, two
# filter threads. Prints frames per second.
#
#   bench/effects/ffmpeg-frost.sh WIDTH HEIGHT [FRAMES]
set -eu
width=${1:-1280}
height=${2:-720}
frames=${3:-300}
size="${width}x${height}"

# Grey value v in 0..255 to the composition's gradient: (53,68,30) → (153,153,153) → (107,163,255).
ramp() { # first middle last
    echo "if(lt(val,128),$1+($2-$1)*val/128,$2+($3-$2)*(val-128)/127)"
}
# The tint × brightness (2.64, 2.79, 3), clamped, folded into the same table.
map="format=gray,format=rgb24,lutrgb=r='min(255,($(ramp 53 153 107))*2.64)':g='min(255,($(ramp 68 153 163))*2.79)':b='min(255,($(ramp 30 153 255))*3)'"
# Displacement maps: grey 128 plus smooth noise that changes every frame, a few pixels strong.
noisemap="noise=alls=60:allf=t,gblur=sigma=24"

start=$(date +%s.%N)
ffmpeg -hide_banner -loglevel error -filter_threads 2 \
    -f lavfi -i "testsrc2=size=$size:rate=30" \
    -f lavfi -i "color=c=gray:size=$size:rate=30,format=gray,$noisemap" \
    -f lavfi -i "color=c=gray:size=$size:rate=30,format=gray,$noisemap" \
    -filter_complex "[0:v]$map[m];[m][1:v][2:v]displace=edge=smear,format=bgra[out]" \
    -map "[out]" -frames:v "$frames" -f null -
end=$(date +%s.%N)
awk "BEGIN { printf \"ffmpeg-cpu %dx%d %.1f fps\n\", $width, $height, $frames / ($end - $start) }"
