#!/usr/bin/env bash
# The window's file chooser over 10,000 and 20,000 files, all picked, its
# Upload button pressed over a gallery's upload pane: the main thread's time
# from the press until the chooser is gone, the time from the press until
# the pane's first paint that shows tiles of the picked files (goal: under
# 100 ms), and until the pane holds every picked file, each the median of
# five rounds, against reading the same folder's names
# (bench/shell/file_chooser_bench.cpp says what each figure spans).
#
# bench/file_chooser_accept.sh [BUILD_DIR] (default: build/bench-window)
# Run it holding the lock of the cores it is given (TOLVANE_BENCH_CORES,
# default 4,5), so no other measurement shares them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-window}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=ON -DTOLVANE_BUILD_GUI=ON >/dev/null
nice -n 10 cmake --build "$build" -j 3 --target tolvane_file_chooser_bench >/dev/null
for files in 10000 20000; do
  taskset -c "${TOLVANE_BENCH_CORES:-4,5}" "$build/bench/shell/tolvane_file_chooser_bench" "$files" 5
done
