#!/usr/bin/env bash
# The upload pane over a gallery of 20,000 uploads under Xvfb: the time to
# open it, one tile's status change, the slowest frame while scrolling from
# top to bottom with thumbnails of real JPEG files, and the peak memory,
# against Qt's stock icon list scrolled the same way in the same run
# (bench/shell/upload_pane_bench.cpp). Goals: open under 150 ms, an update
# under 2 ms, the slowest frame under 16 ms, the peak under 150 MiB.
#
# Usage: bench/upload_pane_scroll.sh [build-dir]   (default: build/bench-gui)
# TOLVANE_BENCH_FRAME_PARTS=1 also prints each frame's scrolling and painting times.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-gui}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=ON >/dev/null
nice -n 10 cmake --build "$build" -j 2 --target tolvane_upload_pane_scroll_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The shared thumbnail cache of a fresh home: every picture is decoded.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export TOLVANE_LOG_SINK=file
mkdir -p "$HOME"
out="$(xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
  "$build/bench/shell/tolvane_upload_pane_scroll_bench" "$work")"
echo "$out"
awk '/^open_ms/ { o = $2 } /^update_ms/ { u = $2 } /^slowest_frame_ms/ { s = $2 } /^peak_mib/ { m = $2 }
     END { printf "goal open < 150 ms: %s\ngoal update < 2 ms: %s\ngoal slowest frame < 16 ms: %s\ngoal peak < 150 MiB: %s\n",
           (o < 150 ? "met" : "missed"), (u < 2 ? "met" : "missed"), (s < 16 ? "met" : "missed"), (m < 150 ? "met" : "missed") }' <<<"$out"
