#!/usr/bin/env bash
# Installs what building and testing Quillmate needs, from Debian's packages only.
set -euo pipefail
PKGS=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-websockets-dev qt6-multimedia-dev qtkeychain-qt6-dev libgl-dev
  libsqlite3-dev libsoxr-dev libcpp-httplib-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpulse-dev pulseaudio pulseaudio-utils
  qt6-webengine-dev qt6-webchannel-dev
  qt6-svg-dev libfontconfig-dev fonts-wqy-microhei
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb openbox dbus-daemon xdotool x11-utils imagemagick openssl
  # What a user's desktop has besides: the tests meet the keyring and dbus-x11's autolaunch as a
  # user's machine has them.
  gnome-keyring dbus-x11
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
