#!/usr/bin/env bash
# A folder of 10,000 photos imported into one gallery with the window's
# readers of the queue open (the pane's source, its status bar, the tray's
# line, the source list's pie), drained against the in-process stand-in.
# Headless: the upload manager and the presentation models on a main queue
# whose every task is timed. Prints the slowest main-thread turn while the
# queue drains (goal: under 16 ms) and the total time, for 1,000 files too
# as the reference, with the load.
#
# Usage: bench/gallery_import_drain.sh [build-dir] [files] [small] [KiB]
#        (default: build/bench, 10000, 1000, 20 KiB)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
files="${2:-10000}"
small="${3:-1000}"
kib="${4:-20}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j 4 --target tolvane_gallery_import_drain_bench >/dev/null

echo "load before: $(uptime)"
status=0
"$build/bench/presentation/tolvane_gallery_import_drain_bench" "$files" "$small" "$kib" || status=$?
echo "load after: $(uptime)"
exit $status
