#!/usr/bin/env bash
# Builds Vexlo in release mode into ./build-bench and prints every performance ratio in one Markdown
# table. Each executable bench/ratio/*.sh gets the build folder as $1, measures its cases against a
# reference in the same run and prints rows "item<TAB>ours<TAB>reference<TAB>ratio<TAB>target".
# A script that cannot run (a missing tool, a failed build of its bench) gives a row saying so.
#
#   bench/run_all.sh [extra CMake arguments]
#   VEXLO_BENCH_ONLY="archive config_save" bench/run_all.sh   # only these scripts
#   VEXLO_BENCH_NO_BUILD=1 bench/run_all.sh                    # use ./build-bench as it is
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXLO_BENCH_BUILD_DIR:-$root/build-bench}"

# The reference programs are needed for the benchmarks only, so they are installed here and not by
# scripts/setup.sh: bsdtar (libarchive-tools) and 7zz (7zip).
missing=()
command -v bsdtar >/dev/null || missing+=(libarchive-tools)
command -v 7zz >/dev/null || missing+=(7zip)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo=(sudo)
  if [ "$(id -u)" -eq 0 ] || [ ${#sudo[@]} -gt 0 ]; then
    echo "installing the reference tools: ${missing[*]}" >&2
    "${sudo[@]}" apt-get install -y "${missing[@]}" >&2 ||
      echo "could not install ${missing[*]}: their rows say so" >&2
  fi
fi

if [ -z "${VEXLO_BENCH_NO_BUILD:-}" ]; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  generator=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_BENCH=ON \
    -DVEXLO_BUILD_TESTS=OFF "$@" >&2 || { echo "configuring $build failed" >&2; exit 1; }
  # A failed build still gives a table: the scripts whose programs are missing say so.
  cmake --build "$build" -j"$(nproc)" >&2 || echo "the release build failed; rows below may be missing" >&2
fi

rows=()
for script in "$root"/bench/ratio/*.sh; do
  [ -x "$script" ] || continue
  name="$(basename "$script" .sh)"
  if [ -n "${VEXLO_BENCH_ONLY:-}" ] && [[ " $VEXLO_BENCH_ONLY " != *" $name "* ]]; then
    continue
  fi
  echo "running $name ..." >&2
  err="$(mktemp)"
  out="$("$script" "$build" 2>"$err")"
  status=$?
  got=0
  while IFS= read -r line; do
    # A row has exactly five fields.
    if [ "$(awk -F'\t' '{print NF}' <<<"$line")" = 5 ]; then
      rows+=("$line")
      got=1
    fi
  done <<<"$out"
  if [ $status -ne 0 ] || [ $got -eq 0 ]; then
    reason="$(grep -v '^\s*$' "$err" | tail -n 1)"
    rows+=("$name"$'\t-\t-\t-\t'"not measured: exit $status${reason:+, $reason}")
  fi
  rm -f "$err"
done

echo
echo "| item | ours | reference | ratio | target |"
echo "|---|---|---|---|---|"
for r in "${rows[@]}"; do
  echo "| ${r//$'\t'/ | } |"
done
