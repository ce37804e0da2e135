#!/usr/bin/env bash
# The whole routine of checks, as CI runs it (.ci/run):
#   plain     build into ./build and run the test suite
#   windows   syntax-check every source file for the Windows target (scripts/check_windows.sh)
#   sanitize  build the suite with -DVEXLO_SANITIZE=ON into ./build-sanitize and run it with leak
#             detection on (suppressions: scripts/lsan.supp); any sanitizer report fails
#   fuzz      build every libFuzzer target with clang and run each for VEXLO_FUZZ_SECONDS (30) s
# By default CI runs all four in this order; VEXLO_TEST_STAGES picks some (for example
# VEXLO_TEST_STAGES="sanitize"). Extra arguments go to ctest and run only the plain suite (for
# example: bash scripts/test.sh -R config).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
stages="${VEXLO_TEST_STAGES:-plain windows sanitize fuzz}"
[ $# -gt 0 ] && stages=plain
started=$SECONDS
stage_time() { echo "[test] $1 took $(((SECONDS - $2) / 60)) min $(((SECONDS - $2) % 60)) s"; }

for stage in $stages; do
  t0=$SECONDS
  case "$stage" in
  plain)
    bash "$root/scripts/build.sh"
    (cd "${VEXLO_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j"$(nproc)" "$@")
    ;;
  windows)
    bash "$root/scripts/check_windows.sh"
    ;;
  sanitize)
    (
      # Set for the build too: it runs a program of ours (the emoji renderer) built with the
      # sanitizers.
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
      export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
      # Its own build folder; ccache shares the work with earlier runs. Benchmarks are left out.
      # -O1 with line tables only: the sanitizers' reports keep their file and line, and the build
      # needs about a third less processor time than -O2 with full debug information.
      VEXLO_BUILD_DIR="$root/build-sanitize" bash "$root/scripts/build.sh" -DVEXLO_SANITIZE=ON \
        -DVEXLO_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
      cd "$root/build-sanitize"
      # The kill test's rounds cost more under the sanitizers; the plain suite runs all 50.
      export VEXLO_KILL_ROUNDS=15
      ctest --output-on-failure -j"$(nproc)" --timeout 900
    )
    ;;
  fuzz)
    bash "$root/fuzz/run_all.sh" "${VEXLO_FUZZ_SECONDS:-30}"
    ;;
  *)
    echo "[test] unknown stage: $stage" >&2
    exit 2
    ;;
  esac
  stage_time "$stage" "$t0"
done
stage_time "everything" "$started"
