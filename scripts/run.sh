#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in server (unless one is already
# answering) and starts Vexlo pointed at it. Extra arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build="${VEXLO_BUILD_DIR:-$root/build}"

port="${VEXLO_STANDIN_PORT:-47321}"
data="${VEXLO_STANDIN_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/vexlo-standin}"
mkdir -p "$data"
standin="$build/standin/vexlo-standin"
if [ -x "$standin" ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "[run] starting the stand-in server on port $port (data in $data)"
  # VEXLO_STANDIN_RELEASE=newer publishes a signed release of this build one version ahead (also
  # "tampered", "unsigned"); by default the stand-in publishes the program's own version.
  nohup "$standin" --port "$port" --data "$data" --release-program "$build/bin/vexlo" \
    --release "${VEXLO_STANDIN_RELEASE:-current}" >"$data/standin.log" 2>&1 &
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
fi
if [ -f "$data/tls/ca.pem" ]; then
  export VEXLO_EXTRA_CA="$data/tls/ca.pem"
fi
if [ -f "$data/tls/update_signing.pub.pem" ]; then
  # The stand-in signs its test releases with its own key; trust it like its CA.
  export VEXLO_EXTRA_UPDATE_KEY="$data/tls/update_signing.pub.pem"
fi

export LANG="${LANG:-C.UTF-8}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[run] no desktop session found: running inside a virtual X server (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/vexlo" "$@"
fi
exec "$build/bin/vexlo" "$@"
