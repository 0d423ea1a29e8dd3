#!/usr/bin/env bash
# The upload pane's gallery source over 20,000 rows: opening it (until the
# pane is told to reload and shows its first screen of tiles; whole_ms until
# every row is in) against plain SQLite reading the same rows in display order, and one row's status change (a move between sections, with
# the headers read back) against the bare container work of that move, in the
# same run (bench/presentation/). The rows are read off the main thread;
# open_main_ms is the window's thread's share of opening. Goals: the first
# tiles under 50 ms, every row under 150 ms, the main-thread share under
# 16 ms, update under 2 ms.
# The pane's own frame times belong to the shell's benchmark.
#
# Usage: bench/upload_pane_source_open_and_update.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
nice -n 10 cmake --build "$build" -j 2 --target tolvane_upload_pane_source_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TOLVANE_LOG_SINK=file
out="$("$build/bench/presentation/tolvane_upload_pane_source_bench" "$work")"
echo "$out"
awk '/^open_ms/ { o = $2 } /^whole_ms/ { w = $2 } /^open_main_ms/ { m = $2 } /^update_us/ { u = $2 }
     END { printf "goal first tiles < 50 ms: %s\ngoal every row < 150 ms: %s\ngoal open on the main thread < 16 ms: %s\ngoal update < 2 ms: %s\n",
                  (o < 50 ? "met" : "missed"), (w < 150 ? "met" : "missed"), (m < 16 ? "met" : "missed"),
                  (u < 2000 ? "met" : "missed") }' <<<"$out"
