#!/usr/bin/env bash
# "Retry Failures" on 400 failed rows of a 4,000-row gallery with its pane
# open, against plain SQLite putting the same rows back in one transaction,
# in the same run, beside one row's retry (bench/presentation/). Goal: the
# set under 0.5 s.
#
# Usage: bench/retry_failures_with_pane.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j 4 --target tolvane_retry_failures_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TOLVANE_LOG_SINK=file
out="$("$build/bench/presentation/tolvane_retry_failures_bench" "$work")"
echo "$out"
awk '/^set_ms/ { s = $2 } END { printf "goal set < 500 ms: %s\n", (s < 500 ? "met" : "missed") }' <<<"$out"
