#!/bin/sh
# Pictures for the gfx tests, made with the ffmpeg CLI into the folder $1:
#   halves.{jpg,png,bmp}  64x48, top half 0xD02010 (red), bottom 0x1040D0 (blue)
#   alpha.png             30x16 colour 0x20C040; columns 0-9 alpha 0, 10-19
#                         alpha 128, 20-29 opaque
#   wide.jpg              16400x8, a real JPEG whose width is over the limit
#   noisy.jpg             320x240, top half red, bottom half blue, with noise so
#                         that the picture's data spreads over the whole file
#   delay10.gif           4 frames of 64x48, 10/100 s each, transparent middle,
#                         frame N has red = 60 * N on its edge
#   delay0.gif            3 such frames, every delay patched to 0 (ffmpeg
#                         never writes 0)
#   moving.gif            4 frames: an 8x8 yellow box (rows 16-23, columns from
#                         16, 28, 40, 52) moving right over a still blue
#                         background 0x2040C0; the encoder stores only the changed
#                         rectangles, so each frame must be composited
#   card.{webp,heic,avif,tif,svg}  64x48 card of four quarters: top left red
#                         0xE02020, top right green 0x20C020, bottom left blue
#                         0x2020E0, bottom right white
#   orient1.jpg … orient8.jpg  the card stored turned or mirrored, with the
#                         EXIF orientation that shows it upright again
#   anim.webp, anim.png   animated WebP and PNG: 3 frames of 64x48, 10/100 s
#                         each, frame N of red 40 + 80 * N, green 100, blue 200
#   panorama.png          20000x100, colour 0x30A050: long, within the pixel bound
#   lossless.jpg          the card as a lossless JPEG (which cannot be decoded
#                         reduced)
set -eu
out=$1
mkdir -p "$out"
ff() { ffmpeg -v error -nostdin -y "$@"; }

halves="color=c=0xD02010:s=64x48,drawbox=x=0:y=24:w=64:h=24:c=0x1040D0:t=fill"
ff -f lavfi -i "$halves" -frames:v 1 -q:v 2 "$out/halves.jpg"
ff -f lavfi -i "$halves" -frames:v 1 "$out/halves.png"
ff -f lavfi -i "$halves" -frames:v 1 "$out/halves.bmp"
ff -f lavfi -i "color=c=red:s=16400x8" -frames:v 1 "$out/wide.jpg"
ff -f lavfi -i "color=c=0xD02010:s=320x240,drawbox=x=0:y=120:w=320:h=120:c=0x1040D0:t=fill,noise=alls=12:allf=t" \
    -frames:v 1 -q:v 2 "$out/noisy.jpg"
ff -f lavfi -i "color=c=black:s=30x16,format=rgba,geq=r=32:g=192:b=64:a='if(lt(X,10),0,if(lt(X,20),128,255))'" \
    -frames:v 1 "$out/alpha.png"

edged() {
    echo "color=c=black:s=64x48:r=$1:d=$2,format=rgba,geq=r='60*N':g='100':b='200':a='if(lt(X,8)+gt(X,55)+lt(Y,8)+gt(Y,39),255,0)'"
}
palette="[0]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128"
ff -f lavfi -i "$(edged 10 0.4)" -filter_complex "$palette" "$out/delay10.gif"
ff -f lavfi -i "$(edged 100 0.03)" -filter_complex "$palette" "$out/delay0.gif"
# Zero the 16-bit delay of every graphic control extension
# (21 F9 04 flags delay-lo delay-hi index 00).
LC_ALL=C grep -obUaP '\x21\xf9\x04' "$out/delay0.gif" | cut -d: -f1 | while read -r at; do
    printf '\000\000' | dd of="$out/delay0.gif" bs=1 seek=$((at + 4)) conv=notrunc 2>/dev/null
done

ff -f lavfi -i "color=c=0x2040C0:s=64x48:r=10:d=0.4[bg];color=c=0xF0E010:s=8x8:r=10:d=0.4[box];[bg][box]overlay=x='4+12*n':y=16" \
    -filter_complex "[0]split[a][b];[a]palettegen=max_colors=16[p];[b][p]paletteuse=dither=none" \
    "$out/moving.gif"
card="color=c=0xE02020:s=64x48,drawbox=x=32:y=0:w=32:h=24:c=0x20C020:t=fill,drawbox=x=0:y=24:w=32:h=24:c=0x2020E0:t=fill,drawbox=x=32:y=24:w=32:h=24:c=white:t=fill"
ff -f lavfi -i "$card" -frames:v 1 "$out/card.png"
ff -f lavfi -i "$card" -frames:v 1 -c:v libwebp -lossless 1 "$out/card.webp"
ff -f lavfi -i "$card" -frames:v 1 "$out/card.tif"
heif-enc -q 95 "$out/card.png" -o "$out/card.heic" >/dev/null
heif-enc -A -q 95 "$out/card.png" -o "$out/card.avif" >/dev/null
cat > "$out/card.svg" <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48" viewBox="0 0 64 48">
  <rect x="0" y="0" width="32" height="24" fill="#E02020"/>
  <rect x="32" y="0" width="32" height="24" fill="#20C020"/>
  <rect x="0" y="24" width="32" height="24" fill="#2020E0"/>
  <rect x="32" y="24" width="32" height="24" fill="#FFFFFF"/>
</svg>
SVG

# The card stored as each orientation's inverse, then an APP1 segment with
# one IFD entry (Orientation, SHORT) put right after the start of image.
n=1
for stored in null hflip hflip,vflip vflip transpose=0 transpose=2 transpose=3 transpose=1; do
    ff -f lavfi -i "$card,$stored" -frames:v 1 -q:v 2 "$out/stored$n.jpg"
    {
        head -c 2 "$out/stored$n.jpg"
        printf '\377\341\000\042Exif\000\000MM\000\052\000\000\000\010\000\001\001\022\000\003\000\000\000\001\000'
        printf "\\$(printf '%03o' "$n")"
        printf '\000\000\000\000\000\000'
        tail -c +3 "$out/stored$n.jpg"
    } > "$out/orient$n.jpg"
    rm "$out/stored$n.jpg"
    n=$((n + 1))
done

frames="color=c=black:s=64x48:r=10:d=0.3,format=rgb24,geq=r='40+80*N':g=100:b=200"
ff -f lavfi -i "$frames" -c:v libwebp_anim -lossless 1 -loop 0 "$out/anim.webp"
ff -f lavfi -i "$frames" -f apng -plays 0 "$out/anim.png"
ff -f lavfi -i "color=c=0x30A050:s=20000x100" -frames:v 1 "$out/panorama.png"
ff -f lavfi -i "$card" -frames:v 1 -c:v ljpeg -pix_fmt bgr0 "$out/lossless.jpg"
touch "$out/.stamp"
