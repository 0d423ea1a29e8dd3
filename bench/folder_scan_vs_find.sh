#!/usr/bin/env bash
# Scans a tree of 100,000 media files (1,000 folders, 3 levels) the way a
# watched folder does, and times `find` over the same tree in the same run
# (best of 3 each, page cache warm for both). Also reports the time to put
# an inotify watch on every folder and that every watch is released after.
#
# Usage: bench/folder_scan_vs_find.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_folder_scan_bench >/dev/null
bench="$build/bench/autoupload/tolvane_folder_scan_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/Photos"
for a in $(seq 0 9); do
  for b in $(seq 0 9); do
    for c in $(seq 0 9); do
      dir="$tree/$a/$b/$c"
      mkdir -p "$dir"
      (cd "$dir" && touch $(seq -f 'IMG_%04g.jpg' 0 99))
    done
  done
done
find "$tree" >/dev/null  # warm the caches for both contenders

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

ours=()
theirs=()
theirs_stat=()
for _ in 1 2 3; do
  out="$("$bench" "$tree")"
  ours+=("$(awk '$1 == "seconds" {print $2}' <<<"$out")")
  files="$(awk '$1 == "files" {print $2}' <<<"$out")"
  watch_seconds="$(awk '$1 == "watch_seconds" {print $2}' <<<"$out")"
  watches="$(awk '$1 == "watches" {print $2}' <<<"$out")"
  watches_after="$(awk '$1 == "watches_after" {print $2}' <<<"$out")"

  start="$(now)"
  found="$(find "$tree" -type f | wc -l)"
  theirs+=("$(echo "$(now) - $start" | bc -l)")

  start="$(now)"
  find "$tree" -type f -printf '%T@ %p\n' >/dev/null
  theirs_stat+=("$(echo "$(now) - $start" | bc -l)")
done

best_ours="$(best "${ours[@]}")"
best_theirs="$(best "${theirs[@]}")"
best_theirs_stat="$(best "${theirs_stat[@]}")"
printf 'tree                      %s files in 1,111 folders\n' "$found"
printf 'ours  scan                %s files   best of 3: %.3f s\n' "$files" "$best_ours"
printf 'find -type f              best of 3: %.3f s\n' "$best_theirs"
printf 'find -printf %%T@ (stats)  best of 3: %.3f s\n' "$best_theirs_stat"
printf 'ratio ours/find           %.2f   (goal: 3 or less)\n' "$(echo "$best_ours / $best_theirs" | bc -l)"
printf 'ratio ours/find -printf   %.2f\n' "$(echo "$best_ours / $best_theirs_stat" | bc -l)"
printf 'watching the tree         %s watches in %.3f s; %s left after\n' "$watches" "$watch_seconds" "$watches_after"

if [ "$files" != "$found" ]; then
  echo "MISMATCH: the scan listed $files files, find $found" >&2
  exit 1
fi
if [ "$watches_after" != "0" ]; then
  echo "LEAK: $watches_after watches left after the folder went" >&2
  exit 1
fi
