#!/bin/sh
# Writes the fuzz targets' seed inputs into DIR/<target>/: small valid files
# of each kind (made with the ffmpeg CLI), the inputs that once broke the
# product, and a few hand-made edge cases.
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
mkdir -p path_list record_list picture media channel_packet command_line settings
ff() { ffmpeg -v error -y "$@"; }

# Path lists: header only, two records, a record cut short, a huge length.
printf 'ver1.0' >path_list/empty
printf 'ver1.0\005\000\000\000/a.mp\002\000\000\000/b' >path_list/two
printf 'ver1.0\377\377\377\377/a' >path_list/huge-length
printf 'ver1.0\000\000\000\000\000\000\000\000' >path_list/zero-records

# Record lists: two records, a count past the records, an unsigned length of
# all ones, a record cut at a zero byte.
printf 'ver1.0\002\000\000\000\006\000\000\000/a.flv\006\000\000\000/b.flv' >record_list/two
printf 'ver1.0\003\000\000\000\006\000\000\000/a.flv' >record_list/short-count
printf 'ver1.0\001\000\000\000\377\377\377\377/a' >record_list/all-ones
printf 'ver1.0\001\000\000\000\005\000\000\000/a\000bc' >record_list/zero-byte

# Pictures: one of each format, an animation, a picture with alpha.
ff -f lavfi -i testsrc=size=32x24 -frames:v 1 picture/still.jpg
ff -f lavfi -i testsrc=size=32x24 -frames:v 1 picture/still.png
ff -f lavfi -i testsrc=size=32x24 -frames:v 1 -pix_fmt bgr24 picture/still.bmp
ff -f lavfi -i testsrc=size=16x16:rate=5 -frames:v 3 picture/anim.gif
ff -f lavfi -i color=c=red@0.5:size=16x16,format=rgba -frames:v 1 picture/alpha.png

# Media: a short clip with sound, a transport stream, sound only.
ff -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 -t 0.5 \
  -c:v libx264 -preset ultrafast -c:a aac -shortest media/clip.mp4
ff -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v mpeg2video media/clip.ts
ff -f lavfi -i sine=frequency=440 -t 0.5 -c:a libmp3lame media/sound.mp3
for f in "$here"/regressions/*.jpg; do
  [ -f "$f" ] && cp "$f" media/ && cp "$f" picture/
done
for f in "$here"/regressions/*.mpg; do
  [ -f "$f" ] && cp "$f" media/
done

# Channel packets: a valid 80 x 60 packet, a length past the region, zeros.
printf '\000\001\001\001\000\000\000\000\200\070\000\000' >channel_packet/header
head -c 14400 /dev/zero >>channel_packet/header
printf '\000\001\001\001\000\000\000\000\377\377\377\377' >channel_packet/too-long
head -c 12 /dev/zero >channel_packet/zeros

# Command lines.
printf 'text set "Hello \\"world\\""' >command_line/quoted
printf 'media seek 30' >command_line/seek
printf 'text color 0x00ff00' >command_line/hex
printf 'filter select none\r' >command_line/crlf
printf '"unterminated' >command_line/open-quote

# Settings: the product's sections, and the values that once misparsed.
cat >settings/product.ini <<'INI'
[VEText]
Text=DeDOvuzud
Color=255
FontSize=24
Speed=40
Enable=true
[VEPendant]
0=0.75
1=1e-10
2=-3.5x
[VEFaceThin]
Ratio=20
[Camera]
Width=640
Height=480
Name=USB Camera
INI
for f in "$here"/regressions/*.ini; do
  [ -f "$f" ] && cp "$f" settings/
done
touch .stamp
