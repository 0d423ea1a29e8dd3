#!/usr/bin/env bash
# The source list built from a store of 5,000 galleries in 500 folders, and
# one gallery's redraw while all of them are shown, against Qt's stock item
# model holding the same tree in the same run (bench/shell/). Goals: build
# under 50 ms, update under 1 ms.
#
# Usage: bench/source_list_build_and_update.sh [build-dir]   (default: build/bench-gui)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-gui}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=ON >/dev/null
cmake --build "$build" --target tolvane_source_list_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TOLVANE_LOG_SINK=file
out="$("$build/bench/shell/tolvane_source_list_bench" "$work")"
echo "$out"
awk '/^build_ms/ { b = $2 } /^update_ms/ { u = $2 }
     END { printf "goal build < 50 ms: %s\ngoal update < 1 ms: %s\n", (b < 50 ? "met" : "missed"), (u < 1 ? "met" : "missed") }' <<<"$out"
