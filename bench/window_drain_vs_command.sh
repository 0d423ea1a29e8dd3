#!/usr/bin/env bash
# A folder of small JPEGs added to a gallery through the real window (Add
# Files, the folder, select all, upload) on Xvfb against the stand-in,
# the window pinged from outside every 25 ms as a window manager does,
# against `tolvane-upload` sending the same files, in one run
# (bench/shell/window_drain_bench.cpp). Prints the time to all sent for
# both and their ratio, the main thread's answer while draining (median,
# 99th percentile, worst) and the window's memory at rest, at the end, at
# its peak and once the analyses that follow a drain are under way, with
# the load. Goals: ratio under 1.5, answers under 16 ms
# at the 99th percentile and never over 100 ms, the end within 150 MiB of
# rest.
#
# Usage: bench/window_drain_vs_command.sh [build-dir] [files...]
#        (default: build/bench-window, 2000 then 10000); with
#        TOLVANE_BENCH_ANALYSIS=off the window runs without on-device analysis
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-window}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 10000)

if [ -z "${TOLVANE_TEST_KEYRING:-}" ]; then
  # The window is driven by the end-to-end tests' harness: a Release build
  # with the tests' support (only the bench's targets are built).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
    -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=ON -DTOLVANE_BUILD_GUI=ON >/dev/null
  nice -n 10 cmake --build "$build" -j 3 --target tolvane_window_drain_bench tolvane tolvane-upload >/dev/null
  # The command keeps its sign-in in a secret store: a throw-away one.
  exec dbus-run-session -- "$root/scripts/with-test-keyring.sh" "$0" "$build" "${counts[@]}"
fi

goals() {
  # A figure the run never printed (no answers, a failed run) is no
  # measurement: its goal is missed then.
  awk 'BEGIN { n = 0; r = 1e9; p = 1e9; w = 1e9; a = 0; e = 1e9 } /^answers / { n = $2 } /^ratio/ { r = $2 } /^answer_p99_ms/ { if (n > 0) p = $2 } /^answer_worst_ms/ { if (n > 0) w = $2 }
       /^rest_mib/ { a = $2 } /^end_mib/ { e = $2 }
       END { printf "goal ratio < 1.5: %s\ngoal answer p99 < 16 ms: %s\ngoal worst answer < 100 ms: %s\ngoal end within 150 MiB of rest: %s\n",
                    (r < 1.5 ? "met" : "missed"), (p < 16 ? "met" : "missed"), (w < 100 ? "met" : "missed"),
                    (e - a < 150 ? "met" : "missed") }'
}

status=0
for files in "${counts[@]}"; do
  echo "load before: $(uptime)"
  out="$(TOLVANE_BENCH_FILES="$files" "$build/bench/shell/tolvane_window_drain_bench" \
    --gtest_filter='WindowDrainBench.*' --gtest_brief=1 2>&1)" || status=$?
  echo "$out" | grep -E '^(chooser:|files|window_s|window_tenths_s|uploads_at_once|command_s|ratio|answers|answer_[a-z0-9_]+|pings_unanswered|rest_mib|end_mib|peak_mib|analysing_mib) ' || echo "$out" | tail -40
  echo "$out" | goals
  echo "load after: $(uptime)"
done
exit $status
