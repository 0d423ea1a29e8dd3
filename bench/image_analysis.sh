#!/usr/bin/env bash
# Image analysis of 100 photos of 12 megapixels with the full-size
# (MobileNetV2-shaped) model: seconds per photo per kind on one core (labels,
# rectangles, text, place, and the decode they share), then every photo
# through one analyzer five at a time (wall time, peak memory). The
# reference, in the same run, is a plain full-size decode of the same photos
# five at a time: what any program that looks at them spends at least.
#
# The decode alone is also set beside `djpeg -scale 1/2` (libjpeg-turbo's
# own scaled decode, writing nothing) on the same photos and the same core:
# the analysis decodes at the same eighth, straight into the matrix the
# engines read, then scales and turns.
#
# Goals: all four kinds together under 1 s per photo on one core; under
# 400 MiB with five in flight; the decode at most 1.5 times djpeg's.
#
# Usage: bench/image_analysis.sh [build-dir] [photos]   (default: build/bench, 100)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
count="${2:-100}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_image_analysis_bench >/dev/null
bench="$build/bench/vision/tolvane_image_analysis_bench"
model="$build/vision-models/mobilenet-v2-random.json"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" make "$work" "$count"
cat "$work"/*.jpg >/dev/null  # page cache warm for every run

value() { awk -v key="$1" '$1 == key {print $2}' <<<"$2"; }

# One core for the per-kind timing, as the goal is stated.
core="$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')"
kinds="$(taskset -c "$core" "$bench" kinds "$work" 20 "$model")"
decode="$(taskset -c "$core" "$bench" decode "$work" 20)"
mapfile -t sample < <(ls "$work"/*.jpg | head -n 20)
for photo in "${sample[@]}"; do djpeg -scale 1/2 -outfile /dev/null "$photo"; done  # warm
start="$(date +%s.%N)"
for photo in "${sample[@]}"; do taskset -c "$core" djpeg -scale 1/2 -outfile /dev/null "$photo"; done
djpeg_s="$(echo "($(date +%s.%N) - $start) / ${#sample[@]}" | bc -l)"
all="$("$bench" all "$work" "$model" 5)"
reference="$("$bench" reference "$work" 5)"

printf 'photos                      %s of 12 MP\n' "$count"
printf 'one core, per photo (s)     decode %s  labels %s  rectangles %s  text %s  place %s\n' \
  "$(value decode_s_per_photo "$kinds")" "$(value labels_s_per_photo "$kinds")" \
  "$(value rectangles_s_per_photo "$kinds")" "$(value text_s_per_photo "$kinds")" "$(value place_s_per_photo "$kinds")"
printf 'one core, all kinds (s)     %s per photo (goal < 1)\n' "$(value all_kinds_s_per_photo "$kinds")"
printf 'decode vs djpeg -scale 1/2  %s s vs %.4f s per photo, ratio %.2f (goal <= 1.5)\n' \
  "$(value decode_s_per_photo "$decode")" "$djpeg_s" "$(echo "$(value decode_s_per_photo "$decode") / $djpeg_s" | bc -l)"
printf 'analysis, five at a time    wall %s s, %s s per photo, peak %s KiB (goal < 409600), failures %s\n' \
  "$(value wall_s "$all")" "$(value wall_s_per_photo "$all")" "$(value peak_rss_kib "$all")" "$(value failures "$all")"
printf 'reference full decode       wall %s s, %s s per photo, peak %s KiB\n' \
  "$(value wall_s "$reference")" "$(value wall_s_per_photo "$reference")" "$(value peak_rss_kib "$reference")"
printf 'ratio analysis/decode       time %.2f  memory %.2f\n' \
  "$(echo "$(value wall_s "$all") / $(value wall_s "$reference")" | bc -l)" \
  "$(echo "$(value peak_rss_kib "$all") / $(value peak_rss_kib "$reference")" | bc -l)"
