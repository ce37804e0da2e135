#!/usr/bin/env bash
# Hostile server text: for each case, a fresh stand-in answers every HTML page and every HTML text
# field (articles, posts, announcements, the update change log of a newer release) with that case's
# text; the program starts against it under Xvfb with the latency probe and the scripted tour, so the
# update dialog, the announcements and every column are shown. Reports per case the longest gap of
# the GUI thread in the 12 s after start-up (target: 250 ms), the longest in the whole tour (pages
# visited later, theme switches; same target, for information) and the peak resident memory
# (target: 600 MB).
# Usage: hostile_html.sh BUILD_DIR [CASE ...]   (cases: tables24 img_zero div100k b5mb a6mb)
# Prints: item<TAB>ours<TAB>reference<TAB>ratio<TAB>target
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
shift
cases=("$@")
[ ${#cases[@]} -eq 0 ] && cases=(tables24 img_zero div100k b5mb a6mb)
vexlo="$build/bin/vexlo"
standin="$build/standin/vexlo-standin"
for f in "$vexlo" "$standin"; do
  [ -x "$f" ] || { echo "hostile_html.sh: $f is missing" >&2; exit 2; }
done
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

python3 - "$tmp" <<'PY'
import os, sys
tmp = sys.argv[1]
def rep(unit, n): return unit * n
cases = {
    "tables24": rep("<table><tr><td>", 24) + "x",
    "img_zero": "<p>x<img src=\"/dev/zero\"><img src=\"/etc/hostname\">y</p>",
    "div100k": rep("<div>", 100000) + "x",
    "b5mb": rep("<b>", 5 * 1024 * 1024 // 3),
    "a6mb": rep("<a href=\"https://e.com/\">x", 6 * 1024 * 1024 // 27),
}
for name, text in cases.items():
    with open(os.path.join(tmp, name + ".html"), "w") as f:
        f.write(text)
PY

exec 5>"$tmp/display"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$tmp/display")"

for c in "${cases[@]}"; do
  [ -f "$tmp/$c.html" ] || { echo "hostile_html.sh: unknown case $c" >&2; exit 2; }
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  mkdir -p "$tmp/standin-$c"
  "$standin" --port "$port" --data "$tmp/standin-$c" --release newer --release-program "$vexlo" \
    --hostile-html "$tmp/$c.html" >"$tmp/standin-$c.log" 2>&1 &
  spid=$!
  pids+=($spid)
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  python3 - "$vexlo" "$tmp" "$display" "$port" "$c" <<'PY'
import json, os, re, subprocess, sys, time
vexlo, tmp, display, port, case = sys.argv[1:6]
base = "https://localhost:%s" % port
home = os.path.join(tmp, "home-" + case)

def env_for(**extra):
    env = dict(os.environ)
    for k in ("VEXLO_LATENCY_PROBE", "VEXLO_TOUR", "VEXLO_EXIT_WHEN_IDLE", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    env.update(HOME=home, VEXLO_BOX_DIR=os.path.join(home, "box"), XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VEXLO_EXTRA_CA=os.path.join(tmp, "standin-" + case, "tls", "ca.pem"),
               VEXLO_EXTRA_UPDATE_KEY=os.path.join(tmp, "standin-" + case, "tls", "update_signing.pub.pem"),
               QT_QPA_PLATFORM="xcb", DISPLAY=display, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.update(extra)
    return env

for d in ("box", "cfg", "data", "run"):
    os.makedirs(os.path.join(home, d), exist_ok=True)
os.chmod(os.path.join(home, "run"), 0o700)
subprocess.run([vexlo], env=env_for(VEXLO_EXIT_WHEN_IDLE="1"), stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, timeout=120)
settings = os.path.join(home, "box", "config", "settings.json")
with open(settings, encoding="utf-8") as f:
    data = json.load(f)
data["content_base"] = base
data["product_base"] = base
with open(settings, "w", encoding="utf-8") as f:
    json.dump(data, f, ensure_ascii=False, indent=2)
log_path = os.path.join(tmp, "tour-%s.log" % case)
with open(log_path, "w") as log_file:
    p = subprocess.Popen([vexlo], env=env_for(VEXLO_LATENCY_PROBE="1", VEXLO_TOUR="1"),
                         stdout=subprocess.DEVNULL, stderr=log_file)
    started = time.time()
    status = None
    while time.time() - started < 600:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        time.sleep(0.2)
    else:
        p.kill()
        pid, status, usage = os.wait4(p.pid, 0)
log = open(log_path, encoding="utf-8", errors="replace").read()
summaries = re.findall(r"after first paint: (\d+) ms", log)
longest = int(summaries[-1]) if summaries else -1
# Gap lines are printed from 50 ms on; "at" is the time since start-up when the gap ended.
gap_re = re.compile(r"\[latency\] gap (\d+) ms at (\d+) ms after-paint")
early = [int(g) for g, at in gap_re.findall(log) if int(at) <= 12000]
longest_early = max(early) if early else (0 if summaries else -1)
peak_mb = usage.ru_maxrss / 1024.0
finished = "[tour]" in log and "done" in log
gaps = [l for l in log.splitlines() if l.startswith("[latency] gap") and "after-paint" in l]
sys.stderr.write("hostile_html.sh %s: longest gap %d ms in 12 s, %d ms in the tour, peak %.0f MB, tour %s\n"
                 % (case, longest_early, longest, peak_mb, "finished" if finished else "did not finish"))
for g in sorted(gaps, key=lambda l: -int(re.search(r"gap (\d+)", l).group(1)))[:5]:
    sys.stderr.write("  " + g + "\n")
print("hostile %s: longest GUI gap in the 12 s after start-up\t%d ms\t250 ms\t%.2f\t<= 1.0"
      % (case, longest_early, longest_early / 250.0))
print("hostile %s: longest GUI gap in the whole tour\t%d ms\t250 ms\t%.2f\t(information)" % (case, longest, longest / 250.0))
print("hostile %s: peak resident memory\t%.0f MB\t600 MB\t%.2f\t<= 1.0" % (case, peak_mb, peak_mb / 600.0))
PY
  kill "$spid" 2>/dev/null || true
done
