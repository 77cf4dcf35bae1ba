#!/usr/bin/env bash
# Installs the system packages the project needs, only those that are missing,
# as root or through sudo. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev ffmpeg
  libsdl2-dev
  libpango1.0-dev libcairo2-dev libglib2.0-dev libfontconfig-dev fontconfig fonts-wqy-microhei fonts-dejavu-core
  libv4l-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsoup-3.0-dev nlohmann-json3-dev
  chromium chromium-driver
  clang libclang-rt-14-dev
  libwebp-dev libheif-dev libheif-examples librsvg2-dev libtiff-dev
  pipewire pipewire-bin wireplumber libpipewire-0.3-dev dbus
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  nginx libnginx-mod-rtmp libnginx-mod-stream openssl
  flvmeta stress-ng util-linux
  dpkg-dev debhelper lintian desktop-file-utils man-db systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
