#!/usr/bin/env bash
# Peak memory of the largest JSON reply the request queue accepts, each
# shape in a process of its own: one string filling the reply cap, and as
# many numbers or empty objects as a document may hold (the costliest
# values per byte), against a 1 KiB reply. Goal: every peak under 256 MiB.
#
# Usage: bench/json_reply_memory.sh [build-dir]   (default: build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_json_reply_memory_bench >/dev/null
bench="$build/bench/transport/tolvane_json_reply_memory_bench"

small="$("$bench" small | awk '$1 == "peak_rss_kib" {print $2}')"
printf '%-8s %10s %8s %12s %14s\n' shape bytes seconds "peak KiB" "minus small"
for shape in small text numbers objects; do
  out="$("$bench" "$shape")"
  field() { awk -v k="$1" '$1 == k {print $2}' <<<"$out"; }
  printf '%-8s %10s %8s %12s %14s\n' "$shape" "$(field bytes)" "$(field seconds)" "$(field peak_rss_kib)" \
    "$(($(field peak_rss_kib) - small))"
  [ "$(field peak_rss_kib)" -lt $((256 * 1024)) ] || echo "  over the goal (256 MiB)"
done
