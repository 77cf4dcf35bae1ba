#!/bin/sh
# Animated GIFs with known frame delays for the border tests, made with the
# ffmpeg CLI into the folder given as $1:
#   delay10.gif  4 frames of 64x48, 10/100 s each, transparent middle
#   delay0.gif   3 frames, delays patched to 0 (ffmpeg never writes 0)
#   still.gif    1 frame: no animation, so it cannot be a border
#   many.gif     400 frames of 8x8 gradients: small, but scaled to 640x480
#                they take more colours than a palette holds, and too many
#                bytes to keep
#   long.gif     1000 frames of 640x480 (40 s at 25 fps), a moving test
#                pattern in a 32-pixel opaque edge around a transparent middle
#   edge.gif     the first 4 frames of long.gif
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
ff -f lavfi -i "color=c=black:s=8x8:r=100:d=4,format=rgb24,geq=r='N':g='X*32':b='Y*32'" \
    -frames:v 400 "$out/many.gif"
# One palette for every frame, made from the first: a palette per frame would
# take most of a minute.
ff -f lavfi -i "testsrc2=s=640x480:r=25:d=1" -vf "palettegen=reserve_transparent=1:max_colors=64" \
    -frames:v 1 "$out/long-palette.png"
ff -f lavfi -i "testsrc2=s=640x480:r=25:d=40" \
    -f lavfi -i "color=c=white:s=640x480:r=25:d=40,drawbox=x=32:y=32:w=576:h=416:color=black:t=fill,format=gray" \
    -i "$out/long-palette.png" \
    -filter_complex "[0][1]alphamerge[v];[v][2]paletteuse=alpha_threshold=128:dither=none" \
    -frames:v 1000 "$out/long.gif"
ff -i "$out/long.gif" -frames:v 4 "$out/edge.gif"
touch "$out/.stamp"
