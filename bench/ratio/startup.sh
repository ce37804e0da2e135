#!/usr/bin/env bash
# Start-up time: from launch until the main window has painted and the event loop is idle, whole
# process, against a bare QMainWindow of the same size with one Chinese label
# (bench_startup_reference). Both end themselves at that moment (VEXLO_EXIT_WHEN_IDLE). Under Xvfb and
# offscreen, with VEXLO_EXTRA_CA set as scripts/run.sh does; medians of interleaved runs after one
# warm-up run each (the box directory is set up by the first). Usage: startup.sh BUILD_DIR [RUNS]
# Prints: item<TAB>ours<TAB>reference<TAB>ratio<TAB>target
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
runs="${2:-11}"
vexlo="$build/bin/vexlo"
ref="$build/bench/bench_startup_reference"
for f in "$vexlo" "$ref"; do
  [ -x "$f" ] || { echo "startup.sh: $f is missing" >&2; exit 2; }
done
tmp="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# An extra certificate authority, as the run script trusts the stand-in's.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$tmp/ca.key" -out "$tmp/ca.pem" >/dev/null 2>&1

# A virtual X server on a free display.
exec 5>"$tmp/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$tmp/display")"

python3 - "$vexlo" "$ref" "$tmp" "$display" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
vexlo, ref, tmp, display, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
home = os.path.join(tmp, "home")
for d in ("box", "cfg", "data", "run"):
    os.makedirs(os.path.join(home, d), exist_ok=True)
os.chmod(os.path.join(home, "run"), 0o700)

def env_for(platform):
    env = dict(os.environ)
    for k in ("VEXLO_LATENCY_PROBE", "QT_QPA_PLATFORM", "DISPLAY"):
        env.pop(k, None)
    env.update(HOME=home, VEXLO_BOX_DIR=os.path.join(home, "box"), XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VEXLO_EXTRA_CA=os.path.join(tmp, "ca.pem"), VEXLO_EXIT_WHEN_IDLE="1",
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if platform == "xcb":
        env.update(QT_QPA_PLATFORM="xcb", DISPLAY=display)
    else:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env

def once(exe, env):
    start = time.perf_counter()
    p = subprocess.run([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    ms = (time.perf_counter() - start) * 1000
    if p.returncode != 0 or b"[startup]" not in p.stderr:
        sys.exit("startup.sh: %s did not reach an idle window (status %d): %s"
                 % (exe, p.returncode, p.stderr.decode(errors="replace")[-400:]))
    return ms

for platform, label in (("xcb", "Xvfb"), ("offscreen", "offscreen")):
    env = env_for(platform)
    once(vexlo, env)  # sets the box up; both programs' files in the page cache
    once(ref, env)
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(once(vexlo, env))
        theirs.append(once(ref, env))
    a, b = statistics.median(ours), statistics.median(theirs)
    print("start-up (%s, extra CA)\t%.0f ms\t%.0f ms\t%.2f\t<= 1.3" % (label, a, b, a / b))
PY
