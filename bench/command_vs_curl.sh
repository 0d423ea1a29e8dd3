#!/usr/bin/env bash
# The upload command against one `curl --parallel --parallel-max 4` process
# at two loads in one run: 10,000 small files (200 KiB) and 200 photos of 3
# to 8 MiB, the same bytes to the same stand-in. Two curl references: "curl"
# only uploads each file (one request per file); "curl+check" makes per file
# the command's two requests, the same signed duplicate check to the service
# and then the upload, at most four transfers at a time. Where curl+check
# differs from the command: curl cannot sign OAuth 1.0a, so the bench signs
# every check ahead (each with its own nonce and time; the stand-in checks
# its signatures as it checks the command's) and takes the MD5s the checks
# name, so curl never reads a file for its digest; and curl runs its list
# four at a time in order without holding an upload until its check has
# answered. All sides are pinned to the same processors, the stand-in (this
# bench's process) to others. Prints per side the wall time, CPU per file
# and, from a separate pass under `strace -c -f`, the sched_yield, futex,
# fsync and fdatasync, and all system calls per file; then the ratios
# ours/curl (goals: small files within 1.30 of curl's wall and 1.50 of its
# CPU per file, photos within 1.20 of its wall) and ours/curl+check, its
# CPU per file also with the MD5s the bench took for its checks added (timed
# in the bench's process, on the stand-in's processors), with the load.
#
# Usage: bench/command_vs_curl.sh [build-dir] [side processors] [stand-in processors]
#                                 [small] [KiB] [photos] [rounds]
#        (default: build/bench, 0,1, 2,3, 10000, 200, 200, 1)
# e.g. two cores:  bench/command_vs_curl.sh build/bench 4,5 6,7
#      four cores: bench/command_vs_curl.sh build/bench 4-7 2,3
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
sides="${2:-0,1}"
standin="${3:-2,3}"
small="${4:-10000}"
kib="${5:-200}"
photos="${6:-200}"
rounds="${7:-1}"

command -v strace >/dev/null || { echo "strace is needed for the system calls per file" >&2; exit 2; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j 4 --target tolvane_command_vs_curl_bench tolvane-upload >/dev/null

echo "load before: $(uptime)"
status=0
taskset -c "$standin" dbus-run-session -- "$root/scripts/with-test-keyring.sh" \
  "$build/bench/uploads/tolvane_command_vs_curl_bench" "$build/src/programs/upload_command/tolvane-upload" \
  "$sides" "$small" "$kib" "$photos" "$rounds" || status=$?
echo "load after: $(uptime)"
exit "$status"
