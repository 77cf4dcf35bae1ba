#!/usr/bin/env bash
# A short tour of the virtual camera: installs what is missing, builds the
# programs, starts qmhost in the background in a private home made afresh for
# each tour (./demo-output/home, so your own settings stay untouched and every
# switch the tour turns on announces itself), drives it with
# commands, grabs what the camera shows into ./demo-output/frame.png and stops
# qmhost cleanly. Each step of the tour is one line in main() at the bottom;
# add a feature's step there.
set -euo pipefail

OUT="${QM_DEMO_OUT:-$PWD/demo-output}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# QM_DEMO_BIN runs the tour on programs found elsewhere (an unpacked
# package's usr/bin), without building.
BIN="${QM_DEMO_BIN:-$ROOT/build/default/bin}"
export QMHOST_HOME="$OUT/home"
HOST_LOG="$OUT/qmhost.log"
HOST_IN="$OUT/qmhost.in"
HOST_PID=""
CAMERA_NOTE=""

say() { printf '\n== %s\n' "$*"; }

# Sets up and builds the default preset's programs (the module comes with qmhost).
setup() {
  if [ -n "${QM_DEMO_BIN:-}" ]; then
    say "using the programs in $BIN"
  else
    say "setting up and building (build/default)"
    (cd "$ROOT" && bash scripts/install-deps.sh && cmake --preset default >/dev/null &&
      cmake --build --preset default --target qmhost qmvcam)
  fi
  mkdir -p "$OUT"
  rm -rf "$QMHOST_HOME"
  rm -f "$OUT/frame.png" "$OUT/camera-frame.png" "$OUT/slide-frame.png" "$HOST_LOG" "$HOST_IN"
}

# qmhost reads its commands from a FIFO that this script holds open on fd 3,
# so it keeps running between steps; everything it prints goes to the log.
start_host() {
  say "starting qmhost (home $QMHOST_HOME, output in $HOST_LOG)"
  mkfifo "$HOST_IN"
  # The browser panel on a free loopback port; its address carries the token.
  "$BIN/qmhost" --listen "${QM_PANEL_LISTEN:-127.0.0.1:0}" <"$HOST_IN" >"$HOST_LOG" 2>&1 &
  HOST_PID=$!
  exec 3>"$HOST_IN"
  host_mark "qmhost is up"
  say "control panel: $(grep -m1 -o 'http://[^ ]*?token=[0-9a-f]*' "$HOST_LOG")"
}

# Sends one command to qmhost.
host() { printf '%s\n' "$*" >&3; }

# Sends "echo MARK" and waits until qmhost has printed it: every command sent
# before it has then run.
host_mark() {
  local mark="$1" deadline=$((SECONDS + 30))
  host "echo $mark"
  until grep -qxF "$mark" "$HOST_LOG" 2>/dev/null; do
    if ! kill -0 "$HOST_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "demo: qmhost did not answer; its output:" >&2
      cat "$HOST_LOG" >&2
      exit 1
    fi
    sleep 0.1
  done
}

show_text() {
  say "a scrolling text band over the default picture"
  host 'text set "Hello from the virtual camera demo"'
  host "text enable on"
  host "wait modVideoEffectText_ob 0 5000"
  host "sleep 1500"
  host_mark "text is on"
}

show_effects() {
  say "a warm colour filter, an animated border of lamps and the face thin"
  host "filter select 0"
  host "wait modVideoEffectPendant_ob 0 5000"
  host "border select 0"
  host "wait modVideoEffectBorder_ob 0 5000"
  host "facethin ratio 20"
  host "facethin enable on"
  host "wait modVideoEffectFaceThin_ob 0 5000"
  host "sleep 1000"
  host_mark "effects are on"
}

# The camera path: the machine's own camera when it has one, else the
# synthetic camera (a moving test pattern), and the tour says which. Asked
# with qmhost itself in a throw-away home, so the answer is the camera list
# the product sees. Runs before start_host: the choice is made at its start.
choose_camera() {
  if [ -n "${QMHOST_FAKE_CAMERAS:-}" ]; then
    CAMERA_NOTE="the synthetic camera (QMHOST_FAKE_CAMERAS is set: $QMHOST_FAKE_CAMERAS)"
    return
  fi
  local probe="$OUT/camera-probe" count
  count=$(QMHOST_HOME="$probe" "$BIN/qmhost" -c "camera list" 2>/dev/null |
    sed -n 's/^\([0-9][0-9]*\) cameras\{0,1\}$/\1/p' | tail -n 1)
  rm -rf "$probe"
  if [ "${count:-0}" -gt 0 ]; then
    CAMERA_NOTE="this machine's camera"
  else
    export QMHOST_FAKE_CAMERAS="Demo USB Camera@1280x720,640x480"
    CAMERA_NOTE="the synthetic camera, a moving test pattern: this machine has no camera you can open"
  fi
}

# The camera as the picture for a moment: its list, a start at 1280 x 720
# (the camera may settle on another size; scaled to the frame either way), a
# grab of what the virtual camera shows, and a stop that gives the picture
# back.
show_camera() {
  say "the camera as the source: $CAMERA_NOTE"
  host "echo camera-list-begin"
  host "camera list"
  host "echo camera-list-end"
  host "camera size 1280 720"
  host "camera start"
  host "wait modCamera_ob 0 5000"
  host "sleep 1000"
  host_mark "the camera runs"
  sed -n '/^camera-list-begin$/,/^camera-list-end$/{/^camera-list-/d;/^event /d;p}' "$HOST_LOG"
  "$BIN/qmvcam" grab "$OUT/camera-frame.png" --timeout-ms 10000
  host "camera stop"
  host_mark "the camera is stopped"
}

# A slide show of the assets: the default picture (a still) and the animated
# border of lamps. A batch goes to the front last path first, so the still
# comes first; it stays 2 s, then a 1.5 s transition brings in the
# animation, and the grab lands in the middle of it.
show_slides() {
  say "a slide show: a still picture, then an animated GIF through a transition"
  host "slide mode looplist"
  host "slide add \"$ROOT/assets/pendant/彩灯.gif\" \"$ROOT/assets/default.jpg\""
  host "wait modSlideList_ob 0 5000"
  host "wait modSlideList_ob 0 5000"
  host "slide list"
  host "slide play"
  host "sleep 2700"
  host_mark "the slide show is in a transition"
  "$BIN/qmvcam" grab "$OUT/slide-frame.png" --timeout-ms 10000
  host "slide stop"
  host_mark "the slide show is stopped"
}

# A clip made here with the ffmpeg CLI becomes the play list (entry 0 of the
# fresh home) and the camera picture; in "loopone" mode qmhost's answer to the
# end of the file plays it again.
play_media() {
  say "a play list: a clip made with ffmpeg, shown as the camera picture"
  mkdir -p "$OUT/media"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=640x480:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$OUT/media/clip.mp4"
  host "media add \"$OUT/media/clip.mp4\""
  host "media mode loopone"
  host "media play 0"
  host "wait modMediaList_ob 2 5000"
  host "wait modMediaList_ob 1 5000"
  host_mark "the clip plays"
}

# A snapshot is a JPEG of the next frame, in the image record folder.
take_snapshot() {
  say "a snapshot of what the camera shows"
  host "snapshot take"
  host "wait modRecordList_ob 0 5000"
  host "snapshot end"
  host_mark "the snapshot is taken"
}

# Five seconds of what the camera shows, with every effect on, as an FLV
# file (H.264 and AAC) in the video record folder; qmhost prints the record
# time every half second.
record_video() {
  say "a 5 s video record with every effect on"
  host "record start video"
  host "sleep 5000"
  host "record stop"
  host "record list video"
  host "record list image"
  host_mark "the record is made"
}

frame_stats() {
  say "frames in the channel over 2 seconds"
  "$BIN/qmvcam" stats --seconds 2
}

grab_frame() {
  say "grabbing a frame"
  "$BIN/qmvcam" grab "$OUT/frame.png" --timeout-ms 10000
}

# quit makes qmhost call QmDllExit and deliver every notification, then end.
stop_host() {
  say "stopping qmhost"
  host "quit"
  exec 3>&-
  wait "$HOST_PID"
  HOST_PID=""
  rm -f "$HOST_IN"
  echo "qmhost ended cleanly; what it printed is in $HOST_LOG"
  # A step whose command failed still lets the tour go on; say which.
  if grep -q '^error:' "$HOST_LOG"; then
    echo "demo: qmhost reported errors on the way:" >&2
    grep '^error:' "$HOST_LOG" >&2
  fi
}

# An interrupted tour still stops qmhost, by its own pid.
cleanup() {
  if [ -n "$HOST_PID" ] && kill -0 "$HOST_PID" 2>/dev/null; then
    kill -TERM "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
  fi
  rm -f "$HOST_IN"
}

tell_user() {
  local records="$QMHOST_HOME/Videos/RuROrezuz" video snapshot
  video=$(ls -1 "$records/Video/"*.flv 2>/dev/null | tail -n 1)
  snapshot=$(ls -1 "$records/Image/"*.jpg 2>/dev/null | tail -n 1)
  cat <<EOF

== done. What to look at next:
  the grabbed frame:       $OUT/frame.png
  the video record:        ${video:-(none was made)}
                           play it with: ffplay "$video"   (or mpv, vlc)
  the snapshot:            ${snapshot:-(none was taken)}
                           open it with: xdg-open "$snapshot"
  the camera's frame:      $OUT/camera-frame.png ($CAMERA_NOTE)
  a slide transition:      $OUT/slide-frame.png (the still giving way to the animation)
  qmhost's notifications:  $HOST_LOG
  run qmhost yourself:     QMHOST_HOME="$QMHOST_HOME" "$BIN/qmhost"
                           then type "help" for the commands, "quit" to end
  the camera without one:  QMHOST_FAKE_CAMERAS="USB Cam@1280x720" "$BIN/qmhost"
                           then "camera start" (the README tells more)
  while it runs, watch:    "$BIN/qmvcam" view        (q or Esc closes)
  as a camera for browsers and call apps (v4l2loopback):
      sudo modprobe v4l2loopback video_nr=42 card_label="ZADEdi" exclusive_caps=1
      then the command "vcam v4l2 on" in qmhost (or: "$BIN/qmvcam" v4l2 /dev/video42)
EOF
}

main() {
  trap cleanup EXIT
  setup
  choose_camera
  start_host
  show_text
  show_effects
  show_camera
  show_slides
  play_media
  take_snapshot
  record_video
  frame_stats
  grab_frame
  stop_host
  tell_user
}

main "$@"
