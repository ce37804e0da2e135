#!/usr/bin/env bash
# Download of one large file (500 MB) from the stand-in: the program's download path (bench_net
# download = download_file on a worker thread, as the software zone runs it) against curl on the same
# address. Medians of interleaved runs; memory and processor time of the whole process (/usr/bin/time).
#   bench/ratio/download.sh BUILD_DIR      (VEXLO_BENCH_MB=500, VEXLO_BENCH_ROUNDS=5)
set -euo pipefail
build=$(cd "${1:?usage: download.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/standin.sh"
mb=${VEXLO_BENCH_MB:-500}
rounds=${VEXLO_BENCH_ROUNDS:-5}
bench="$build/bench/bench_net"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'standin_stop; rm -rf "$work"' EXIT
standin_start
# Random content (the same cost to encrypt as any other), written once and kept in the page cache.
mkdir -p "$work/standin/downloads" "$work/out"
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$work/standin/downloads/bench_big.zip"
bytes=$(stat -c %s "$work/standin/downloads/bench_big.zip")
sha=$(sha256sum "$work/standin/downloads/bench_big.zip" | cut -d' ' -f1)
url="$base/downloads/bench_big.zip"

# run NAME COMMAND...: one timed run; appends "wall user+sys maxrss_kib" to $work/NAME.
run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$work/$name"
}

for _ in $(seq 1 "$rounds"); do
  run ours env VEXLO_EXTRA_CA="$ca" "$bench" download "$url" "$work/out/ours.zip" "$bytes"
  [ "$(stat -c %s "$work/out/ours.zip")" = "$bytes" ] || { echo "our download is incomplete" >&2; exit 1; }
  rm -f "$work/out/ours.zip"
  run curl curl -sS --fail --cacert "$ca" -o "$work/out/curl.zip" "$url"
  [ "$(stat -c %s "$work/out/curl.zip")" = "$bytes" ] || { echo "curl's download is incomplete" >&2; exit 1; }
  run sha256sum sha256sum "$work/out/curl.zip"
  rm -f "$work/out/curl.zip"
  run ours_sha env VEXLO_EXTRA_CA="$ca" "$bench" download "$url" "$work/out/ours.zip" "$bytes" "$sha"
  rm -f "$work/out/ours.zip"
done

col() { awk -v c="$2" '{ print $c }' "$work/$1" | median; }
ours_wall=$(col ours 1); ours_cpu=$(col ours 2); ours_rss=$(col ours 3)
curl_wall=$(col curl 1); curl_cpu=$(col curl 2); curl_rss=$(col curl 3)
sha_cpu=$(col sha256sum 2)
ours_sha_cpu=$(col ours_sha 2)
# Peak memory is the worst run, not the median.
peak=$(awk '{ print $3 }' "$work/ours" "$work/ours_sha" | sort -g | tail -n1)

awk -v mb="$mb" -v peak="$peak" -v crss="$curl_rss" -v ow="$ours_wall" -v cw="$curl_wall" \
  -v oc="$ours_cpu" -v cc="$curl_cpu" -v osc="$ours_sha_cpu" -v sc="$sha_cpu" \
  -v bytes="$bytes" 'BEGIN {
  mib = 1024 * 1024
  printf "download %d MB: peak memory (worst run)\t%.1f MiB\t64 MiB limit (curl %.1f MiB)\t%.2f×\t≤ 1.0× (≤ 64 MiB)\n", mb, peak / 1024, crss / 1024, peak / 1024 / 64
  printf "download %d MB: throughput\t%.0f MB/s\tcurl %.0f MB/s\t%.2f×\t≥ 0.9×\n", mb, bytes / ow / 1e6, bytes / cw / 1e6, cw / ow
  printf "download %d MB: processor time\t%.2f s\tcurl %.2f s\t%.2f×\t≤ 1.3×\n", mb, oc, cc, oc / cc
  printf "download %d MB + SHA-256 check: processor time\t%.2f s\tcurl + sha256sum %.2f s\t%.2f×\t≤ 1.3×\n", mb, osc, cc + sc, osc / (cc + sc)
}'
