#!/bin/sh
# The effects benchmark and its two peers at 720p and 1080p, one after the other on the same machine.
#
#   bench/effects/peers.sh [BUILD_DIR] [FRAMES]     (BUILD_DIR defaults to build/release)
set -eu
here=$(dirname "$0")
build=${1:-build/release}
frames=${2:-300}
"$build/bin/effects_bench" --frames 1000
for size in "1280 720" "1920 1080"; do
    set -- $size
    "$here/gstreamer-frost.sh" "$1" "$2" "$frames" || echo "gstreamer-gl $1x$2 failed"
    "$here/ffmpeg-frost.sh" "$1" "$2" "$frames" || echo "ffmpeg-cpu $1x$2 failed"
done
