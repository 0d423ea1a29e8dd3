#!/usr/bin/env bash
# Cost per picture of decoding through the picture workers (a request to a
# long-lived tolvane-decoder, pixels back through shared memory) against
# decoding in the process, on the same 12-megapixel JPEGs in the same run,
# at the upload pane's tile size and at the analysis's. Prints the ratio
# (best of 3 rounds each) and the machine's load.
#
# Usage: bench/picture_workers.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_picture_workers_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
uptime
"$build/bench/vision/tolvane_picture_workers_bench" "$work" 12 3
