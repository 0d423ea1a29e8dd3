#!/usr/bin/env bash
# Times our file digest against `openssl md5` on the same 1 GiB file in the
# same run (best of 3 each, page cache warm for both), checks that the two
# digests agree, and shows that peak memory does not grow with the file by
# digesting a 64 MiB file as well.
#
# Usage: bench/md5_vs_openssl.sh [build-dir]   (default: build/bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane_md5_bench >/dev/null
bench="$build/bench/core/tolvane_md5_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
big="$work/big.bin"
small="$work/small.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$small"
cat "$big" >/dev/null  # warm the page cache for both contenders

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

ours=()
theirs=()
for _ in 1 2 3; do
  out="$("$bench" "$big")"
  ours+=("$(awk '$1 == "seconds" {print $2}' <<<"$out")")
  ours_md5="$(awk '$1 == "md5" {print $2}' <<<"$out")"
  ours_rss_big="$(awk '$1 == "peak_rss_kib" {print $2}' <<<"$out")"

  start="$(now)"
  openssl_md5="$(openssl md5 -r "$big" | cut -d' ' -f1)"
  theirs+=("$(echo "$(now) - $start" | bc -l)")
done

ours_rss_small="$("$bench" "$small" | awk '$1 == "peak_rss_kib" {print $2}')"

best_ours="$(best "${ours[@]}")"
best_theirs="$(best "${theirs[@]}")"
printf 'file                1 GiB\n'
printf 'ours  md5           %s   best of 3: %.3f s\n' "$ours_md5" "$best_ours"
printf 'openssl md5         %s   best of 3: %.3f s\n' "$openssl_md5" "$best_theirs"
printf 'ratio ours/openssl  %.2f\n' "$(echo "$best_ours / $best_theirs" | bc -l)"
printf 'peak RSS ours       %s KiB on 64 MiB, %s KiB on 1 GiB\n' "$ours_rss_small" "$ours_rss_big"
if [ -x /usr/bin/time ]; then
  rss_openssl="$(/usr/bin/time -v openssl md5 "$big" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')"
  printf 'peak RSS openssl    %s KiB on 1 GiB\n' "$rss_openssl"
fi

if [ "$ours_md5" != "$openssl_md5" ]; then
  echo "MISMATCH: the digests differ" >&2
  exit 1
fi
echo "digests agree"
