#!/usr/bin/env bash
# Builds every libFuzzer target with clang (into ./build-fuzz, or $VEXLO_FUZZ_BUILD_DIR) and runs
# each for SECONDS seconds (default 30), starting from its seed corpus in fuzz/corpus/<target>.
# Prints the executions per target; fails when a target finds a crash, a sanitizer report, a leak
# or an input slower than its time limit (the input is kept in <build>/artifacts/<target>/).
# Usage: fuzz/run_all.sh [SECONDS] [target ...]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="${VEXLO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${VEXLO_FUZZ_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

all=(fuzz_pe_icon fuzz_bookmarks fuzz_install_script fuzz_article_rewrite fuzz_list_rewrite fuzz_lrc
     fuzz_software_catalog fuzz_version_record fuzz_supporters fuzz_comment_parser fuzz_vdf fuzz_html_sanitizer)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
# Only the layers the parsers lean on are configured; tests and benchmarks are not built here.
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVEXLO_BUILD_FUZZ=ON \
  -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF "-DVEXLO_LAYERS=platform;core;net;archive;ui" >/dev/null || exit 1
cmake --build "$build" -j"$jobs" --target "${targets[@]}" || exit 1

# Per-target limits: the rewriters get inputs up to 1 MB and must finish each within 25 s. Under the
# sanitizers and the fuzzer's coverage a linear pass over 1 MB takes about 2 s of processor time; one
# that grows with the square of its input takes minutes at this size (820 K characters took 20 s
# without any instrumentation).
limits() {
  case "$1" in
    fuzz_article_rewrite | fuzz_list_rewrite) echo "-max_len=1048576 -timeout=25" ;;
    fuzz_html_sanitizer) echo "-max_len=1048576 -timeout=25" ;;
    fuzz_pe_icon) echo "-max_len=262144 -timeout=10" ;;
    fuzz_bookmarks | fuzz_supporters | fuzz_install_script) echo "-max_len=262144 -timeout=5" ;;
    fuzz_comment_parser | fuzz_vdf) echo "-max_len=8192 -timeout=10" ;;
    *) echo "-max_len=65536 -timeout=10" ;;
  esac
}

# Large hostile inputs for the rewriters, made here rather than kept in the repository.
hostile_seeds() {
  local dir="$1"
  python3 - "$dir" <<'PY'
import sys, os
d = sys.argv[1]
cases = {
    "hostile_anchor": '<a href="',
    "hostile_img": '<img src="',
    "hostile_iframe": '<iframe src=x>',
    "hostile_urls": 'http://',
    "hostile_tags": '<',
}
for name, unit in cases.items():
    with open(os.path.join(d, name), "w") as f:
        f.write((unit * (500000 // len(unit) + 1))[:500000])
PY
}

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
failed=()
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$t.log"
  rc=0
  # The large hostile inputs run once each, under the same time limit; the fuzzing itself starts
  # from the small seeds, so that it is not spent on mutating half-megabyte inputs.
  case "$t" in
  fuzz_article_rewrite | fuzz_list_rewrite)
    hostile="$build/hostile/$t"
    mkdir -p "$hostile"
    hostile_seeds "$hostile"
    if [ "$t" = fuzz_list_rewrite ]; then
      for f in "$hostile"/*; do
        python3 -c 'import json,sys; t=open(sys.argv[1]).read(); open(sys.argv[1],"w").write(json.dumps({"columns":[{"items":[{"id":1,"content":t}]}]}))' "$f"
      done
    fi
    # shellcheck disable=SC2046
    "$build/fuzz/$t" $(limits "$t") -rss_limit_mb=2560 -artifact_prefix="$artifacts/" "$hostile"/* \
      >"$build/$t.hostile.log" 2>&1 || rc=$?
    ;;
  esac
  # Targets that read JSON: full stacks, so that the suppression of Qt's own JSON reader leak
  # (scripts/lsan.supp) can match through Qt's frames.
  asan="$ASAN_OPTIONS"
  case "$t" in
  fuzz_software_catalog | fuzz_version_record | fuzz_list_rewrite | fuzz_bookmarks)
    asan="$ASAN_OPTIONS:fast_unwind_on_malloc=0:malloc_context_size=30" ;;
  esac
  if [ $rc -eq 0 ]; then
    # shellcheck disable=SC2046
    ASAN_OPTIONS="$asan" "$build/fuzz/$t" $(limits "$t") -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2560 \
      -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1
    rc=$?
  else
    log="$build/$t.hostile.log"
  fi
  execs="$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)"
  line="$t: ${execs:-?} executions in ${seconds} s"
  if [ $rc -ne 0 ]; then
    line="$line — FAILED (exit $rc), see $log and $artifacts/"
    failed+=("$t")
    grep -E "ERROR: |SUMMARY: |runtime error|Test unit written" "$log" | head -5 | sed 's/^/    /'
  fi
  echo "[fuzz] $line"
  summary+=("$line")
done
echo "[fuzz] ${#targets[@]} targets, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
