#!/usr/bin/env bash
# Runs a command under a D-Bus session and a test keyring of its own
# (with-test-keyring.sh), in a runtime folder of its own: the accessibility
# bus's launcher puts its socket in XDG_RUNTIME_DIR, and sessions sharing
# that folder would take each other's socket.
set -euo pipefail
runtime=$(mktemp -d /tmp/tolvane-session.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
dbus-run-session -- "$(dirname "$0")/with-test-keyring.sh" "$@"
