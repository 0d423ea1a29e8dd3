#!/usr/bin/env bash
# A folder of small JPEGs added to a gallery through the installed window,
# held from outside as a person meets it, against the installed
# `tolvane-upload` sending the same files, in one run each
# (bench/shell/installed_window_drain_bench.cpp): the Release build is
# installed into a temporary prefix and run from there on Xvfb against the
# stand-in, signed in through its sheet, the gallery clicked, Add Files
# clicked, the folder typed in the chooser, Ctrl+A, Upload clicked; another
# X client pings the window every 20 ms on a fixed schedule (a stall delays
# every ping sent during it; a ping unanswered within 2 s is a miss).
#
# The window (with its picture workers) and the command run pinned to the
# same processors, the stand-in, the X server and the pinger to others: one
# run per pair of TOLVANE_BENCH_CORE_SETS ("program/service" taskset lists;
# by default two processors, then four). Prints per run the load, the files,
# the time to all sent for the window and for the command and their ratio,
# the pings' delay from the Upload click on (median, 99th percentile,
# worst) with the misses, and the memory of the window and all its
# processes at rest, at the last file, 3 s later and at its peak.
# Goals: ratio under 1.5, p99 under 16 ms, worst under 100 ms and no miss,
# the memory at the last file and 3 s later within 150 MiB of rest.
#
# Usage: bench/window_drain_vs_command.sh [build-dir] [files...]
#        (default: build/bench-window; 2000, 10000 and 20000 files)
#   TOLVANE_BENCH_CORE_SETS  default "4,5/6,7 4-7/0-3"
#   TOLVANE_BENCH_LOCKS      files each run holds with flock while it
#                            measures (processors shared with other runs),
#                            taken in the order listed
#   TOLVANE_BENCH_ANALYSIS=off  the window runs without on-device analysis
#   TOLVANE_BENCH_PERF_CALL_GRAPH  how perf walks stacks (fp, dwarf)
#   TOLVANE_BENCH_PERF_EVENTS   events perf records besides the processor's
#                               clock (e.g. sched:sched_switch, for waits)
#   TOLVANE_BENCH_PERF_OUTPUT   a file for `perf record -g` of the window
#                               while it drains (its figures then read the
#                               profiler's cost too)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-window}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 10000 20000)
core_sets="${TOLVANE_BENCH_CORE_SETS:-4,5/6,7 4-7/0-3}"

# The stand-in and the display servers are the tests' own: a Release build
# with the tests' support (only what is installed and the bench are built).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=ON -DTOLVANE_BUILD_GUI=ON >/dev/null
nice -n 10 cmake --build "$build" -j 3 --target tolvane tolvane-upload tolvane-decoder tolvane_vision_module \
  tolvane_analysis_resources tolvane_installed_window_bench >/dev/null
prefix="$(mktemp -d /tmp/tolvane-installed.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

goals() {
  # A figure the run never printed (a failed run) is no measurement: its
  # goal is missed then.
  awk 'BEGIN { n = 0; m = 1; r = 1e9; p = 1e9; w = 1e9; a = 0; e = 1e9; s = 1e9 }
       /^pings / { n = $2 } /^ping_misses / { m = $2 } /^ratio / { r = $2 }
       /^answer_p99_ms / { p = $2 } /^answer_worst_ms / { w = $2 }
       /^rest_mib / { a = $2 } /^end_mib / { e = $2 } /^settled_mib / { s = $2 }
       END { if (n == 0) { p = 1e9; w = 1e9 }
             printf "goal ratio < 1.5: %s\n", (r < 1.5 ? "met" : "missed")
             printf "goal answer p99 < 16 ms: %s\n", (p < 16 && m == 0 ? "met" : "missed")
             printf "goal worst answer < 100 ms, no miss: %s\n", (w < 100 && m == 0 ? "met" : "missed")
             printf "goal memory within 150 MiB of rest (last file, 3 s later): %s\n",
                    (e - a < 150 && s - a < 150 ? "met" : "missed") }'
}

# Runs the bench holding every lock of TOLVANE_BENCH_LOCKS, taken in the
# order they are listed (the same order as every other holder's, or two
# runs could each wait for the other's).
locked() {
  local command=("$@") locks=(${TOLVANE_BENCH_LOCKS:-}) i
  for ((i = ${#locks[@]} - 1; i >= 0; i--)); do command=(flock "${locks[i]}" "${command[@]}"); done
  "${command[@]}"
}

status=0
for files in "${counts[@]}"; do
  for cores in $core_sets; do
    program="${cores%/*}" service="${cores#*/}"
    echo "== $files files, program on processors $program, stand-in and pinger on $service"
    echo "load before: $(uptime)"
    # Each run on a bus of its own, with a throw-away secret store where
    # the window and the command keep their sign-in (a sign-in a run left
    # there would meet the next run's window) and its accessibility bus.
    out="$(locked env TOLVANE_BENCH_FILES="$files" TOLVANE_BENCH_PROGRAM_CORES="$program" \
      TOLVANE_BENCH_PREFIX="$prefix" taskset -c "$service" dbus-run-session -- \
      "$root/scripts/with-test-keyring.sh" "$build/bench/shell/tolvane_installed_window_bench" 2>&1)" || status=1
    echo "$out" | grep -E '^(failed|files|upload_clicked_monotonic_s|program_cores|window_s|command_s|ratio|uploads_at_once|window_tenths_s|pings|ping_misses|answer_[a-z0-9_]+|pinger_worst_lag_ms|rest_mib|end_mib|settled_mib|peak_mib|peak_processes)( |:)' ||
      echo "$out" | tail -40
    echo "$out" | goals
    echo "load after: $(uptime)"
  done
done
exit $status
