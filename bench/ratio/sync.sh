#!/usr/bin/env bash
# Cold column sync of the stand-in's demo categories (two lists and their pictures into a fresh box
# directory), as the program runs it (bench_net sync), against the target of 0.5 s and against curl
# fetching the same addresses in one process (one connection, reused). Also the GUI thread's share
# of the program's first request (trusted certificates, network manager). Medians of interleaved runs.
#   bench/ratio/sync.sh BUILD_DIR      (VEXLO_BENCH_ROUNDS=7)
set -euo pipefail
build=$(cd "${1:?usage: sync.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/standin.sh"
rounds=${VEXLO_BENCH_ROUNDS:-7}
bench="$build/bench/bench_net"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'standin_stop; rm -rf "$work"' EXIT
standin_start
VEXLO_EXTRA_CA="$ca" "$bench" sync-urls "$base" >"$work/urls"
curl_args=()
while read -r u; do curl_args+=(-o /dev/null "$u"); done <"$work/urls"
requests=$(wc -l <"$work/urls")

for _ in $(seq 1 "$rounds"); do
  VEXLO_EXTRA_CA="$ca" "$bench" sync "$base" >"$work/sync.out"
  grep -q '^first: ok=1' "$work/sync.out" && grep -q '^again: ok=1' "$work/sync.out" ||
    { echo "sync failed: $(cat "$work/sync.out")" >&2; exit 1; }
  sed -n 's/^first: .*seconds=\([0-9.]*\).*/\1/p' "$work/sync.out" >>"$work/first"
  sed -n 's/^again: .*seconds=\([0-9.]*\).*/\1/p' "$work/sync.out" >>"$work/again"
  pictures=$(sed -n 's/^again: .*pictures=\([0-9]*\).*/\1/p' "$work/sync.out")
  start=$(date +%s.%N)
  curl -sS --fail --cacert "$ca" "${curl_args[@]}"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' >>"$work/curl"
  VEXLO_EXTRA_CA="$ca" "$bench" first-request "$base/software.json" >"$work/first_request.out"
  sed -n 's/.*worst_gap_ms=\([0-9.]*\).*/\1/p' "$work/first_request.out" >>"$work/gap_ca"
  "$bench" first-request "$base/software.json" >"$work/first_request.out" 2>/dev/null || true
  sed -n 's/.*worst_gap_ms=\([0-9.]*\).*/\1/p' "$work/first_request.out" >>"$work/gap_plain"
done

again=$(median <"$work/again")
first=$(median <"$work/first")
ref=$(median <"$work/curl")
gap_ca=$(median <"$work/gap_ca")
gap_plain=$(median <"$work/gap_plain")
awk -v a="$again" -v f="$first" -v r="$ref" -v p="$pictures" -v n="$requests" -v gc="$gap_ca" \
  -v gp="$gap_plain" 'BEGIN {
  printf "cold sync, %d pictures (running program)\t%.3f s\t0.5 s target\t%.2f×\t≤ 1.0× (≤ 0.5 s)\n", p, a, a / 0.5
  printf "cold sync, first in a fresh process\t%.3f s\t0.5 s target\t%.2f×\t≤ 1.0× (≤ 0.5 s)\n", f, f / 0.5
  printf "cold sync vs the same %d requests by curl\t%.3f s\tcurl %.3f s\t%.2f×\t—\n", n, a, r, a / r
  printf "first request: longest GUI-thread stall (extra CA)\t%.1f ms\t50 ms stall limit\t%.2f×\t≤ 1.0×\n", gc, gc / 50
  printf "first request: longest GUI-thread stall (system CAs only)\t%.1f ms\t50 ms stall limit\t%.2f×\t≤ 1.0×\n", gp, gp / 50
}'
