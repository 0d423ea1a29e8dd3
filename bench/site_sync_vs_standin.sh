#!/usr/bin/env bash
# Syncs a tree of 5,000 galleries (ten folders of 500) from the in-process
# stand-in into a fresh store, first inserting and then updating, against a
# reference run in the same process: the same requests through the same
# queue with nothing stored, best of three rounds each. Prints wall times,
# each sync's ratio to the reference (goal: below 2, the sync bound by its
# requests rather than the store) and the share of each run the stand-in
# spent in its handlers.
#
# Usage: bench/site_sync_vs_standin.sh [build-dir] [folders] [galleries-per-folder]
#        (default: build/bench, 10 folders of 500)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_site_sync_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" TOLVANE_LOG_SINK=file \
  "$build/bench/store/tolvane_site_sync_bench" "${2:-10}" "${3:-500}"
