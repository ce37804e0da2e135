#!/usr/bin/env bash
# Archive rows: .tar.gz extraction against bsdtar; a ZIP of 20,000 small files written against
# 7-Zip and extracted against 7-Zip and bsdtar. $1 = release build folder.
# VEXLO_BENCH_ROUNDS (default 3) and VEXLO_BENCH_ARCHIVE_MB (size of the .tar.gz tree, default 100).
set -uo pipefail
bin="$1/bench/bench_archive"
if [ ! -x "$bin" ]; then
  printf 'archives\t-\t-\t-\tnot measured: %s was not built\n' "$bin"
  exit 0
fi
# Names with non-ASCII characters need a UTF-8 locale.
LANG=C.UTF-8 LC_ALL=C.UTF-8 "$bin" --rows "${VEXLO_BENCH_ROUNDS:-3}" "${VEXLO_BENCH_ARCHIVE_MB:-100}" |
  sed -n 's/^ROW\t//p'
