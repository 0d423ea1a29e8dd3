#!/usr/bin/env bash
# Runs a command with a throw-away Secret Service: a gnome-keyring daemon
# under a temporary HOME and XDG_RUNTIME_DIR, unlocked with a test password.
# Meant to run inside `dbus-run-session`.
set -euo pipefail

scratch=$(mktemp -d /tmp/tolvane-keyring.XXXXXX)
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

before=$(pgrep -x gnome-keyring-d || true)
daemon_env=$(printf 'tolvane-test-keyring' | gnome-keyring-daemon --unlock --components=secrets)
started=$(comm -13 <(printf '%s\n' $before | sort) <(pgrep -x gnome-keyring-d | sort) || true)
eval "$(printf '%s\n' "$daemon_env" | sed -n 's/^\([A-Z_]*\)=\(.*\)$/export \1="\2"/p')"

cleanup() {
  # Only the daemon this script started.
  [ -n "$started" ] && kill $started 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$@"
