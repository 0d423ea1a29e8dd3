#!/usr/bin/env bash
# Drains a watched folder of 1,000 and then of 20,000 new files through the
# automatic-upload engine to the stand-in (bodies discarded; the stand-in
# runs in a process of its own) and prints the engine's CPU time per file
# for both, best of 3 each, and their ratio (goal: 1.5 or less, the cost of
# a file not growing with the folder).
#
# Usage: bench/autoupload_drain_by_size.sh [build-dir] [small] [large]
#        (default: build/bench, 1000 and 20000 files)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
small="${2:-1000}"
large="${3:-20000}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j 4 --target tolvane_autoupload_drain_bench >/dev/null
bench="$build/bench/autoupload/tolvane_autoupload_drain_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
export TOLVANE_LOG_SINK=file

best() { printf '%s\n' "$@" | sort -g | head -n1; }
# Best CPU per file of three runs, and the requests per file of the last.
per_file() {
  local count="$1" runs=() out
  for _ in 1 2 3; do
    out="$("$bench" "$count")"
    runs+=("$(awk '$1 == "cpu_ms_per_file" {print $2}' <<<"$out")")
    requests="$(awk '$1 == "requests_per_file" {print $2}' <<<"$out")"
  done
  cpu="$(best "${runs[@]}")"
}

per_file "$small"; small_ms="$cpu"; small_requests="$requests"
per_file "$large"; large_ms="$cpu"; large_requests="$requests"
# Each file needs its duplicate check and its upload; the gallery of each
# sub-folder of 1,000 is resolved once on top.
printf 'draining %6d new files   engine CPU %.3f ms per file (best of 3)   %.3f requests per file (reference: 2, check + upload)\n' \
  "$small" "$small_ms" "$small_requests"
printf 'draining %6d new files   engine CPU %.3f ms per file (best of 3)   %.3f requests per file (reference: 2, check + upload)\n' \
  "$large" "$large_ms" "$large_requests"
printf 'ratio large/small         %.2f (goal: 1.5 or less)\n' "$(echo "$large_ms / $small_ms" | bc -l)"
