#!/bin/sh
# Pictures for the end-to-end tests of qmhost, made with the ffmpeg CLI:
#   default.jpg  320 x 240 test pattern, smaller than the frame, so its place
#                (bottom left, unscaled, black elsewhere) shows in a grab.
set -eu
out="$1"
mkdir -p "$out"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 -q:v 3 "$out/default.jpg"
touch "$out/.stamp"
