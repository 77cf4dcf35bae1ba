#!/bin/sh
# Makes the colour filters' previews (filter/*.jpg) and the animated borders
# (pendant/*.gif with same-name JPEG previews) with the ffmpeg CLI. Run by
# hand from anywhere; the outputs are committed, so keep them small.
#
# Every picture is an original design drawn by expressions here. A preview of
# a colour filter is the sample scene passed through the filter's factors
# with the product's arithmetic: each byte times its factor, clamped to 255,
# truncated.
set -eu
cd "$(dirname "$0")"
mkdir -p filter pendant
ff() { ffmpeg -v error -nostdin -y "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The sample scene, 160 × 120: a sky, a sun, green hills and a warm round
# face, so skin, sky and foliage all show what a filter does.
sky="lt(Y,72-12*sin(X/25))"
sun="lt(pow(X-128,2)+pow(Y-26,2),196)"
face="lt(pow((X-58)/26,2)+pow((Y-70)/32,2),1)"
eye="lt(pow(X-48,2)+pow(Y-62,2),9)+lt(pow(X-68,2)+pow(Y-62,2),9)"
ff -f lavfi -i "color=c=black:s=160x120:d=0.04,format=gbrp,geq=\
r='if($eye,40,if($face,236,if($sun,255,if($sky,110+Y,70+X/5))))':\
g='if($eye,30,if($face,188,if($sun,214,if($sky,170+Y/2,150-Y/3))))':\
b='if($eye,30,if($face,160,if($sun,60,if($sky,240-Y/3,60))))'" \
    -frames:v 1 "$tmp/sample.png"

# name, blue, green, red factors (the built-in table).
while read -r name s0 s1 s2; do
    ff -i "$tmp/sample.png" -vf "lutrgb=\
r='trunc(min(val*$s2,255))':g='trunc(min(val*$s1,255))':b='trunc(min(val*$s0,255))'" \
        -q:v 3 "filter/$name.jpg"
done <<'TABLE'
红润 0.86 0.88 1.04
日系 1.0 1.07 0.86
清凉 1.25 1.0 0.85
温暖 0.75 0.94 0.98
紫丁香 1.45 0.88 1.2
怀旧 0.54 0.72 0.96
红粉佳人 0.96 0.91 1.45
TABLE

# An animated border: $1 name, $2 frame rate (the GIF's delay is its
# inverse), $3 frames, $4 $5 $6 $7 the r, g, b, a expressions over 640 × 480.
border() {
    ff -f lavfi -i "color=c=black:s=640x480:r=$2,trim=end_frame=$3,format=gbrap,geq=\
r='$4':g='$5':b='$6':a='$7'" \
        -filter_complex "[0]split[a][b];[a]palettegen=reserve_transparent=1[p];\
[b][p]paletteuse=alpha_threshold=128:dither=none" "pendant/$1.gif"
    # The preview: the first frame over the sample scene, at the sample's size.
    ff -i "$tmp/sample.png" -i "pendant/$1.gif" -filter_complex \
        "[0]scale=640:480[bg];[bg][1]overlay=shortest=1,scale=160:120" -frames:v 1 -q:v 3 \
        "pendant/$1.jpg"
}

# 彩灯: a dark rim with a ring of round lamps whose colours march one lamp
# per frame (red, yellow, cyan).
rim="lt(min(min(X,W-1-X),min(Y,H-1-Y)),6)"
across="lt(pow(mod(X,32)-16,2)+pow(Y-18,2),81)+lt(pow(mod(X,32)-16,2)+pow(H-19-Y,2),81)"
down="lt(pow(mod(Y,32)-16,2)+pow(X-18,2),81)+lt(pow(mod(Y,32)-16,2)+pow(W-19-X,2),81)"
lamp="gt($across+$down,0)"
colour="if($across,mod(floor(X/32)+N,3),mod(floor(Y/32)+N,3))"
border 彩灯 2.5 3 \
    "if($rim,90,if($lamp,if(eq($colour,2),40,255),0))" \
    "if($rim,30,if($lamp,if(eq($colour,0),60,220),0))" \
    "if($rim,120,if($lamp,if(eq($colour,0),60,if(eq($colour,1),40,255)),0))" \
    "if($rim+$lamp,255,0)"

# 波浪: a sea-coloured band whose inner edge is a wave travelling round the
# picture, a quarter wave per frame, with a light crest.
depth_top="22+8*sin(X*PI/40+N*PI/2)"
depth_bottom="22+8*sin(X*PI/40-N*PI/2)"
depth_left="22+8*sin(Y*PI/40-N*PI/2)"
depth_right="22+8*sin(Y*PI/40+N*PI/2)"
inside="max(max(($depth_top)-Y,($depth_bottom)-(H-1-Y)),max(($depth_left)-X,($depth_right)-(W-1-X)))"
crest="lt($inside,3)"
border 波浪 6.66667 4 \
    "if($crest,230,20+X/8)" \
    "if($crest,250,150+Y/10)" \
    "if($crest,255,210-Y/10)" \
    "if(gt($inside,0),255,0)"
