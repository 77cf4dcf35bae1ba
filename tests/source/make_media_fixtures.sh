#!/bin/sh
# Generates the media fixtures of the source tests into OUT (default
# ./fixtures/media): short clips of every kind the media list and the media
# player meet. With --bench it writes only OUT/clip1080.mp4, the clip the
# decode benchmark measures; with --sync only the flash-and-beep clips.
#
# Usage: make_media_fixtures.sh OUT [--bench | --sync]
set -eu

out=${1:-fixtures/media}
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Flash and beep: for the first 0.2 s of every whole second s the picture
# turns grey at luma 40 + 15 s and a tone of 400 + 100 s Hz sounds, so each
# flash can be paired with its own beep wherever a seek puts them. Key
# pictures every second, no extra ones at the flashes.
flash() {
    echo "color=c=black:size=320x240:rate=25:duration=$1,format=yuv420p,geq=lum='if(lt(mod(T,1),0.2),40+15*floor(T),16)':cb=128:cr=128"
}
beep() {
    echo "aevalsrc=exprs='if(lt(mod(t,1),0.2),0.5*sin(2*PI*(400+100*floor(t))*t),0)':s=44100:c=stereo:d=$1"
}
sync_clips() {
    ff -f lavfi -i "$(flash 6)" -f lavfi -i "$(beep 6)" \
       -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -sc_threshold 0 -c:a aac -b:a 96k \
       -shortest "$out/sync.mp4"
    # The same streams in an MPEG transport stream (time stamps from 1.4 s, the
    # sound's first frame the encoder's priming).
    ff -i "$out/sync.mp4" -c copy -f mpegts "$out/sync.ts"
    # Variable frame rate: about a third of the pictures dropped at random, but
    # never the first of a second.
    ff -i "$out/sync.mp4" -vf "select='if(eq(mod(n,25),0),1,gt(random(0),0.3))'" -fps_mode vfr \
       -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -sc_threshold 0 -c:a copy \
       "$out/syncvfr.mp4"
    # 12 s with key pictures at 0 and 10 s only.
    ff -f lavfi -i "$(flash 12)" -f lavfi -i "$(beep 12)" \
       -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0 \
       -c:a aac -b:a 96k -shortest "$out/syncgop10.mp4"
}

if [ "${2:-}" = "--sync" ]; then
    sync_clips
    exit 0
fi
if [ "${2:-}" = "--bench" ]; then
    ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=4 \
       -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 "$out/clip1080.mp4"
    exit 0
fi

# Video 320x240 at 25 fps with a 440 Hz tone, H.264 + AAC, index at the start.
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
   -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 96k -ac 2 \
   -movflags +faststart -shortest "$out/av.mp4"

# Sound from 0 s, pictures only from 1.5 s: the first picture of a run comes
# long after the file opens.
ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
   -itsoffset 1.5 -f lavfi -i testsrc=size=320x240:rate=25:duration=1.5 \
   -map 1:v -map 0:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 96k \
   -ac 2 -fps_mode passthrough -movflags +faststart "$out/latevideo.mp4"

# The same clip for 3 s with its index at the end: cut in half it loses the
# index, so it is a truncated file that no player can open.
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=3 \
   -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 96k -ac 2 \
   -shortest "$out/av3.mp4"
size=$(wc -c <"$out/av3.mp4")
head -c $((size / 2)) "$out/av3.mp4" >"$out/truncated.mp4"

# MPEG transport stream with sound.
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
   -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 96k \
   -shortest -f mpegts "$out/clip.ts"

# Sound only: AAC in MP4 and MP3 (1 kHz tone at 22.05 kHz mono, resampled
# on playback).
ff -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 -c:a aac -b:a 96k \
   "$out/sound.m4a"
ff -f lavfi -i sine=frequency=1000:sample_rate=22050:duration=2 -c:a libmp3lame -b:a 64k \
   "$out/sound.mp3"

# Video only, 25 fps with B-frames (the decoder holds pictures back until the
# end of the stream), and the odd rates 10 and 60.
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
   -c:v libx264 -preset medium -bf 3 -pix_fmt yuv420p -g 25 "$out/video.mp4"
# The same pictures as a raw H.264 stream: a container with no known duration.
ff -i "$out/video.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 "$out/video.h264"
ff -f lavfi -i testsrc=size=320x240:rate=10:duration=2 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$out/rate10.mp4"
ff -f lavfi -i testsrc=size=320x240:rate=60:duration=1 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$out/rate60.mp4"

# Video only at 50 fps for 3 s with a key picture every 0.2 s, so a seek to a
# whole second lands on a key picture.
ff -f lavfi -i testsrc=size=320x240:rate=50:duration=3 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 "$out/seek50.mp4"

# 4:2:2 (full-height chroma): red upper half, blue lower half.
ff -f lavfi -i color=c=red:size=320x120:rate=25:duration=1 \
   -f lavfi -i color=c=blue:size=320x120:rate=25:duration=1 \
   -filter_complex "[0][1]vstack" -c:v libx264 -preset ultrafast -pix_fmt yuv422p \
   "$out/halves422.mp4"
# The same picture in 4:2:0, for comparison.
ff -f lavfi -i color=c=red:size=320x120:rate=25:duration=1 \
   -f lavfi -i color=c=blue:size=320x120:rate=25:duration=1 \
   -filter_complex "[0][1]vstack" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
   "$out/halves420.mp4"

# A photo-sized still picture (8000 x 6000 JPEG), red upper half, blue lower
# half: its thumbnail is made from a reduced decode.
ff -f lavfi -i color=c=red:size=8000x3000 -f lavfi -i color=c=blue:size=8000x3000 \
   -filter_complex "[0][1]vstack" -frames:v 1 "$out/halves8000.jpg"

# Quadrants of four colours (red, green / blue, white), 320 x 160, for the
# display matrix cases (the tests write each matrix into a copy), and the same
# clip marked turned a quarter clockwise as a phone marks a portrait clip.
ff -f lavfi -i color=c=red:size=160x80:rate=25:duration=1 \
   -f lavfi -i color=c=lime:size=160x80:rate=25:duration=1 \
   -f lavfi -i color=c=blue:size=160x80:rate=25:duration=1 \
   -f lavfi -i color=c=white:size=160x80:rate=25:duration=1 \
   -filter_complex "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack" \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$out/quad.mp4"
ff -i "$out/quad.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/quad90.mp4"

# The colour card: six known colours in blocks of 64 x 64 (three a row),
# written losslessly in each matrix and range with the stream marked as such:
# BT.601, BT.709 (8-bit) and BT.2020 (10-bit), limited and full.
card="color=c=0xFF0000:s=64x64:d=0.4[c0];color=c=0x00FF00:s=64x64:d=0.4[c1];"
card="${card}color=c=0x0000FF:s=64x64:d=0.4[c2];color=c=0x282828:s=64x64:d=0.4[c3];"
card="${card}color=c=0xDCDCDC:s=64x64:d=0.4[c4];color=c=0xC86432:s=64x64:d=0.4[c5];"
card="${card}[c0][c1][c2]hstack=3[t];[c3][c4][c5]hstack=3[b];[t][b]vstack,format=rgb24"
for m in bt601 bt709 bt2020; do
    case $m in
    bt601) space=smpte170m matrix=bt601 fmt=yuv420p ;;
    bt709) space=bt709 matrix=bt709 fmt=yuv420p ;;
    bt2020) space=bt2020nc matrix=bt2020 fmt=yuv420p10le ;;
    esac
    for r in tv pc; do
        ff -f lavfi -i "$card" \
           -vf "scale=out_color_matrix=$matrix:out_range=$r:flags=accurate_rnd,format=$fmt" \
           -c:v libx264 -qp 0 -preset ultrafast -colorspace $space -color_range $r \
           "$out/card_${m}_$r.mp4"
    done
done

# Interlaced (1 s, 640 x 480, top field first): a white bar moving 32 pixels
# a field, so the fields woven into one picture comb at its edges.
ff -f lavfi -i "color=c=black:s=640x480:r=50:d=1[bg];color=c=white:s=40x480:r=50:d=1[bar];[bg][bar]overlay=x='mod(t*1600\,560)':y=0:shortest=1,tinterlace=mode=interleave_top,setfield=tff" \
   -c:v libx264 -preset ultrafast -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p \
   "$out/interlaced.mp4"

# 8 s at 60 fps without sound: paced by its own time stamps.
ff -f lavfi -i testsrc=size=160x120:rate=60:duration=8 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$out/rate60long.mp4"

# 30 s of sound (a tone) and small pictures, then 8 KB overwritten at 30 % of
# the file with a fixed pseudo-random pattern: a few sound packets (and maybe
# a picture) fail to decode, as in a damaged download.
ff -f lavfi -i testsrc=size=160x120:rate=10:duration=30 \
   -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -c:a aac -b:a 128k -ac 2 \
   -movflags +faststart -shortest "$out/damaged.mp4"
size=$(wc -c <"$out/damaged.mp4")
LC_ALL=C awk 'BEGIN { x = 12345; for (i = 0; i < 8192; i++) { x = (x * 1103515245 + 12345) % 2147483648; printf "%c", int(x / 65536) % 256 } }' \
    | dd of="$out/damaged.mp4" bs=1 seek=$((size * 3 / 10)) conv=notrunc status=none

sync_clips

# Not media at all.
i=0
: >"$out/notmedia.dat"
while [ $i -lt 64 ]; do
    echo "This file holds plain text and nothing a player could decode." >>"$out/notmedia.dat"
    i=$((i + 1))
done

touch "$out/.stamp"
