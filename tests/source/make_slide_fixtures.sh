#!/bin/sh
# Pictures for the slide tests, made with the ffmpeg CLI into the folder $1:
#   red.png, blue.png   64x48, one colour each (0xFF0000, 0x0000FF)
#   wide.png            800x600 green 0x00FF00 (the frame's aspect ratio)
#   square.png          480x480 white
#   anim3.gif           3 frames of 64x48: red, green, blue; delays 10, 0 and
#                       20 hundredths of a second (ffmpeg never writes 0, so
#                       the delays are patched in)
#   many.gif            230 frames of 8x8: at 640 x 480 they would need more
#                       than the 256 MiB prepared frames may take
#   notpicture.png      text in a picture's name
#   long.gif            1,000 frames of 320x240 (40 s at 25 a second) of
#                       FFmpeg's moving test card: 1.2 GB as whole frames at
#                       640 x 480
#   photo24.jpg         6000x4000 (24 megapixels) blue 0x2040C0 with noise, a
#                       camera's photo to decode
#   orient6.jpg         64x48 shown: top half red, bottom half blue, stored a
#                       quarter turn anticlockwise with EXIF orientation 6
set -eu
out=$1
mkdir -p "$out"
ff() { ffmpeg -v error -nostdin -y "$@"; }

# Exact colours: drawn in RGB, never through YUV.
solid() { echo "color=c=black:s=$1,format=rgb24,geq=r=$2:g=$3:b=$4"; }
ff -f lavfi -i "$(solid 64x48 255 0 0)" -frames:v 1 "$out/red.png"
ff -f lavfi -i "$(solid 64x48 0 0 255)" -frames:v 1 "$out/blue.png"
ff -f lavfi -i "$(solid 800x600 0 255 0)" -frames:v 1 "$out/wide.png"
ff -f lavfi -i "$(solid 480x480 255 255 255)" -frames:v 1 "$out/square.png"
printf 'not a picture\n' >"$out/notpicture.png"

ff -f lavfi -i "color=c=black:s=64x48:r=10:d=0.3,format=rgb24,geq=r='255*eq(N,0)':g='255*eq(N,1)':b='255*eq(N,2)'" \
    -filter_complex "[0]split[x][y];[x]palettegen=max_colors=8:stats_mode=full[p];[y][p]paletteuse=dither=none" \
    "$out/anim3.gif"
# The delay of each graphic control extension (21 F9 04 flags delay-lo
# delay-hi index 00), in frame order.
n=0
LC_ALL=C grep -obUaP '\x21\xf9\x04' "$out/anim3.gif" | cut -d: -f1 | while read -r at; do
    case $n in 0) d='\012' ;; 1) d='\000' ;; *) d='\024' ;; esac
    printf "$d\\000" | dd of="$out/anim3.gif" bs=1 seek=$((at + 4)) conv=notrunc 2>/dev/null
    n=$((n + 1))
done
ff -f lavfi -i "color=c=black:s=8x8:r=100:d=2.3,format=rgb24,geq=r='N':g='255-N':b='128'" \
    -filter_complex "[0]split[x][y];[x]palettegen=stats_mode=full[p];[y][p]paletteuse=dither=none" \
    "$out/many.gif"
ff -f lavfi -i "testsrc2=s=320x240:r=25:d=40" \
    -filter_complex "[0]split[x][y];[x]palettegen=stats_mode=diff[p];[y][p]paletteuse=dither=none" \
    "$out/long.gif"
ff -f lavfi -i "color=c=0x2040C0:s=6000x4000,noise=alls=10:allf=t" -frames:v 1 -q:v 3 "$out/photo24.jpg"
ff -f lavfi -i "$(solid 64x48 255 0 0),drawbox=x=0:y=24:w=64:h=24:c=0x0000FF:t=fill,transpose=2" \
    -frames:v 1 -q:v 2 "$out/stored6.jpg"
{
    head -c 2 "$out/stored6.jpg"
    printf '\377\341\000\042Exif\000\000MM\000\052\000\000\000\010\000\001\001\022\000\003'
    printf '\000\000\000\001\000\006\000\000\000\000\000\000'
    tail -c +3 "$out/stored6.jpg"
} >"$out/orient6.jpg"
rm "$out/stored6.jpg"
touch "$out/.stamp"
