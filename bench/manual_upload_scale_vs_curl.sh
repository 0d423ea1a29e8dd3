#!/usr/bin/env bash
# Whether the manual queue costs the same per file at any length: 1,000 and
# 10,000 photos of 200 KB through the upload command, each length against one
# `curl --parallel --parallel-max 4` process sending the same bytes to the
# same stand-in in the same run. Prints each run, the CPU per file at the
# long queue over the short one (goal: 1.30 or less) and the wall time
# against curl's at the long queue (goal: 1.50 or less), with the load.
#
# Usage: bench/manual_upload_scale_vs_curl.sh [build-dir] [small] [large] [KiB] [rounds]
#        (default: build/bench, 1000, 10000, 200 KiB, 1 round)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
small="${2:-1000}"
large="${3:-10000}"
kib="${4:-200}"
rounds="${5:-1}"

source "$root/bench/manual_upload_bench_lib.sh"
run_manual_upload_bench tolvane_manual_upload_scale_bench "$small" "$large" "$kib" "$rounds"
