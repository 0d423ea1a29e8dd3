# Shared by the application's script tests: a throw-away home with XDG
# folders, no session bus (so no keyring is touched), logs to a file.
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export TOLVANE_LOG_SINK=file
unset TOLVANE_BUNDLE_INFO TOLVANE_RESOURCES_DIR TN_API_CONSUMER_KEY TN_API_CONSUMER_SECRET
mkdir -p "$HOME"

# run <binary> [arguments...]: sets $out (stdout and stderr) and $status.
run() {
  out="$("$@" 2>&1)"
  status=$?
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
