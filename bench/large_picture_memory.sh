#!/usr/bin/env bash
# Peak memory of decoding large PNG and TIFF pictures (a 5120x2880
# screenshot, an 8000x2000 panorama, 100-megapixel scans in strips and in
# tiles) to a thumbnail (shorter side 256) and to the analysis's working
# size (longer side 1600), each in a process of its own, beside the same
# decode of a 12-megapixel JPEG in the same run: the ratio is the figure.
# Goal: every ratio at most 1 (a 100 MP scan costs no more than a photo).
#
# Usage: bench/large_picture_memory.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_large_picture_memory_bench >/dev/null
bench="$build/bench/vision/tolvane_large_picture_memory_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" write "$work"

echo "load: $(uptime)"
for request in "shorter 256" "longer 1600"; do
  set -- $request
  read -r reference size < <("$bench" decode "$work/photo-12mp.jpg" "$1" "$2")
  printf '%-28s %-12s %8s KiB  %-11s  ratio\n' "picture" "request" "peak+" "result"
  printf '%-28s %-12s %8d KiB  %-11s  1.00 (reference)\n' "photo-12mp.jpg" "$1 $2" "$reference" "$size"
  for file in screenshot-5120x2880.png panorama-8000x2000.png scan-100mp.png scan-100mp-strips.tif scan-100mp-tiles.tif; do
    read -r peak size < <("$bench" decode "$work/$file" "$1" "$2")
    ratio=$(awk -v a="$peak" -v b="$reference" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-28s %-12s %8d KiB  %-11s  %s\n' "$file" "$1 $2" "$peak" "$size" "$ratio"
  done
  echo
done
