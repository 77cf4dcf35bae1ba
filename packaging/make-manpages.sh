#!/usr/bin/env bash
# Writes qmhost.1 and qmvcam.1 into OUT_DIR from the templates beside this
# script, with qmhost's command table as the built program lists it (so every
# command is in the page): make-manpages.sh BIN_DIR OUT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1"
out="$2"
mkdir -p "$out"

version="$("$bin/qmhost" --version | cut -d' ' -f2)"
date="$(date -u +%Y-%m-%d ${SOURCE_DATE_EPOCH:+-d @$SOURCE_DATE_EPOCH})"

# `help` lists "  <module> <operation> <usage>  <what it does>", columns
# aligned with two or more spaces. A private home keeps the user's own
# settings out of it; SDL's dummy driver needs no sound card.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
commands="$(QMHOST_HOME="$home" SDL_AUDIODRIVER=dummy QMHOST_FAKE_CAMERAS="" \
  "$bin/qmhost" -c help 2>/dev/null)"

# roff: backslashes escaped, a line never starts with a control character.
roff_escape() { sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/' -e 's/-/\\-/g'; }

table="$(printf '%s\n' "$commands" | sed -e 's/^  //' | roff_escape | awk '
  {
    split($0, parts, /   */)
    left = parts[1]; help = ""
    for (i = 2; i in parts; i++) help = help (help == "" ? "" : " ") parts[i]
    printf ".TP\n.B %s\n%s\n", left, help
  }')"

fill() {
  local template="$1" target="$2"
  # Through the environment: awk's -v would read the table's backslashes as
  # escapes.
  QM_VERSION="$version" QM_DATE="$date" QM_TABLE="$table" awk '
    { gsub(/@VERSION@/, ENVIRON["QM_VERSION"]); gsub(/@DATE@/, ENVIRON["QM_DATE"]) }
    /^@COMMANDS@$/ { print ENVIRON["QM_TABLE"]; next }
    { print }' "$template" >"$target"
}
fill "$here/man/qmhost.1.in" "$out/qmhost.1"
fill "$here/man/qmvcam.1.in" "$out/qmvcam.1"
