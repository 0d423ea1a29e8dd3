#!/usr/bin/env bash
# One 1 GiB file to a fast upload sink over HTTPS (nginx, see
# fast_sink_lib.sh: the stand-in itself hashes what it receives and would
# cap both sides), by our FileUploadOperation and by `curl -T` with the same
# signed headers, the same server and the same certificate authority, best
# of 3 each; prints the throughput ratio (goal: ours at least curl's). Then
# the peak memory of our upload of a 4 GiB sparse file against a 64 MiB one
# (goal: no more than 64 MiB apart): the file streams, it is never read
# whole.
#
# Usage: bench/upload_vs_curl.sh [build-dir]   (default: build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/standin_bench_lib.sh"
source "$root/bench/fast_sink_lib.sh"

big="$work/big.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"
cat "$big" >/dev/null  # page cache warm for both contenders

mapfile -t signed < <("$bench" put-headers "$sink_port" big.bin)
url="${signed[0]}"
headers=(-H "Expect:" -H "Content-Type:")
for line in "${signed[@]:1}"; do headers+=(-H "$line"); done

# Both timed as whole processes from outside: wall time, and CPU (user +
# system) by /usr/bin/time; "wall cpu" (seconds) goes to $work/timing, and a
# failed run stops the script.
timed_process() {
  local start
  start="$EPOCHREALTIME"  # no process of its own, unlike date
  /usr/bin/time -o "$work/process.time" -f '%U %S' "$@" >/dev/null
  echo "$(echo "$EPOCHREALTIME - $start" | bc -l) $(awk 'END {print $1 + $2}' "$work/process.time")" >"$work/timing"
}

ours=(); ours_cpu=(); theirs=(); theirs_cpu=()
for _ in 1 2 3; do
  timed_process "$bench" upload "$sink_port" "$ca" "$big" big.bin
  read -r wall cpu <"$work/timing"
  ours+=("$wall"); ours_cpu+=("$cpu")
  timed_process curl -sS --fail --cacert "$ca" -T "$big" "${headers[@]}" -o /dev/null "$url"
  read -r wall cpu <"$work/timing"
  theirs+=("$wall"); theirs_cpu+=("$cpu")
done
best_ours="$(best "${ours[@]}")"
best_theirs="$(best "${theirs[@]}")"
printf 'upload of 1 GiB     ours best of 3: %.3f s (%.3f s CPU)   curl -T best of 3: %.3f s (%.3f s CPU)\n' \
  "$best_ours" "$(best "${ours_cpu[@]}")" "$best_theirs" "$(best "${theirs_cpu[@]}")"
printf 'throughput ratio    ours/curl %.2f (goal >= 1.00)\n' "$(echo "$best_theirs / $best_ours" | bc -l)"

sparse_big="$work/sparse-4g.bin"
sparse_small="$work/sparse-64m.bin"
truncate -s 4G "$sparse_big"
truncate -s 64M "$sparse_small"
rss_big="$("$bench" upload "$sink_port" "$ca" "$sparse_big" sparse-4g.bin | awk '$1 == "peak_rss_kib" {print $2}')"
rss_small="$("$bench" upload "$sink_port" "$ca" "$sparse_small" sparse-64m.bin | awk '$1 == "peak_rss_kib" {print $2}')"
printf 'peak RSS            %s KiB for 64 MiB, %s KiB for 4 GiB: %d KiB apart (goal <= 65536)\n' \
  "$rss_small" "$rss_big" $((rss_big - rss_small))
