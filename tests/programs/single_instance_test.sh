#!/usr/bin/env bash
# Started with no display at all, the application says so and exits 3.
# Under Xvfb, a second start while one runs hands its request to the first
# and exits (a start that waited would meet the timeout); the first brings
# its window to the front. Two starts at the same moment: exactly one runs,
# the other hands over or, told who holds the store, waits for it (status
# 4 only when the person quits that wait).
# Usage: single_instance_test.sh <tolvane binary>
source "$(dirname "$0")/test_support.sh"
tolvane="$1"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The help says what each exit status means as the code has it: 4 only
# after Quit in the alert of a held store (a start waits for the store).
run "$tolvane" --help
[ "$status" -eq 0 ] || fail "--help exited $status"
[[ "$out" == *"4 when another program held the store and Quit was chosen"* ]] ||
  fail "--help does not say what status 4 means: $out"

run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tolvane"
[ "$status" -eq 3 ] || fail "without a display it exited $status: $out"
[[ "$out" == *"no display"* ]] || fail "without a display it did not say so: $out"

if ! command -v xvfb-run >/dev/null; then
  echo "SKIP: xvfb-run is not installed"
  finish
  exit 0
fi
log="$XDG_STATE_HOME/tolvane/logs/tolvane.log"
# Qt's X11 keyboard set-up (libxkbcommon-x11) gives strndup a buffer that
# ends without a NUL inside its bounds: strict string checks would report
# that library, not this program.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}"
ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
# One X server for both starts, as in a desktop session.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & first=$!
  for _ in $(seq 1 100); do [ -S "$XDG_RUNTIME_DIR/tolvane/instance.socket" ] && break; sleep 0.1; done
  timeout 20 "$1" >"$2/second.out" 2>&1; echo $? >"$2/second.status"
  kill -0 $first 2>/dev/null && echo alive >"$2/first.state"
  for _ in $(seq 1 50); do grep -q "Another start asked to activate" "$3" 2>/dev/null && break; sleep 0.1; done
  kill $first; wait $first
' _ "$tolvane" "$work" "$log"

[ "$(cat "$work/second.status" 2>/dev/null)" = 0 ] || fail "the second start exited $(cat "$work/second.status" 2>/dev/null): $(cat "$work/second.out" 2>/dev/null)"
grep -q "already running" "$work/second.out" || fail "the second start did not hand over: $(cat "$work/second.out")"
[ "$(cat "$work/first.state" 2>/dev/null)" = alive ] || fail "the first copy did not keep running"
grep -q "Another start asked to activate; the window comes to the front." "$log" ||
  fail "the first copy did not bring its window to the front"
[ "$(stat -c %a "$XDG_RUNTIME_DIR/tolvane")" = 700 ] || fail "the socket's folder is not 0700"

# Two starts at once, nobody running: the store's lock lets one run; the
# other hands its request over and ends (0; 4 only after Quit in the alert).
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" >"$2/a.out" 2>&1 & a=$!
  "$1" >"$2/b.out" 2>&1 & b=$!
  for _ in $(seq 1 200); do
    kill -0 $a 2>/dev/null || break
    kill -0 $b 2>/dev/null || break
    sleep 0.1
  done
  alive=0
  for p in $a $b; do
    if kill -0 $p 2>/dev/null; then alive=$((alive + 1)); else wait $p; echo $? >"$2/ended.status"; fi
  done
  echo $alive >"$2/alive.count"
  kill $a $b 2>/dev/null; wait $a $b 2>/dev/null
' _ "$tolvane" "$work"
[ "$(cat "$work/alive.count")" = 1 ] ||
  fail "$(cat "$work/alive.count") of two starts at once kept running: $(cat "$work/a.out" "$work/b.out")"
case "$(cat "$work/ended.status" 2>/dev/null)" in
  0|4) ;;
  *) fail "the start that gave way exited $(cat "$work/ended.status" 2>/dev/null): $(cat "$work/a.out" "$work/b.out")" ;;
esac

finish
