# Shared by the network ratio scripts (sourced, not run): starts a stand-in on a free port with its
# data in $work/standin and sets $base and $ca. Needs $build and $work.
standin_start() {
  local program="$build/standin/vexlo-standin"
  [ -x "$program" ] || program="$build/bin/vexlo-standin"
  mkdir -p "$work/standin"
  "$program" --port 0 --data "$work/standin" >"$work/standin.out" 2>"$work/standin.err" &
  standin_pid=$!
  for _ in $(seq 1 600); do
    if [ -s "$work/standin.out" ] && grep -q '^\[standin\] CA certificate:' "$work/standin.out"; then
      break
    fi
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      echo "stand-in did not start: $(cat "$work/standin.err")" >&2
      return 1
    fi
    sleep 0.2
  done
  base=$(head -n1 "$work/standin.out")
  ca=$(sed -n 's/^\[standin\] CA certificate: //p' "$work/standin.out")
  [ -n "$base" ] && [ -f "$ca" ]
}

standin_stop() {
  if [ -n "${standin_pid:-}" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=
  fi
}

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan"; exit } if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
