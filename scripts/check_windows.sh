#!/usr/bin/env bash
# Syntax-checks every source file of the Windows build with the MinGW-w64 cross compiler
# (x86_64-w64-mingw32-g++ -fsyntax-only), using the distribution's Qt headers and the headers of the
# other libraries. The Windows build compiles platform_windows.cpp instead of platform_linux.cpp and
# takes every Q_OS_WIN / _WIN32 branch, so this is the only check those lines get on Linux.
# Fails on any error; prints how many files were checked. Needs the packages g++-mingw-w64-x86-64-posix
# and mingw-w64-x86-64-dev (scripts/setup.sh installs them).
# Usage: scripts/check_windows.sh [file.cpp ...]   (default: every .cpp under src/)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${VEXLO_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
if ! command -v "$cxx" >/dev/null; then
  echo "[check_windows] $cxx not found (run scripts/setup.sh)" >&2
  exit 2
fi
moc=/usr/lib/qt5/bin/moc
qt=/usr/include/x86_64-linux-gnu/qt5

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Third-party headers are taken one by one from /usr/include: adding /usr/include itself would put
# glibc's headers in front of MinGW's.
mkdir -p "$tmp/inc" "$tmp/moc"
for h in archive.h archive_entry.h qrencode.h exiv2 sqlite3.h; do
  [ -e "/usr/include/$h" ] && ln -s "/usr/include/$h" "$tmp/inc/$h"
done
# Python's headers, with a configuration header for a Windows build in place of Debian's
# per-architecture one: the x86_64 values, with Windows' wchar_t and threads.
py_inc=""
for d in /usr/include/python3.*; do
  v="$(basename "$d")"
  [ -f "$d/Python.h" ] && [ -f "/usr/include/x86_64-linux-gnu/$v/pyconfig.h" ] || continue
  py_inc="$tmp/inc/$v"
  cp -r "$d" "$py_inc" # a copy: the compiler looks for "pyconfig.h" beside the real Python.h
  cat >"$py_inc/pyconfig.h" <<EOF
#include "/usr/include/x86_64-linux-gnu/$v/pyconfig.h"
#undef SIZEOF_WCHAR_T
#define SIZEOF_WCHAR_T 2
#undef HAVE_PTHREAD_H
#define NT_THREADS 1
EOF
  # Headers the Linux configuration has and MinGW does not (sys/select.h, …) are declared missing.
  mingw_inc=/usr/x86_64-w64-mingw32/include
  grep -oE '^#define HAVE_[A-Z0-9_]+_H 1' "/usr/include/x86_64-linux-gnu/$v/pyconfig.h" | awk '{print $2}' |
    while read -r macro; do
      name="$(echo "${macro#HAVE_}" | tr 'A-Z' 'a-z')"
      name="${name%_h}"
      [ -f "$mingw_inc/$name.h" ] || [ -f "$mingw_inc/${name/_//}.h" ] || echo "#undef $macro"
    done >>"$py_inc/pyconfig.h"
done

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(cd "$root" && find src -name '*.cpp' ! -name 'platform_linux.cpp' | sort)
fi

# Sources that include their own "<name>.moc" get it generated here (Windows defines set).
for f in "${files[@]}"; do
  while read -r m; do
    [ -n "$m" ] && "$moc" -DWIN32 -D_WIN32 -DQ_OS_WIN -I"$root/src" "$root/$f" -o "$tmp/moc/$m"
  done < <(grep -oE '#include "[A-Za-z0-9_]+\.moc"' "$root/$f" | sed -E 's/#include "(.*)"/\1/')
done

flags=(-fsyntax-only -std=c++17 -DWIN32 -D_WIN32 -DUNICODE -D_UNICODE -DNOMINMAX
       -DQT_DISABLE_DEPRECATED_BEFORE=0x050F00 -DQT_NO_DEBUG
       -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB
       -Wall -Wextra -Wno-attributes -Wno-unused-parameter
       -I"$root/src" -I"$tmp/moc" -idirafter "$tmp/inc"
       -isystem "$qt")
[ -n "$py_inc" ] && flags+=(-idirafter "$py_inc")
for m in QtCore QtGui QtWidgets QtNetwork QtConcurrent QtMultimedia QtMultimediaWidgets QtSvg QtTest; do
  flags+=(-isystem "$qt/$m")
done

failed=0
checked=0
jobs="${VEXLO_CHECK_JOBS:-2}"
printf '%s\n' "${files[@]}" >"$tmp/list"
# Two compilers at a time; each file's diagnostics are printed together.
while read -r f; do
  n=$checked
  (
    if ! out="$(cd "$root" && "$cxx" "${flags[@]}" "$f" 2>&1)"; then
      printf '[check_windows] FAILED %s\n%s\n' "$f" "$out"
      touch "$tmp/failed.$n"
    fi
  ) &
  checked=$((checked + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done <"$tmp/list"
wait
failed=$(find "$tmp" -maxdepth 1 -name 'failed.*' | wc -l)

echo "[check_windows] $checked files checked for the Windows target, $failed with errors"
[ "$failed" -eq 0 ]
