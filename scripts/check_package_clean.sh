#!/usr/bin/env bash
# Installs the Debian packages on a clean Debian 12 (bookworm) system and checks that they work
# there: a minimal root made by debootstrap in a temporary folder, the packages installed with
# `apt-get install ./vexlo_<version>_amd64.deb` (dependencies from the Debian archive), then
# `vexlo --version`, the program started offscreen with a fresh box for a few seconds, and
# `vexlo-standin --help` plus the stand-in started and answering on a loopback port.
# Slow (downloads a base system and the Qt libraries), so not part of the routine checks.
# Needs root (debootstrap, chroot). Usage: scripts/check_package_clean.sh [folder with the .deb files]
# (default ./dist, as made by scripts/package.sh).
#   VEXLO_DEBIAN_MIRROR         mirror (default http://deb.debian.org/debian)
#   VEXLO_DEBOOTSTRAP_TARBALL   keeps the downloaded base packages in this tarball and reuses them
#                               on the next run (the root itself is always made afresh)
#   VEXLO_CLEAN_KEEP=1          leaves the root in place for a look afterwards
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dist="$(cd "${1:-$root/dist}" && pwd)"
mirror="${VEXLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
[ "$(id -u)" -eq 0 ] || { echo "[clean] needs root (debootstrap, chroot)" >&2; exit 1; }

main_deb="$(ls "$dist"/vexlo_*_amd64.deb 2>/dev/null | sort -V | tail -n1)"
standin_deb="$(ls "$dist"/vexlo-standin_*_amd64.deb 2>/dev/null | sort -V | tail -n1)"
[ -n "$main_deb" ] && [ -n "$standin_deb" ] || {
  echo "[clean] no vexlo_*_amd64.deb / vexlo-standin_*_amd64.deb in $dist (run scripts/package.sh)" >&2
  exit 1
}
version="$(dpkg-deb -f "$main_deb" Version)"

command -v debootstrap >/dev/null || {
  echo "[clean] installing debootstrap"
  apt-get install -y --no-install-recommends debootstrap
}

sysroot="$(mktemp -d /var/tmp/vexlo-clean.XXXXXX)"
cleanup() {
  for m in proc dev/pts dev; do
    mountpoint -q "$sysroot/$m" && umount -l "$sysroot/$m"
  done
  if [ "${VEXLO_CLEAN_KEEP:-0}" = 1 ]; then
    echo "[clean] root kept in $sysroot"
  else
    # --one-file-system: never reaches into a mount that failed to come off.
    rm -rf --one-file-system "$sysroot"
  fi
}
trap cleanup EXIT

echo "[clean] making a minimal bookworm root in $sysroot"
tarball="${VEXLO_DEBOOTSTRAP_TARBALL:-}"
if [ -n "$tarball" ] && [ ! -f "$tarball" ]; then
  debootstrap --variant=minbase --make-tarball="$tarball" bookworm "$sysroot/stage" "$mirror" >/dev/null
  rm -rf --one-file-system "$sysroot/stage"
fi
if [ -n "$tarball" ]; then
  debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$sysroot" "$mirror" >/dev/null
else
  debootstrap --variant=minbase bookworm "$sysroot" "$mirror" >/dev/null
fi
# The sources a freshly installed system has: the release, its updates and the security archive.
cat >"$sysroot/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
# mktemp made the folder private; as the system's root folder it must be open to other users (apt's
# _apt user, the program's own processes).
chmod 755 "$sysroot"
mount -t proc proc "$sysroot/proc"
mount --bind /dev "$sysroot/dev"
cp /etc/resolv.conf "$sysroot/etc/resolv.conf"
mkdir -p "$sysroot/root/packages"
cp "$main_deb" "$standin_deb" "$sysroot/root/packages/"

cat >"$sysroot/root/check.sh" <<EOF
#!/bin/bash
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME=/root
cd /root/packages
echo "[clean] apt-get update"
apt-get update -q >/dev/null
echo "[clean] apt-get install -y ./$(basename "$main_deb")"
apt-get install -y -q ./$(basename "$main_deb") >/root/install.log 2>&1 || { cat /root/install.log; exit 1; }
echo "[clean] packages set up: \$(grep -c '^Setting up' /root/install.log || true)"
echo "[clean] command -v vexlo: \$(command -v vexlo)"
answer="\$(vexlo --version)"
echo "[clean] vexlo --version: \$answer"
[ "\$answer" = "Vexlo $version" ] || { echo "[clean] expected: Vexlo $version" >&2; exit 1; }
# The icon (an SVG) needs Qt's SVG icon engine, which no library link brings in.
ls /usr/lib/x86_64-linux-gnu/qt5/plugins/iconengines/libqsvgicon.so >/dev/null \
  || { echo "[clean] Qt's SVG icon engine is missing: the program has no icon" >&2; exit 1; }
echo "[clean] recommended packages installed: \$(dpkg-query -W -f='\${Package} ' fonts-noto-cjk 7zip ffmpeg libqt5multimedia5-plugins qt5-image-formats-plugins 2>/dev/null)"

# Started offscreen with a fresh box: it must stay up and write its configuration.
box="\$(mktemp -d)"; run="\$(mktemp -d)"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="\$run" VEXLO_BOX_DIR="\$box" vexlo >/root/gui.log 2>&1 &
gui=\$!
sleep 8
if ! kill -0 "\$gui" 2>/dev/null; then
  echo "[clean] vexlo did not stay up:" >&2; cat /root/gui.log >&2; exit 1
fi
kill "\$gui"; wait "\$gui" 2>/dev/null || true
echo "[clean] vexlo ran 8 s offscreen; the box holds: \$(cd "\$box" && find . -maxdepth 2 | sort | tr '\n' ' ')"
[ -f "\$box/config/nav_items.json" ] || { echo "[clean] no configuration written" >&2; cat /root/gui.log >&2; exit 1; }
if [ -s /root/gui.log ]; then echo "[clean] vexlo's output:"; sed 's/^/    /' /root/gui.log | head -n 20; fi

echo "[clean] apt-get install -y ./$(basename "$standin_deb")"
apt-get install -y -q ./$(basename "$standin_deb") >/root/install-standin.log 2>&1 \
  || { cat /root/install-standin.log; exit 1; }
status=0
vexlo-standin --help >/root/standin-help.txt 2>&1 || status=\$?
if [ "\$status" != 0 ] || ! grep -q -- '--port' /root/standin-help.txt; then
  echo "[clean] vexlo-standin --help answered with status \$status:" >&2; cat /root/standin-help.txt >&2; exit 1
fi
echo "[clean] vexlo-standin --help: \$(head -n1 /root/standin-help.txt)"
data="\$(mktemp -d)"
port=\$((40000 + RANDOM % 20000))
vexlo-standin --port "\$port" --data "\$data" >/root/standin.out 2>/root/standin.log &
standin=\$!
up=0
# Its first start makes a certificate authority and its database first: up to a minute on a busy machine.
for _ in \$(seq 1 240); do
  if (exec 3<>"/dev/tcp/127.0.0.1/\$port") 2>/dev/null; then up=1; break; fi
  kill -0 "\$standin" 2>/dev/null || break
  sleep 0.25
done
kill "\$standin" 2>/dev/null || true; wait "\$standin" 2>/dev/null || true
[ "\$up" = 1 ] || { echo "[clean] vexlo-standin did not listen on \$port:" >&2; cat /root/standin.out /root/standin.log >&2; exit 1; }
echo "[clean] vexlo-standin listened on 127.0.0.1:\$port (it announced: \$(head -n1 /root/standin.out)); its data folder holds: \$(ls "\$data" | tr '\n' ' ')"
echo "[clean] OK"
EOF
chroot "$sysroot" /bin/bash /root/check.sh
