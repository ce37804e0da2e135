#!/usr/bin/env bash
# Configuration save rows: the whole save (both files, atomically) against building the JSON tree,
# QJsonDocument::toJson and a plain file write, at 1,000 to 40,000 items. $1 = release build folder.
set -uo pipefail
bin="$1/bench/bench_config"
if [ ! -x "$bin" ]; then
  printf 'configuration save\t-\t-\t-\tnot measured: %s was not built\n' "$bin"
  exit 0
fi
LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen "$bin" 1000,2500,10000,40000 "${VEXLO_BENCH_CONFIG_ROUNDS:-15}" |
  sed -n 's/^ROW\t//p'
