#!/usr/bin/env bash
# Peak memory of decoding large pictures (a phone's 200-megapixel JPEG, a
# 48-megapixel HEIC, which libheif decodes whole, a 5120x2880 screenshot,
# an 8000x2000 panorama, 100-megapixel scans in strips, in tiles and in one
# Deflate strip), as the picture workers decode
# them, to a thumbnail (shorter side 256) and to the analysis's working
# size (longer side 1600), each in a process of its own, beside the same
# decode of a 12-megapixel JPEG in the same run: the ratio is the figure.
# Two figures each: how far the decoding process's peak resident memory
# rose, and the peak of a picture worker (tolvane-decoder) that decoded
# only that picture, as the application's workers do.
# Goal: every ratio at most 1 (a 100 MP scan or a 200 MP photo costs no
# more than a 12 MP photo), but the HEIC's, which shows what a HEIF costs a
# pixel (its bound in image_preview.h follows from it).
#
# Usage: bench/large_picture_memory.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_large_picture_memory_bench tolvane-decoder >/dev/null
bench="$build/bench/vision/tolvane_large_picture_memory_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" write "$work"

echo "load: $(uptime)"
for request in "shorter 256" "longer 1600"; do
  set -- $request
  read -r reference size < <("$bench" decode "$work/photo-12mp.jpg" "$1" "$2")
  read -r workerReference _ < <("$bench" worker "$work/photo-12mp.jpg" "$1" "$2")
  printf '%-28s %-12s %8s KiB  %-11s  %-5s  %9s KiB  ratio\n' "picture" "request" "peak+" "result" "ratio" "worker"
  printf '%-28s %-12s %8d KiB  %-11s  %-5s  %9d KiB  1.00 (reference)\n' "photo-12mp.jpg" "$1 $2" "$reference" "$size" \
    "1.00" "$workerReference"
  for file in phone-200mp.jpg phone-48mp.heic screenshot-5120x2880.png panorama-8000x2000.png scan-100mp.png scan-100mp-strips.tif \
    scan-100mp-tiles.tif scan-100mp-one-strip.tif; do
    [ -e "$work/$file" ] || continue  # no HEVC encoder here
    read -r peak size < <("$bench" decode "$work/$file" "$1" "$2")
    read -r workerPeak _ < <("$bench" worker "$work/$file" "$1" "$2")
    ratio=$(awk -v a="$peak" -v b="$reference" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    workerRatio=$(awk -v a="$workerPeak" -v b="$workerReference" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-28s %-12s %8d KiB  %-11s  %-5s  %9d KiB  %s\n' "$file" "$1 $2" "$peak" "$size" "$ratio" "$workerPeak" \
      "$workerRatio"
  done
  echo
done
