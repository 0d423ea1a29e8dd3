#!/usr/bin/env bash
# Runs a command with a throw-away Secret Service: a gnome-keyring daemon
# under a temporary HOME and XDG_RUNTIME_DIR, its login keyring created and
# unlocked with a test password read from stdin. Meant to run inside
# `dbus-run-session`, so the daemon serves a private bus and the user's own
# secrets are never touched.
#
# The daemon runs in the foreground as our own child, so its process id is
# known exactly and only that daemon is stopped at the end (other test runs
# on the machine may have daemons of their own).
set -euo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "with-test-keyring.sh: no D-Bus session; run it under dbus-run-session" >&2
  exit 2
fi

scratch=$(mktemp -d /tmp/tolvane-keyring.XXXXXX)
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A non-empty password: an empty one leaves the login keyring unprotected
# and is not what users run with.
password='tolvane-test-keyring'
start_daemon() {
  printf '%s' "$password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$scratch/daemon.log" 2>&1 &
  daemon=$!
}

bus_has_secret_service() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}

default_collection_unlocked() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
    grep -q 'boolean false'
}

# Waits (at most ten seconds) until our daemon owns the Secret Service name
# and its default collection is unlocked. Asking earlier would let D-Bus
# activate another daemon with the real HOME. Fails when the daemon ended
# or did not come up unlocked in time.
await_daemon() {
  for _ in $(seq 1 100); do
    kill -0 "$daemon" 2>/dev/null || return 1
    if bus_has_secret_service && default_collection_unlocked; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The daemon can abort while it starts, on a question asked at the wrong
# moment (a GLib assertion of its own, seen also just after it answered
# that its keyring was unlocked): it must still be running a moment after
# that answer, or it is stopped and started again, with a new keyring, up
# to three times.
for attempt in 1 2 3; do
  start_daemon
  if await_daemon && sleep 0.3 && kill -0 "$daemon" 2>/dev/null; then
    break
  fi
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  echo "with-test-keyring.sh: gnome-keyring-daemon did not come up unlocked (attempt $attempt):" >&2
  cat "$scratch/daemon.log" >&2
  daemon=""
  [ "$attempt" -lt 3 ] || exit 1
  rm -rf "$XDG_DATA_HOME/keyrings"
done

# Tests that use the real Secret Service run only when this is set, so a
# test binary started by hand never writes into the user's own keyring.
export TOLVANE_TEST_KEYRING="$scratch"
# The daemon's process id, for the test that stops it (SIGSTOP) to see a
# keyring that does not answer, and resumes it.
export TOLVANE_TEST_KEYRING_DAEMON="$daemon"
# Its password, for the tests that lock it and answer its unlock prompt.
export TOLVANE_TEST_KEYRING_PASSWORD="$password"
"$@"
