#!/usr/bin/env bash
# The Debian package as a user gets it: built from a clean build, checked by
# lintian, its files where Debian expects them, unpacked into a temporary
# folder and run from there (the demo's tour, the panel answering), its
# service, desktop entry, man pages and loopback configuration validated.
# Run by scripts/test.sh; exits non-zero at the first failed check.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
work="$(mktemp -d)"
host_pid=""
# A channel of this run's own, so a qmhost elsewhere on the machine (another
# checkout's test run) neither sees these frames nor holds the channel.
export QMHOST_VCAM_NAME_PREFIX="qmpkg$$_"
cleanup() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: FAILED: $*" >&2; exit 1; }
pass() { echo "package test: ok: $*"; }

deb="$(QM_SKIP_DEPS=1 bash scripts/package.sh | tail -n 1)"
[ -f "$deb" ] || fail "no package was built"
version="$(dpkg-deb -f "$deb" Version)"
case "$(basename "$deb")" in
  "dedovuzud_${version}_$(dpkg --print-architecture).deb") pass "built $deb" ;;
  *) fail "the package's name $(basename "$deb") does not carry its version $version" ;;
esac
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(\+git[0-9]{8}\.[0-9a-f]{7,})?$ ]] ||
  fail "version $version is not VERSION[+gitDATE.COMMIT]"

# lintian: no error, and no warning that an override does not justify.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
if grep -E '^(E|W): ' "$work/lintian.txt"; then fail "lintian"; fi
pass "lintian: $(grep -c '^O: ' "$work/lintian.txt" || true) overridden tags, no error or warning"

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.txt"
for f in /usr/bin/qmhost /usr/bin/qmvcam \
  "/usr/lib/$multiarch/dedovuzud/libDeDOvuzud.so" "/usr/lib/$multiarch/dedovuzud/libqmhost.so" \
  "/usr/lib/$multiarch/dedovuzud/libqmpanel.so" \
  /usr/share/qmhost/assets/default.jpg /usr/share/qmhost/assets/Logo.png \
  /usr/share/qmhost/panel/index.html /usr/lib/systemd/user/qmhost.service \
  /usr/share/applications/dedovuzud.desktop /usr/share/icons/hicolor/scalable/apps/dedovuzud.svg \
  /usr/share/man/man1/qmhost.1.gz /usr/share/man/man1/qmvcam.1.gz \
  /usr/share/doc/dedovuzud/copyright /usr/share/doc/dedovuzud/changelog.gz \
  /usr/lib/modprobe.d/dedovuzud.conf /usr/lib/modules-load.d/dedovuzud.conf; do
  grep -qxF "$f" "$work/files.txt" || fail "the package lacks $f"
done
if grep -E '^/usr/lib/[^/]+/[^/]+\.so' "$work/files.txt" | grep -v "/dedovuzud/"; then
  fail "a library outside the private folder"
fi
pass "file list"

tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for program in qmhost qmvcam; do
  readelf -d "$tree/usr/bin/$program" | grep -qF "[\$ORIGIN/../lib/$multiarch/dedovuzud]" ||
    fail "$program has no RUNPATH to the private folder"
  "$tree/usr/bin/$program" --version | grep -qxF "$program $version" ||
    fail "$program --version does not print $version"
done
pass "RUNPATH and --version"

# The unpacked tree runs the tour from where it was unpacked: its libraries,
# assets and page found from the programs' own place, nothing from the build.
(cd "$work" && env -u QMHOST_ASSETS -u QMHOST_PANEL -u LD_LIBRARY_PATH \
  QM_DEMO_BIN="$tree/usr/bin" QM_DEMO_OUT="$work/demo" SDL_AUDIODRIVER=dummy \
  bash "$root/scripts/demo.sh" >"$work/demo.log" 2>&1) || { cat "$work/demo.log"; fail "the demo"; }
[ -s "$work/demo/frame.png" ] || fail "the demo grabbed no frame"
if grep -q 'warning: the pictures' "$work/demo/qmhost.log"; then fail "assets not found"; fi
grep -q "QmDllInit" "$work/demo/home/state/log/DeDOvuzud.txt" || fail "no kernel log"
pass "the demo ran from the unpacked tree"

# The panel answers from the unpacked tree, its page and the live frame.
export QMHOST_HOME="$work/panel-home"
env -u QMHOST_ASSETS -u QMHOST_PANEL SDL_AUDIODRIVER=dummy \
  "$tree/usr/bin/qmhost" --listen 127.0.0.1:0 -c "echo up" >"$work/panel.out" 2>&1 &
host_pid=$!
url=""
for _ in $(seq 200); do
  url="$(grep -m1 -o 'http://[^ ]*token=[0-9a-f]*' "$work/panel.out" || true)"
  [ -n "$url" ] && grep -qx 'up' "$work/panel.out" && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/panel.out"; fail "the panel did not start"; }
curl -fsS -o "$work/index.html" "$url" || fail "the panel's page"
grep -qi '<html' "$work/index.html" || fail "the panel's page is not the page"
[ "$(stat -c %a "$QMHOST_HOME/run/panel.html")" = 600 ] || fail "the panel's opener is not 0600"
grep -qF "$url" "$QMHOST_HOME/run/panel.html" || fail "the opener does not lead to the panel"
kill -TERM "$host_pid"
wait "$host_pid" || fail "qmhost did not end cleanly on SIGTERM"
host_pid=""
[ ! -e "$QMHOST_HOME/run/panel.html" ] || fail "the opener outlived the panel"
unset QMHOST_HOME
pass "the panel answered from the unpacked tree"

# The user service, with its program where the package put it here.
mkdir -p "$work/runtime" "$work/man/man1"
chmod 0700 "$work/runtime"
sed "s|^ExecStart=/usr/bin/qmhost|ExecStart=$tree/usr/bin/qmhost|" \
  "$tree/usr/lib/systemd/user/qmhost.service" >"$work/qmhost.service"
cp "$tree"/usr/share/man/man1/*.gz "$work/man/man1/"
MANPATH="$work/man" XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user \
  "$work/qmhost.service" || fail "systemd-analyze verify"
grep -qx 'ExecStart=/usr/bin/qmhost --service --listen 127.0.0.1:0' \
  "$tree/usr/lib/systemd/user/qmhost.service" || fail "the unit's ExecStart"
pass "systemd-analyze verify --user"

desktop-file-validate "$tree/usr/share/applications/dedovuzud.desktop" || fail "desktop entry"
grep -qx 'Exec=qmhost --open-panel' "$tree/usr/share/applications/dedovuzud.desktop" ||
  fail "the desktop entry's Exec"
pass "desktop-file-validate"

for page in qmhost qmvcam; do
  warnings="$(man --warnings -l "$tree/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "$warnings"; fail "man page $page"; }
done
# Every command of the program's table is in its page.
QMHOST_HOME="$work/help-home" SDL_AUDIODRIVER=dummy "$tree/usr/bin/qmhost" -c help 2>/dev/null |
  awk '{print $1, $2}' | sort -u >"$work/commands.txt"
zcat "$tree/usr/share/man/man1/qmhost.1.gz" | sed 's/\\-/-/g' >"$work/qmhost.1"
while read -r module operation; do
  grep -qF ".B $module $operation" "$work/qmhost.1" || grep -qxF ".B $module" "$work/qmhost.1" ||
    fail "the man page lacks \"$module $operation\""
done <"$work/commands.txt"
pass "man pages"

grep -qx 'options v4l2loopback video_nr=42 card_label="ZADEdi" exclusive_caps=1' \
  "$tree/usr/lib/modprobe.d/dedovuzud.conf" || fail "modprobe.d"
grep -qx 'v4l2loopback' "$tree/usr/lib/modules-load.d/dedovuzud.conf" || fail "modules-load.d"
pass "loopback device configuration"
echo "package test: all checks passed"
