#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while under
# AddressSanitizer. A slow input (a loop) or one that takes more than 2 GiB
# counts as a finding, as a crash does. Findings land in the output folder;
# keep the ones that show a fault in tests/vision/fixtures/hostile/.
#
# Usage: tests/fuzz/run-fuzzers.sh [seconds per target] [output folder]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-600}"
out="${2:-$root/build/fuzz-findings}"
build="$root/build/fuzz"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$out"
for target in preview_fuzzer exif_fuzzer content_check_fuzzer; do
  corpus="$out/corpus-$target"
  mkdir -p "$corpus"
  # The fixtures seed the corpus: known shapes of hostile files.
  cp "$root"/tests/vision/fixtures/hostile/* "$corpus"/ 2>/dev/null || true
  "$build/$target" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -max_total_time="$seconds" \
    -artifact_prefix="$out/$target-" "$corpus" || echo "$target: a finding, see $out"
done
