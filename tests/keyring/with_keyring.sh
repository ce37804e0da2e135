#!/usr/bin/env bash
# Runs a program with a fresh, unlocked gnome-keyring on the current (private) session bus, in a
# temporary home folder. Used inside dbus-run-session.
set -euo pipefail
home="$(mktemp -d)"
trap 'kill "${GNOME_KEYRING_PID:-0}" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# --unlock reads the new login keyring's password from standard input and creates it.
eval "$(printf 'vexlo-test-keyring' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
export VEXLO_KEYRING_HOME="$home"
"$@"
