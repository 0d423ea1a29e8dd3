#!/usr/bin/env bash
# Image analysis of 100 photos of 12 megapixels (JPEG, and the first ten of
# them also as HEIC) with the full-size (MobileNetV2-shaped) model: seconds
# per photo per kind on one core (labels, rectangles, text, place, and the
# decode they share), then every photo through one analyzer five at a time
# (wall time, peak memory). The reference, in the same run, is a plain
# full-size decode of the same photos five at a time: what any program that
# looks at them spends at least.
#
# The decode alone is also set beside `djpeg -scale 1/2` (libjpeg-turbo's
# own scaled decode, writing nothing) on the same photos, and the HEIC
# decode beside libheif's own full decode. Both sides run pinned to the same
# core by one taskset for the whole batch and are counted in CPU time
# without their processes' start: ours times each decode inside one
# process; djpeg needs a process per photo, so what a process of it costs
# on a 16x16 picture, measured the same way, is taken off.
#
# Resident memory as the application has it (bench/vision/
# analysis_memory_bench.cpp, linked like the application with the engines'
# interface only, the photos decoded in its picture workers): before five
# analyses at once, right after, five seconds after, and once the idle time
# of the engines and the workers has passed, with the peak; the workers' own
# memory apart, and at rest counted with this process's.
#
# Goals: all four kinds together under 1 s per photo on one core; under
# 400 MiB with five in flight, as the application has it; the decode at most 1.5 times djpeg's; at rest
# after analysis, the workers counted, at most 40 MiB above the rest before.
#
# Usage: bench/image_analysis.sh [build-dir] [photos] [heic]   (default: build/bench, 100, 10)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
count="${2:-100}"
heic="${3:-10}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_image_analysis_bench tolvane_analysis_memory_bench >/dev/null
bench="$build/bench/vision/tolvane_image_analysis_bench"
memory_bench="$build/bench/vision/tolvane_analysis_memory_bench"
model="$build/vision-models/mobilenet-v2-random.json"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" make "$work" "$count" "$heic"
cat "$work"/*.jpg "$work"/*.heic >/dev/null  # page cache warm for every run
# A 16x16 picture: what one djpeg process costs beside its decode.
{ printf 'P6\n16 16\n255\n'; head -c 768 /dev/zero; } | cjpeg -outfile "$work/start-cost.jpeg"

value() { awk -v key="$1" '$1 == key {print $2}' <<<"$2"; }
ratio() { echo "$1 / $2" | bc -l; }

# One core for the per-kind timing, as the goal is stated.
core="$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')"
kinds="$(taskset -c "$core" "$bench" kinds "$work" 20 "$model")"
heic_kinds="$(taskset -c "$core" "$bench" kinds "$work" "$heic" "$model" .heic)"
decode="$(taskset -c "$core" "$bench" decode "$work" 20)"
heic_decode="$(taskset -c "$core" "$bench" decode "$work" "$heic" .heic)"
heif_reference="$(taskset -c "$core" "$bench" heif-reference "$work" "$heic")"
mapfile -t sample < <(ls "$work"/*.jpg | head -n 20)
# djpeg's CPU time per photo, the whole batch pinned once (as ours): a warm
# round, then the photos and as many start-cost pictures.
djpeg="$(taskset -c "$core" python3 - "$work/start-cost.jpeg" "${sample[@]}" <<'PY'
import resource, subprocess, sys
start_cost, photos = sys.argv[1], sys.argv[2:]
def cpu_per_file(files):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    for f in files:
        subprocess.run(["djpeg", "-scale", "1/2", "-outfile", "/dev/null", f], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / len(files)
cpu_per_file(photos)
per_photo, per_process = cpu_per_file(photos), cpu_per_file([start_cost] * len(photos))
print(f"djpeg_cpu_s_per_photo {per_photo:.4f}\nprocess_cpu_s {per_process:.4f}\nnet_cpu_s_per_photo {per_photo - per_process:.4f}")
PY
)"
all="$("$bench" all "$work" "$model" 5)"
reference="$("$bench" reference "$work" 5)"
memory="$("$memory_bench" "$work" "$model" 5)"

mib() { echo "scale=1; $1 / 1024" | bc; }
printf 'machine load                %s\n' "$(uptime | sed 's/.*load average: //')"
printf 'photos                      %s JPEG and %s HEIC of 12 MP\n' "$count" "$heic"
for kind in jpeg heic; do
  out="$kinds"; [ "$kind" = heic ] && out="$heic_kinds"
  printf 'one core, per %s (s)      decode %s  labels %s  rectangles %s  text %s  place %s\n' "$kind" \
    "$(value decode_s_per_photo "$out")" "$(value labels_s_per_photo "$out")" \
    "$(value rectangles_s_per_photo "$out")" "$(value text_s_per_photo "$out")" "$(value place_s_per_photo "$out")"
  printf 'one core, all kinds, %s    %s s per photo (goal < 1)\n' "$kind" "$(value all_kinds_s_per_photo "$out")"
done
printf 'decode vs djpeg -scale 1/2  CPU s per photo, start-up excluded: %s vs %s (djpeg %s less %s per process), ratio %.2f (goal <= 1.5)\n' \
  "$(value decode_cpu_s_per_photo "$decode")" "$(value net_cpu_s_per_photo "$djpeg")" \
  "$(value djpeg_cpu_s_per_photo "$djpeg")" "$(value process_cpu_s "$djpeg")" \
  "$(ratio "$(value decode_cpu_s_per_photo "$decode")" "$(value net_cpu_s_per_photo "$djpeg")")"
printf 'HEIC decode vs libheif      CPU s per photo: %s vs %s, ratio %.2f\n' \
  "$(value decode_cpu_s_per_photo "$heic_decode")" "$(value heif_reference_cpu_s_per_photo "$heif_reference")" \
  "$(ratio "$(value decode_cpu_s_per_photo "$heic_decode")" "$(value heif_reference_cpu_s_per_photo "$heif_reference")")"
# This analyzer decodes in this bench's own process (no picture workers),
# so its peak holds what the application leaves to its workers: the memory
# goal is the application's line below.
printf 'analysis, five at a time    wall %s s, %s s per photo, peak %s KiB (decoders in process), failures %s\n' \
  "$(value wall_s "$all")" "$(value wall_s_per_photo "$all")" "$(value peak_rss_kib "$all")" "$(value failures "$all")"
printf 'reference full decode       wall %s s, %s s per photo, peak %s KiB\n' \
  "$(value wall_s "$reference")" "$(value wall_s_per_photo "$reference")" "$(value peak_rss_kib "$reference")"
printf 'ratio analysis/decode       time %.2f  memory %.2f\n' \
  "$(ratio "$(value wall_s "$all")" "$(value wall_s "$reference")")" \
  "$(ratio "$(value peak_rss_kib "$all")" "$(value peak_rss_kib "$reference")")"
rest="$(value rest_before_kib "$memory")"
idle="$(value idle_kib "$memory")"
workers_idle="$(value workers_idle_kib "$memory")"
printf 'resident, as the app (MiB)  before %s  right after %s  5 s after %s  engines idle %s  peak %s (goal < 400)\n' \
  "$(mib "$rest")" "$(mib "$(value after_kib "$memory")")" "$(mib "$(value after_5s_kib "$memory")")" \
  "$(mib "$idle")" "$(mib "$(value peak_kib "$memory")")"
printf 'picture workers (MiB)       right after %s  5 s after %s  idle %s  peaks summed %s (not in the line above)\n' \
  "$(mib "$(value workers_after_kib "$memory")")" "$(mib "$(value workers_after_5s_kib "$memory")")" \
  "$(mib "$workers_idle")" "$(mib "$(value workers_peak_kib "$memory")")"
printf 'idle, with the workers      %s MiB (this process %s, the workers %s)\n' \
  "$(mib $((idle + workers_idle)))" "$(mib "$idle")" "$(mib "$workers_idle")"
printf 'at rest after analysis      %s MiB above the rest before, the workers counted (goal <= 40), module still mapped: %s, failures %s\n' \
  "$(mib $((idle + workers_idle - rest)))" "$(value module_mapped_after_idle "$memory")" "$(value failures "$memory")"
