#!/usr/bin/env bash
# GUI stalls: the program started against a fresh stand-in server with the event-loop latency probe
# on (VEXLO_LATENCY_PROBE) and the scripted tour (VEXLO_TOUR: every module and column, the column
# sync, a theme switch and back, a program downloaded and installed from the software catalog,
# which extracts its archive). Reports the longest gap of the GUI thread after the window's first
# paint against the 50 ms budget; every gap over 50 ms goes to standard error with what was running.
# Under Xvfb. Usage: latency.sh BUILD_DIR [RUNS]   (RUNS tours; the worst one is reported)
# Prints: item<TAB>ours<TAB>reference<TAB>ratio<TAB>target
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
runs="${2:-1}"
vexlo="$build/bin/vexlo"
standin="$build/standin/vexlo-standin"
for f in "$vexlo" "$standin"; do
  [ -x "$f" ] || { echo "latency.sh: $f is missing" >&2; exit 2; }
done
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$tmp/standin"
"$standin" --port "$port" --data "$tmp/standin" >"$tmp/standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

exec 5>"$tmp/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$tmp/display")"

python3 - "$vexlo" "$tmp" "$display" "$port" "$runs" <<'PY'
import json, os, re, subprocess, sys
vexlo, tmp, display, port, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
base = "https://localhost:%s" % port

def env_for(home, **extra):
    env = dict(os.environ)
    for k in ("VEXLO_LATENCY_PROBE", "VEXLO_TOUR", "VEXLO_EXIT_WHEN_IDLE", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    env.update(HOME=home, VEXLO_BOX_DIR=os.path.join(home, "box"), XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VEXLO_EXTRA_CA=os.path.join(tmp, "standin", "tls", "ca.pem"), QT_QPA_PLATFORM="xcb",
               DISPLAY=display, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(extra)
    return env

worst = None
for run in range(runs):
    home = os.path.join(tmp, "home%d" % run)
    for d in ("box", "cfg", "data", "run"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    # First start: the box gets its configuration; then it is pointed at the stand-in.
    subprocess.run([vexlo], env=env_for(home, VEXLO_EXIT_WHEN_IDLE="1"), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    settings = os.path.join(home, "box", "config", "settings.json")
    with open(settings, encoding="utf-8") as f:
        data = json.load(f)
    data["content_base"] = base
    data["product_base"] = base
    with open(settings, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)
    p = subprocess.run([vexlo], env=env_for(home, VEXLO_LATENCY_PROBE="1", VEXLO_TOUR="1"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    log = p.stderr.decode("utf-8", errors="replace")
    with open(os.path.join(tmp, "tour%d.log" % run), "w") as f:
        f.write(log)
    if "[tour]" not in log or "done" not in log:
        sys.exit("latency.sh: the tour did not finish (status %d):\n%s" % (p.returncode, log[-2000:]))
    summaries = re.findall(r"after first paint: (\d+) ms", log)
    longest = int(summaries[-1]) if summaries else 0
    gaps = [l for l in log.splitlines() if l.startswith("[latency] gap") and "after-paint" in l]
    steps = [l for l in log.splitlines() if l.startswith("[tour]")]
    sys.stderr.write("latency.sh run %d: longest gap after first paint %d ms; tour: %s\n"
                     % (run + 1, longest, "; ".join(s[7:] for s in steps if "install" in s or "done" in s)))
    for g in sorted(gaps, key=lambda l: -int(re.search(r"gap (\d+)", l).group(1)))[:12]:
        sys.stderr.write("  " + g + "\n")
    worst = longest if worst is None else max(worst, longest)
print("longest GUI gap after first paint (tour, Xvfb)\t%d ms\t50 ms\t%.2f\t<= 1.0" % (worst, worst / 50.0))
PY
