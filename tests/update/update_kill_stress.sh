#!/usr/bin/env bash
# Kills the real update helper (`vexlo --vexlo-apply-update`) with SIGKILL at moments spread evenly
# over its run and checks what a user would find afterwards:
#   1. the program folder still holds a program that starts (`vexlo --version` exits 0), and
#   2. after the next start of the program (odd rounds) or a second run of the helper (even rounds)
#      the folder is exactly the old program or exactly the new one, with nothing left over.
# The old program is the given executable with version 1 and twenty data files; the update brings
# the same executable with bytes appended (so it differs and still runs), version 2, new contents
# for the data files and a file in a new folder.
#
#   tests/update/update_kill_stress.sh path/to/vexlo [kills=12]
# Prints one line per kill and a summary; exits 1 when any round left an unstartable or partial
# program.
set -euo pipefail
exe="$(readlink -f "$1")"
kills="${2:-12}"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_CONFIG_HOME="$root/home/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The installed program, version 1.
old="$root/old"
mkdir -p "$old/data"
cp "$exe" "$old/vexlo"
echo '{"version": "1.0", "version_code": 100}' >"$old/app_version.json"
for i in $(seq -w 1 20); do head -c 1048576 /dev/urandom >"$old/data/part$i.bin"; done
echo "old notes" >"$old/notes.txt"

# The update's extracted files, version 2.
pkg="$root/package"
mkdir -p "$pkg/data" "$pkg/plugins/media"
cp "$exe" "$pkg/vexlo"
head -c 1048576 /dev/urandom >>"$pkg/vexlo"
echo '{"version": "2.0", "version_code": 200}' >"$pkg/app_version.json"
for i in $(seq -w 1 20); do head -c 1048576 /dev/urandom >"$pkg/data/part$i.bin"; done
echo "new notes" >"$pkg/notes.txt"
echo "new plugin" >"$pkg/plugins/media/player.so"

listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l -o -type d -empty \) -print0 | sort -z |
  xargs -0 sha256sum 2>/dev/null || true; find . -mindepth 1 -type d -empty | sort); }

reset_round() {
  rm -rf "$root/program" "$root/box" "$root/work"
  cp -a "$old" "$root/program"
  mkdir -p "$root/box" "$root/work"
  cp -a "$pkg" "$root/work/extract"
}

run_helper() {
  "$root/program/vexlo" --vexlo-apply-update --pid 0 --source "$root/work/extract" --target "$root/program" \
    --work "$root/work" --restart "" --box "$root/box" >/dev/null 2>&1
}

old_list="$(listing "$old")"
# A whole run, timed: the kills are spread over this span.
reset_round
t0=$(date +%s%N)
run_helper
span_ms=$((($(date +%s%N) - t0) / 1000000))
new_list="$(listing "$root/program")"
if [ "$new_list" = "$old_list" ]; then
  echo "the uninterrupted update changed nothing" >&2
  exit 1
fi
echo "uninterrupted run: ${span_ms} ms"

unstartable=0
partial=0
olds=0
news=0
for k in $(seq 1 "$kills"); do
  reset_round
  delay_ms=$((span_ms * (2 * k - 1) / (2 * kills)))
  "$root/program/vexlo" --vexlo-apply-update --pid 0 --source "$root/work/extract" --target "$root/program" \
    --work "$root/work" --restart "" --box "$root/box" >/dev/null 2>&1 &
  helper=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -9 "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true

  startable=yes
  if ! "$root/program/vexlo" --version >/dev/null 2>&1; then
    startable=no
    unstartable=$((unstartable + 1))
  fi
  if [ $((k % 2)) -eq 1 ]; then
    how="program start"
    VEXLO_BOX_DIR="$root/box" VEXLO_EXIT_WHEN_IDLE=1 timeout 60 "$root/program/vexlo" >/dev/null 2>&1 || true
  else
    how="helper again"
    [ -d "$root/work/extract" ] && { run_helper || true; }
  fi
  now="$(listing "$root/program")"
  if [ "$now" = "$old_list" ]; then
    state=old
    olds=$((olds + 1))
  elif [ "$now" = "$new_list" ]; then
    state=new
    news=$((news + 1))
  else
    state=PARTIAL
    partial=$((partial + 1))
  fi
  printf 'kill %2d at %5d ms: startable %-3s  after %-13s: %s\n' "$k" "$delay_ms" "$startable" "$how" "$state"
done
echo "kills: $kills, unstartable right after the kill: $unstartable, partial after the next start: $partial" \
  "(old $olds, new $news)"
[ "$unstartable" -eq 0 ] && [ "$partial" -eq 0 ]
