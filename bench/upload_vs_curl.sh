#!/usr/bin/env bash
# One 1 GiB file to the stand-in's upload host over HTTPS, by our
# FileUploadOperation and by `curl -T` with the same signed headers, the
# same server and the same certificate authority, best of 3 each; prints the
# throughput ratio (goal: ours at least 0.9 of curl). Then the peak memory
# of our upload of a 4 GiB sparse file against a 64 MiB one (goal: no more
# than 64 MiB apart): the file streams, it is never read whole.
#
# Usage: bench/upload_vs_curl.sh [build-dir]   (default: build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/standin_bench_lib.sh"

big="$work/big.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"
cat "$big" >/dev/null  # page cache warm for both contenders

mapfile -t signed < <("$bench" put-headers "$port" big.bin)
url="${signed[0]}"
headers=(-H "Expect:" -H "Content-Type:")
for line in "${signed[@]:1}"; do headers+=(-H "$line"); done

ours=()
theirs=()
for _ in 1 2 3; do
  ours+=("$("$bench" upload "$port" "$ca" "$big" big.bin | awk '$1 == "seconds" {print $2}')")
  start="$(now)"
  curl -sS --fail --cacert "$ca" -T "$big" "${headers[@]}" -o /dev/null "$url"
  theirs+=("$(echo "$(now) - $start" | bc -l)")
done
best_ours="$(best "${ours[@]}")"
best_theirs="$(best "${theirs[@]}")"
printf 'upload of 1 GiB     ours best of 3: %.3f s   curl -T best of 3: %.3f s\n' "$best_ours" "$best_theirs"
printf 'throughput ratio    ours/curl %.2f (goal >= 0.90)\n' "$(echo "$best_theirs / $best_ours" | bc -l)"

sparse_big="$work/sparse-4g.bin"
sparse_small="$work/sparse-64m.bin"
truncate -s 4G "$sparse_big"
truncate -s 64M "$sparse_small"
rss_big="$("$bench" upload "$port" "$ca" "$sparse_big" sparse-4g.bin | awk '$1 == "peak_rss_kib" {print $2}')"
rss_small="$("$bench" upload "$port" "$ca" "$sparse_small" sparse-64m.bin | awk '$1 == "peak_rss_kib" {print $2}')"
printf 'peak RSS            %s KiB for 64 MiB, %s KiB for 4 GiB: %d KiB apart (goal <= 65536)\n' \
  "$rss_small" "$rss_big" $((rss_big - rss_small))
