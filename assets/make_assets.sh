#!/bin/sh
# Makes the product's own default picture (default.jpg, 640x480, shown when
# no source is selected) and its logo (Logo.png, 128x40 with an alpha
# channel) with the ffmpeg CLI. Run by hand from anywhere; the outputs are
# committed, so keep each under 60 KB. Both are original designs drawn by
# expressions here; the name is drawn with drawtext when ffmpeg has it, else
# the pictures carry the shapes alone.
set -eu
cd "$(dirname "$0")"
ff() { ffmpeg -v error -nostdin -y "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

font=$(fc-match -f '%{file}' 'DejaVu Sans:bold' 2>/dev/null || true)
if ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' drawtext ' && [ -n "$font" ]; then
    text=yes
else
    text=no
fi

# default.jpg: a dusk-blue to teal diagonal gradient with two soft light
# discs and a thin lens ring in the middle, the product name below it.
ring="abs(hypot(X-320,Y-200)-70)"
glow1="exp(-(pow(X-140,2)+pow(Y-110,2))/9000)"
glow2="exp(-(pow(X-520,2)+pow(Y-380,2))/14000)"
base="color=c=black:s=640x480:d=0.04,format=gbrp,geq=\
r='clip(24+X/16+Y/12+70*$glow1+40*$glow2+if(lt($ring,3),150*(1-$ring/3),0),0,255)':\
g='clip(40+X/9+Y/10+60*$glow1+70*$glow2+if(lt($ring,3),160*(1-$ring/3),0),0,255)':\
b='clip(90+X/10-Y/20+50*$glow1+60*$glow2+if(lt($ring,3),150*(1-$ring/3),0),0,255)'"
if [ "$text" = yes ]; then
    base="$base,drawtext=fontfile=$font:text=DeDOvuzud:fontsize=54:fontcolor=white@0.92:\
x=(w-text_w)/2:y=300:shadowcolor=black@0.35:shadowx=2:shadowy=2,\
drawtext=fontfile=$font:text=virtual camera:fontsize=20:fontcolor=white@0.7:\
x=(w-text_w)/2:y=370"
fi
ff -f lavfi -i "$base" -frames:v 1 -q:v 4 -pix_fmt yuvj420p default.jpg

# Logo.png: a translucent rounded dark pill with a golden lens ring at its
# left and the name beside it, edges antialiased; outside the pill fully
# transparent.
pill="clip(19.5-hypot(max(abs(X-64)-44,0),Y-20),0,1)"
lens="clip(2.5-abs(hypot(X-20,Y-20)-9),0,1)"
logo="color=c=black:s=128x40:d=0.04,format=rgba,geq=\
r='30+X/5+$lens*(250-30-X/5)':g='40+X/4+$lens*(200-40-X/4)':b='70+X/3+$lens*(90-70-X/3)':\
a='255*$pill*(0.75+0.25*$lens)'"
if [ "$text" = yes ]; then
    logo="$logo,drawtext=fontfile=$font:text=DeDOvuzud:fontsize=13:fontcolor=white:x=37:y=(h-text_h)/2"
fi
ff -f lavfi -i "$logo" -frames:v 1 -pix_fmt rgba Logo.png

ls -l default.jpg Logo.png
