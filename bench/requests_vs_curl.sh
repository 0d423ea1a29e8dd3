#!/usr/bin/env bash
# 2,000 small signed GETs to the stand-in through the shared request queue
# (10 at a time), and the same signed requests replayed by
# `curl --parallel --parallel-max 10` against the same stand-in, best of 3
# each; prints the wall-time (throughput) and CPU ratios (goals: at least
# 0.9 of curl's throughput, at most 1.2x its CPU). CPU is the client's own
# (user + system), measured by getrusage for ours and /usr/bin/time for curl.
#
# Usage: bench/requests_vs_curl.sh [build-dir]   (default: build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/standin_bench_lib.sh"
count=2000

"$bench" curl-config "$port" "$count" "$ca" >"$work/requests.curl"
ours_wall=()
ours_cpu=()
theirs_wall=()
theirs_cpu=()
for _ in 1 2 3; do
  out="$("$bench" requests "$port" "$ca" "$count")"
  ours_wall+=("$(awk '$1 == "seconds" {print $2}' <<<"$out")")
  ours_cpu+=("$(awk '$1 == "cpu_seconds" {print $2}' <<<"$out")")
  start="$(now)"
  cpu="$(/usr/bin/time -f '%U %S' curl --parallel --parallel-max 10 -K "$work/requests.curl" 2>&1 >/dev/null | tail -n1 | awk '{print $1 + $2}')"
  theirs_wall+=("$(echo "$(now) - $start" | bc -l)")
  theirs_cpu+=("$cpu")
done
bw="$(best "${ours_wall[@]}")"; bc_="$(best "${ours_cpu[@]}")"
tw="$(best "${theirs_wall[@]}")"; tc="$(best "${theirs_cpu[@]}")"
printf '%d GETs             ours %.3f s wall, %.3f s CPU   curl %.3f s wall, %.3f s CPU\n' "$count" "$bw" "$bc_" "$tw" "$tc"
printf 'throughput ratio    ours/curl %.2f (goal >= 0.90)\n' "$(echo "$tw / $bw" | bc -l)"
printf 'CPU ratio           ours/curl %.2f (goal <= 1.20)\n' "$(echo "$bc_ / $tc" | bc -l)"
