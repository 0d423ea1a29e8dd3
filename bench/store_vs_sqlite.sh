#!/usr/bin/env bash
# Queues 10,000 upload rows through a private context of the object store and
# compares, in the same run, with plain prepared SQLite inserts of the same
# rows in one transaction (same schema, WAL, full sync). Goal: within 2x.
#
# Usage: bench/store_vs_sqlite.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_store_bench >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" TOLVANE_LOG_SINK=file
"$build/bench/store/tolvane_store_bench" "$work"
