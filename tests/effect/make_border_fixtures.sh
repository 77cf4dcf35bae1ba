#!/bin/sh
# Animated GIFs with known frame delays for the border tests, made with the
# ffmpeg CLI into the folder given as $1:
#   delay10.gif  4 frames of 64x48, 10/100 s each, transparent middle
#   delay0.gif   3 frames, delays patched to 0 (ffmpeg never writes 0)
#   still.gif    1 frame: no animation, so it cannot be a border
#   many.gif     240 frames of 8x8: small, but too many to keep at 640x480
set -eu
out=$1
mkdir -p "$out"
ff() { ffmpeg -v error -nostdin -y "$@"; }

# Each frame N has a solid edge of its own colour (red = 60 * N) and a fully
# transparent middle.
frames() {
    echo "color=c=black:s=64x48:r=$1:d=$2,format=rgba,geq=r='60*N':g='100':b='200':a='if(lt(X,8)+gt(X,55)+lt(Y,8)+gt(Y,39),255,0)'"
}
palette="[0]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128"

ff -f lavfi -i "$(frames 10 0.4)" -filter_complex "$palette" -gifflags -offsetting-transdiff \
    "$out/delay10.gif"
ff -f lavfi -i "$(frames 100 0.03)" -filter_complex "$palette" -gifflags -offsetting-transdiff \
    "$out/delay0.gif"
# Zero the 16-bit delay of every graphic control extension (21 F9 04 flags
# delay-lo delay-hi ...).
LC_ALL=C grep -obUaP '\x21\xf9\x04' "$out/delay0.gif" | cut -d: -f1 | while read -r at; do
    printf '\000\000' | dd of="$out/delay0.gif" bs=1 seek=$((at + 4)) conv=notrunc 2>/dev/null
done
ff -f lavfi -i "color=c=blue:s=64x48:d=0.1" -frames:v 1 "$out/still.gif"
ff -f lavfi -i "color=c=black:s=8x8:r=100:d=2.4,format=rgb24,geq=r='N':g='100':b='200'" \
    -frames:v 240 "$out/many.gif"
touch "$out/.stamp"
