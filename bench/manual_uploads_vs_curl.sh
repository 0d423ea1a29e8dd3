#!/usr/bin/env bash
# Times manual uploads through the upload command (duplicate check and
# upload per file, four transfers at a time) against one
# `curl --parallel --parallel-max 4` process sending the same files, taking
# turns for several rounds against one stand-in, and prints each round's
# wall and CPU times and the median of the rounds' ratios (goal: wall within
# 1.3 times curl's), with the load.
#
# Usage: bench/manual_uploads_vs_curl.sh [build-dir] [count] [min MiB] [max MiB] [rounds]
#        (default: build/bench, 200 photos of 3 to 8 MiB, 5 rounds)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
count="${2:-200}"
min="${3:-3}"
max="${4:-8}"
rounds="${5:-5}"

source "$root/bench/manual_upload_bench_lib.sh"
run_manual_upload_bench tolvane_manual_upload_bench "$count" "$min" "$max" "$rounds"
