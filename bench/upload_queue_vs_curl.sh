#!/usr/bin/env bash
# COUNT files of SIZE MiB to the stand-in's upload host: through the upload
# queue (three at a time over its in-process session) and by three parallel
# `curl -T` with the same signed headers, the same server and authority,
# best of 3 each; prints the throughput ratio (goal: ours at least 0.9 of curl).
#
# Usage: bench/upload_queue_vs_curl.sh [build-dir] [count] [MiB]
#        (default: build/bench, 24 files of 8 MiB)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
count="${2:-24}"
size="${3:-8}"
source "$root/bench/standin_bench_lib.sh"
cmake --build "$build" --target tolvane_upload_queue_bench >/dev/null
queue_bench="$build/bench/transport/tolvane_upload_queue_bench"

mkdir -p "$work/files" "$work/curl"
for i in $(seq 0 $((count - 1))); do
  head -c $((size * 1024 * 1024)) /dev/urandom >"$work/files/f$i.bin"
done
cat "$work/files"/*.bin >/dev/null  # page cache warm for both contenders

ours=()
theirs=()
for _ in 1 2 3; do
  ours+=("$("$queue_bench" "$port" "$ca" "$work/files" "$count" | awk '$1 == "seconds" {print $2}')")
  # Signed anew per round, as a client signs each upload.
  for i in $(seq 0 $((count - 1))); do
    mapfile -t signed < <("$bench" put-headers "$port" "f$i.bin")
    {
      printf 'url = "%s"\nupload-file = "%s"\ncacert = "%s"\noutput = "/dev/null"\nsilent\nshow-error\nfail\n' \
        "${signed[0]}" "$work/files/f$i.bin" "$ca"
      printf 'header = "Expect:"\nheader = "Content-Type:"\n'
      for line in "${signed[@]:1}"; do printf 'header = "%s"\n' "${line//\"/\\\"}"; done
    } >"$work/curl/f$i.conf"
  done
  start="$(now)"
  ls "$work/curl"/*.conf | xargs -P 3 -n 1 curl -K
  theirs+=("$(echo "$(now) - $start" | bc -l)")
done
best_ours="$(best "${ours[@]}")"
best_theirs="$(best "${theirs[@]}")"
printf '%d x %d MiB      queue best of 3: %.3f s   3 x curl -T best of 3: %.3f s\n' \
  "$count" "$size" "$best_ours" "$best_theirs"
printf 'throughput ratio    ours/curl %.2f (goal >= 0.90)\n' "$(echo "$best_theirs / $best_ours" | bc -l)"
