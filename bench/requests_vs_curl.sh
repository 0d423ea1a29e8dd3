#!/usr/bin/env bash
# 2,000 small signed GETs to the stand-in through the shared request queue
# (10 at a time), and the same signed requests replayed by
# `curl --parallel --parallel-max 10` against the same stand-in, best of 3
# each. Both are timed as whole processes (start, set-up, the requests,
# teardown): wall time from outside and CPU (user + system) by
# /usr/bin/time, so what a run costs around its requests counts as it does
# for curl. Prints the throughput and CPU ratios (goals: at least curl's
# throughput, at most curl's CPU), and our in-process figures for the
# requests alone beside them.
#
# Usage: bench/requests_vs_curl.sh [build-dir]   (default: build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
source "$root/bench/standin_bench_lib.sh"
count=2000

"$bench" curl-config "$port" "$count" "$ca" >"$work/requests.curl"

# Runs a command as a whole process; writes "wall cpu" (seconds) to
# $work/timing and leaves the command's own output in $work/process.out. A
# failed run stops the script.
timed_process() {
  local start
  start="$EPOCHREALTIME"  # no process of its own, unlike date
  /usr/bin/time -o "$work/process.time" -f '%U %S' "$@" >"$work/process.out"
  echo "$(echo "$EPOCHREALTIME - $start" | bc -l) $(awk 'END {print $1 + $2}' "$work/process.time")" >"$work/timing"
}

ours_wall=(); ours_cpu=(); inside_wall=(); inside_cpu=()
theirs_wall=(); theirs_cpu=()
for _ in 1 2 3; do
  timed_process "$bench" requests "$port" "$ca" "$count"
  read -r wall cpu <"$work/timing"
  ours_wall+=("$wall"); ours_cpu+=("$cpu")
  inside_wall+=("$(awk '$1 == "seconds" {print $2}' "$work/process.out")")
  inside_cpu+=("$(awk '$1 == "cpu_seconds" {print $2}' "$work/process.out")")
  timed_process curl --no-progress-meter --parallel --parallel-max 10 -K "$work/requests.curl"
  read -r wall cpu <"$work/timing"
  theirs_wall+=("$wall"); theirs_cpu+=("$cpu")
done
bw="$(best "${ours_wall[@]}")"; bc_="$(best "${ours_cpu[@]}")"
tw="$(best "${theirs_wall[@]}")"; tc="$(best "${theirs_cpu[@]}")"
iw="$(best "${inside_wall[@]}")"; ic="$(best "${inside_cpu[@]}")"
printf '%d GETs, whole processes   ours %.3f s wall, %.3f s CPU   curl %.3f s wall, %.3f s CPU\n' \
  "$count" "$bw" "$bc_" "$tw" "$tc"
printf 'ours, the requests alone   %.3f s wall, %.3f s CPU (the rest is start, set-up and teardown)\n' "$iw" "$ic"
printf 'throughput ratio           ours/curl %.2f (goal >= 1.00)\n' "$(echo "$tw / $bw" | bc -l)"
printf 'CPU ratio                  ours/curl %.2f (goal <= 1.00)\n' "$(echo "$bc_ / $tc" | bc -l)"
