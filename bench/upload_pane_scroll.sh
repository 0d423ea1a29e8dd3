#!/usr/bin/env bash
# The upload pane over a gallery of 20,000 uploads under Xvfb: the time to
# open it, one tile's status change, the slowest frame while scrolling from
# top to bottom with thumbnails of real JPEG files, a wheel step and Page
# Down from the event to their frame, and the peak memory, against Qt's
# stock icon list scrolled the same way in the same run
# (bench/shell/upload_pane_bench.cpp); then the same pane over the gallery
# source reading a store of 20,000 rows: its first tiles, a wheel step and
# Page Down. Goals: open under 150 ms, an update under 2 ms, the slowest
# frame under 16 ms, the gallery's first tiles under 50 ms, its wheel step
# and Page Down under 16 ms, the peak under 150 MiB.
#
# Usage: bench/upload_pane_scroll.sh [build-dir]   (default: build/bench-gui)
# TOLVANE_BENCH_RUNS sets how many runs (default 5).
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
# One slow frame decides the slowest-frame figures, and which frame it is
# changes from run to run (the reference's swung from 6.6 to 25 ms): every
# run is printed, each in a fresh process and thumbnail cache, then the
# medians of the runs.
runs="${TOLVANE_BENCH_RUNS:-5}"
results="$work/results"
: >"$results"
for run in $(seq 1 "$runs"); do
  rm -rf "$work/cache" "$work/data" "$work/config" "$HOME"
  mkdir -p "$HOME" "$work/run"
  out="$(xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
    "$build/bench/shell/tolvane_upload_pane_scroll_bench" "$work/run")"
  rm -rf "$work/run"
  echo "$out" | awk -v run="$run" '{ print "run", run, $1, $2 }' >>"$results"
done

median() { awk -v key="$1" '$3 == key { print $4 }' "$results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
keys=(open_ms update_ms slowest_frame_ms median_frame_ms slowest_landing_ms reference_slowest_frame_ms
  reference_median_frame_ms ratio_slowest_frame ratio_median_frame wheel_ms slowest_wheel_ms page_down_ms
  slowest_page_down_ms reference_wheel_ms reference_page_down_ms ratio_wheel ratio_page_down gallery_first_tiles_ms
  gallery_wheel_ms gallery_slowest_wheel_ms gallery_page_down_ms gallery_slowest_page_down_ms ratio_gallery_wheel
  ratio_gallery_page_down peak_mib)
printf '%-28s' "run"
for run in $(seq 1 "$runs"); do printf '%9s' "$run"; done
printf '%9s\n' "median"
for key in "${keys[@]}"; do
  printf '%-28s' "$key"
  for value in $(awk -v key="$key" '$3 == key { print $4 }' "$results"); do printf '%9s' "$value"; done
  printf '%9s\n' "$(median "$key")"
done
# The goals are judged on the medians of the runs.
awk -v o="$(median open_ms)" -v u="$(median update_ms)" -v s="$(median slowest_frame_ms)" -v m="$(median peak_mib)" \
  -v w="$(median gallery_wheel_ms)" -v p="$(median gallery_page_down_ms)" -v f="$(median gallery_first_tiles_ms)" \
  'BEGIN { printf "goal open < 150 ms: %s\ngoal update < 2 ms: %s\ngoal slowest frame < 16 ms: %s\ngoal gallery first tiles < 50 ms: %s\ngoal gallery wheel step < 16 ms: %s\ngoal gallery Page Down < 16 ms: %s\ngoal peak < 150 MiB: %s\n",
           (o < 150 ? "met" : "missed"), (u < 2 ? "met" : "missed"), (s < 16 ? "met" : "missed"),
           (f < 50 ? "met" : "missed"), (w < 16 ? "met" : "missed"), (p < 16 ? "met" : "missed"),
           (m < 150 ? "met" : "missed") }'
