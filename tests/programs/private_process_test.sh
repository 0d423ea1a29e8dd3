#!/usr/bin/env bash
# The consumer key and secret handed in through the environment are gone
# from /proc/<pid>/environ once read, in the window and in the command; and
# no other process of the user reads either's environment at all, nor may
# either leave a core file, unless a debugger is asked for
# (TOLVANE_ALLOW_DEBUGGER=1).
# Usage: private_process_test.sh <tolvane binary> <tolvane-upload binary>
source "$(dirname "$0")/test_support.sh"
tolvane="$1"
upload="$2"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
key="consumer-key-of-the-test-0b7e"
secret="consumer-secret-of-the-test-4c19"

# check_environment <pid> <what> <debugger allowed: 1 or 0>
check_environment() {
  local pid="$1" what="$2" allowed="$3" block
  if [ "$allowed" = 1 ]; then
    block="$(tr '\0' '\n' <"/proc/$pid/environ")" || { fail "$what: its environment could not be read"; return; }
    [[ "$block" == *"TOLVANE_ALLOW_DEBUGGER=1"* ]] || fail "$what: the environment read is not its own: $block"
    [[ "$block" != *"$secret"* ]] || fail "$what: its environment still holds the consumer secret"
    [[ "$block" != *"$key"* ]] || fail "$what: its environment still holds the consumer key"
  elif [ "$(id -u)" -ne 0 ]; then  # (root reads every process's)
    if tr '\0' '\n' <"/proc/$pid/environ" >/dev/null 2>&1; then
      fail "$what: another process read its environment"
    fi
  fi
}

# Started with a core size above 0 where this shell may give one: the
# programs bring it to 0 themselves.
ulimit -S -c "$(ulimit -H -c)" 2>/dev/null || true
core_at_start="$(ulimit -S -c)"
# AddressSanitizer would set it to 0 itself in a sanitized build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}disable_coredump=0"

# check_core <core size limit the program has, as /proc/<pid>/limits says> <what> <debugger allowed: 1 or 0>
check_core() {
  local limit="$1" what="$2" allowed="$3"
  if [ -z "$limit" ]; then
    fail "$what: its limits could not be read"
  elif [ "$allowed" = 0 ] && [ "$limit" != 0 ]; then
    fail "$what: it may leave a core file (core size limit $limit)"
  elif [ "$allowed" = 1 ] && [ "$core_at_start" != 0 ] && [ "$limit" = 0 ]; then
    fail "$what: its core size limit is 0 with a debugger allowed"
  fi
}

core_limit_of() { awk '/^Max core file size/ {print $5}' "/proc/$1/limits" 2>/dev/null; }

# The command waits on its standard input (a sign-in to store) with its start done.
for allowed in 1 0; do
  fifo="$work/token-$allowed"
  mkfifo "$fifo"
  if [ "$allowed" = 1 ]; then
    TN_API_CONSUMER_KEY="$key" TN_API_CONSUMER_SECRET="$secret" TOLVANE_ALLOW_DEBUGGER=1 \
      "$upload" --store-token <"$fifo" >/dev/null 2>&1 & pid=$!
  else
    TN_API_CONSUMER_KEY="$key" TN_API_CONSUMER_SECRET="$secret" \
      "$upload" --store-token <"$fifo" >/dev/null 2>&1 & pid=$!
  fi
  exec 3>"$fifo"
  # Waiting in its read of standard input: the start is behind it.
  for _ in $(seq 1 300); do
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = S ] &&
      grep -q "^0 0x0 " "/proc/$pid/syscall" 2>/dev/null && break
    [ "$allowed" = 0 ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = S ] &&
      [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "" ] && break
    sleep 0.1
  done
  check_environment "$pid" "tolvane-upload (debugger allowed: $allowed)" "$allowed"
  check_core "$(core_limit_of "$pid")" "tolvane-upload (debugger allowed: $allowed)" "$allowed"
  exec 3>&-
  wait "$pid"
done

if ! command -v xvfb-run >/dev/null; then
  echo "SKIP: xvfb-run is not installed"
  finish
  exit 0
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-}"
ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
for allowed in 1 0; do
  rm -rf "$XDG_RUNTIME_DIR/tolvane"
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    if [ "$4" = 1 ]; then export TOLVANE_ALLOW_DEBUGGER=1; fi
    TN_API_CONSUMER_KEY="$2" TN_API_CONSUMER_SECRET="$3" "$1" >/dev/null 2>&1 & app=$!
    for _ in $(seq 1 300); do [ -S "$XDG_RUNTIME_DIR/tolvane/instance.socket" ] && break; sleep 0.1; done
    if tr "\0" "\n" <"/proc/$app/environ" >"$5/environ-$4" 2>/dev/null; then echo read >"$5/read-$4"; fi
    awk "/^Max core file size/ {print \$5}" "/proc/$app/limits" >"$5/core-$4" 2>/dev/null
    kill $app; wait $app
  ' _ "$tolvane" "$key" "$secret" "$allowed" "$work"
  check_core "$(cat "$work/core-$allowed" 2>/dev/null)" "the window (debugger allowed: $allowed)" "$allowed"
  if [ "$allowed" = 1 ]; then
    [ -f "$work/read-1" ] || fail "the window's environment could not be read with a debugger allowed"
    grep -q "TOLVANE_ALLOW_DEBUGGER=1" "$work/environ-1" || fail "the window's environment read is not its own"
    ! grep -q -e "$secret" -e "$key" "$work/environ-1" || fail "the window's environment still holds the consumer credential"
  elif [ "$(id -u)" -ne 0 ]; then
    [ ! -f "$work/read-0" ] || fail "another process read the window's environment"
  fi
done

finish
