#!/usr/bin/env bash
# Installs the distribution packages Vexlo needs to build, run and test.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev libqt5multimedia5-plugins
  qttools5-dev qttools5-dev-tools libqt5svg5-dev qt5-image-formats-plugins
  qtkeychain-qt5-dev libarchive-dev libqrencode-dev libexiv2-dev libgif-dev libgumbo-dev
  python3-dev libcpp-httplib-dev libssl-dev zlib1g-dev libsqlite3-dev
  ffmpeg 7zip xvfb xauth imagemagick fonts-noto-cjk fonts-noto-color-emoji
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-x trayer zbar-tools openssl curl
  unicode-data qttranslations5-l10n
  # Windows syntax check, fuzzing (clang + libFuzzer), a real secret service for the keyring test
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev clang libclang-rt-dev
  gnome-keyring dbus dbus-bin libsecret-tools
  desktop-file-utils appstream dpkg-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "[setup] installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "[setup] done"
