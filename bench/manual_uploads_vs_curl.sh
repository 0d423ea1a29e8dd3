#!/usr/bin/env bash
# Times manual uploads through the upload command (duplicate check and
# upload per file, four transfers at a time) against four parallel
# `curl -T` of the same files, in one run against one stand-in, and prints
# the throughput ratio (goal: at least 0.9 of curl).
#
# Usage: bench/manual_uploads_vs_curl.sh [build-dir] [count] [MiB]
#        (default: build/bench, 200 files of 5 MiB)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
count="${2:-200}"
size="${3:-5}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_manual_upload_bench tolvane-upload >/dev/null

# The command keeps its sign-in in a secret store: give it a throw-away one.
exec dbus-run-session -- "$root/scripts/with-test-keyring.sh" \
  "$build/bench/uploads/tolvane_manual_upload_bench" "$build/src/programs/upload_command/tolvane-upload" "$count" "$size"
