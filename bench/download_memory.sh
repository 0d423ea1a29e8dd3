#!/usr/bin/env bash
# Peak memory of a file download: one of 1 GiB (or SIZE MiB) against one of
# 1 MiB, each in a process of its own, from the stand-in's streamed
# download route. The body streams to its file, so the large download's
# peak should stay near the small one's (goal: at most 16 MiB more).
#
# Usage: bench/download_memory.sh [build-dir] [MiB]   (default: build/bench, 1024)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
size="${2:-1024}"
source "$root/bench/standin_bench_lib.sh"
cmake --build "$build" --target tolvane_download_memory_bench >/dev/null
memory_bench="$build/bench/transport/tolvane_download_memory_bench"

peak() {
  "$memory_bench" "$port" "$ca" "$1" "$work/download.bin" | awk '$1 == "peak_rss_kib" {print $2}'
}
small="$(peak $((1024 * 1024)))"
large="$(peak $((size * 1024 * 1024)))"
[ "$(stat -c %s "$work/download.bin")" -eq $((size * 1024 * 1024)) ] || { echo "the download is incomplete" >&2; exit 1; }
printf 'file download peak RSS   1 MiB: %d KiB   %d MiB: %d KiB\n' "$small" "$size" "$large"
printf 'large/small %.2f   difference %d KiB (goal <= 16384)\n' \
  "$(echo "$large / $small" | bc -l)" "$((large - small))"
