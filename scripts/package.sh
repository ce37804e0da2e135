#!/usr/bin/env bash
# Builds the Debian packages vexlo_<version>_amd64.deb and vexlo-standin_<version>_amd64.deb and
# checks them: the desktop entry (desktop-file-validate), the AppStream metainfo (appstreamcli),
# the files each package holds, and that the packaged program answers --version when extracted
# into a temporary root. The packages land in ./dist (or $VEXLO_DIST_DIR).
# Build folder: ./build-package, or $VEXLO_PACKAGE_BUILD_DIR (e.g. an existing ./build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXLO_PACKAGE_BUILD_DIR:-$root/build-package}"
dist="${VEXLO_DIST_DIR:-$root/dist}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

# The checking tools are needed only here, not to build or test the program.
need=()
command -v desktop-file-validate >/dev/null || need+=(desktop-file-utils)
command -v appstreamcli >/dev/null || need+=(appstream)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "[package] installing: ${need[*]}"
  $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi

# VEXLO_PACKAGE_NO_BUILD=1 packs an existing, built folder as it is (the test step does this).
if [ "${VEXLO_PACKAGE_NO_BUILD:-0}" != 1 ]; then
  generator=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target vexlo vexlo-standin vexlo_icons -j"$(nproc)"
fi

desktop-file-validate "$root/packaging/org.vexlo.Vexlo.desktop"
appstreamcli validate --no-net "$build/packaging/org.vexlo.Vexlo.metainfo.xml"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
mkdir -p "$dist"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
main_deb="$build/vexlo_${version}_amd64.deb"
standin_deb="$build/vexlo-standin_${version}_amd64.deb"
for deb in "$main_deb" "$standin_deb"; do
  [ -f "$deb" ] || { echo "[package] missing $deb" >&2; exit 1; }
done

# What the packages hold.
listing="$(dpkg-deb -c "$main_deb")"
for f in ./usr/bin/vexlo ./usr/share/applications/org.vexlo.Vexlo.desktop \
         ./usr/share/metainfo/org.vexlo.Vexlo.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/vexlo.svg \
         ./usr/share/icons/hicolor/48x48/apps/vexlo.png ./usr/share/icons/hicolor/256x256/apps/vexlo.png; do
  grep -q " $f\$" <<<"$listing" || { echo "[package] $f missing from $main_deb" >&2; exit 1; }
done
dpkg-deb -c "$standin_deb" | grep -q ' ./usr/bin/vexlo-standin$' \
  || { echo "[package] vexlo-standin missing from $standin_deb" >&2; exit 1; }
dpkg-deb -f "$main_deb" Depends | grep -q 'libqt5widgets5' \
  || { echo "[package] dependencies were not computed" >&2; exit 1; }
# What is loaded or started by name, next to what shlibdeps computed.
dpkg-deb -f "$main_deb" Depends | grep -q 'libqt5svg5' \
  || { echo "[package] $main_deb does not depend on libqt5svg5 (its icon)" >&2; exit 1; }
dpkg-deb -f "$standin_deb" Depends | grep -q 'openssl' \
  || { echo "[package] $standin_deb does not depend on openssl" >&2; exit 1; }

# The packaged program runs from an extracted root.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$main_deb" "$tmp/root"
answer="$(XDG_RUNTIME_DIR="$tmp" VEXLO_BOX_DIR="$tmp/box" "$tmp/root/usr/bin/vexlo" --version)"
[ "$answer" = "Vexlo $version" ] || { echo "[package] --version answered: $answer" >&2; exit 1; }
# Tool mode finds its interpreter module in the package's library folder.
printf 'print("tool " + "ok")\n' >"$tmp/tool.py"
tool="$(XDG_RUNTIME_DIR="$tmp" VEXLO_BOX_DIR="$tmp/box" "$tmp/root/usr/bin/vexlo" --run-tool "$tmp/tool.py")"
[ "$tool" = "tool ok" ] || { echo "[package] tool mode answered: $tool" >&2; exit 1; }
# It starts offscreen from there with what the package brings, and is still up after a few seconds.
mkdir -p "$tmp/home" "$tmp/run" && chmod 700 "$tmp/run"
QT_QPA_PLATFORM=offscreen HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" \
  VEXLO_BOX_DIR="$tmp/box" "$tmp/root/usr/bin/vexlo" >"$tmp/gui.log" 2>&1 &
gui=$!
sleep 6
if ! kill -0 "$gui" 2>/dev/null; then
  echo "[package] the packaged program did not stay up:" >&2
  cat "$tmp/gui.log" >&2
  exit 1
fi
kill "$gui"
wait "$gui" 2>/dev/null || true
[ -d "$tmp/box/config" ] || { echo "[package] the packaged program made no configuration" >&2; exit 1; }

cp "$main_deb" "$standin_deb" "$dist/"
echo "[package] $dist/$(basename "$main_deb")"
echo "[package] $dist/$(basename "$standin_deb")"
