#!/usr/bin/env bash
# Big text item rows: a generated 200 MB file opened, paged and searched in the text viewer (offscreen):
# the longest GUI gap, the search against reading the file, memory while open and after closing.
# $1 = release build folder; VEXLO_BENCH_BIG_TEXT_MB changes the size.
set -uo pipefail
bin="$1/bench/bench_big_text"
if [ ! -x "$bin" ]; then
  printf 'big text\t-\t-\t-\tnot measured: %s was not built\n' "$bin"
  exit 0
fi
LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen "$bin" "${VEXLO_BENCH_BIG_TEXT_MB:-200}" 2>/dev/null |
  sed -n 's/^ROW\t//p'
