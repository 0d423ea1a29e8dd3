#!/usr/bin/env bash
# A Release start of the application to its first painted main window, and
# its memory at rest, with 5,000 galleries stored (signed in, the galleries
# in the source list), against two references run in the same script: the
# same start over the same account with no galleries, and a bare Qt window
# with a tree, a list, a menu bar and a status bar and nothing of ours
# (bench/shell/bare_window_bench.cpp), which is what Qt and the machine cost. Each start is a process of
# its own on the offscreen platform under a throw-away keyring; the store is
# filled by the application's own sync (bench/shell/start_bench_seed.cpp).
# The service is aimed at a closed port, so the refresh after the paint fails
# at once and nothing waits on a network. A fourth case, "answering", starts
# over the same 5,000 galleries with the stand-in that filled its store still
# serving them (in the seed's process, not ours): the refresh after the paint
# reads the whole account again, and the memory at rest is read once it has
# (ANSWERING_REST seconds after the paint, default 8).
#
# Time: from just before exec to the paint, as the application reports it
# (TOLVANE_REPORT_FIRST_PAINT), with the CPU of the main thread and of the
# whole process by then (less stretched by a loaded machine); each the best
# of RUNS. Memory: VmRSS after REST seconds at rest, and VmHWM, from /proc.
# Threads and shared objects mapped at rest are printed beside them.
# Goals: under 0.4 s and under 80 MiB with 5,000 galleries, and at most 3x
# the bare window's time and 2.5x its memory.
#
# Goal with the service answering: under 80 MiB at rest. The memory at rest
# is also printed as the highest of RUNS.
#
# Usage: bench/start_to_first_paint.sh [build-dir] [galleries] [runs] [rest-seconds]
#        (default: build/bench-gui, 5000, 5, 3; KEEP_WORK=1 keeps the stores and logs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-gui}"
galleries="${2:-5000}"
runs="${3:-5}"
rest="${4:-3}"
answering_rest="${ANSWERING_REST:-8}"

if [ -z "${TOLVANE_TEST_KEYRING:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
    -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=ON >/dev/null
  cmake --build "$build" --target tolvane tolvane_start_bench_seed tolvane_bare_window_bench >/dev/null
  exec dbus-run-session -- "$root/scripts/with-test-keyring.sh" "$0" "$build" "$galleries" "$runs" "$rest"
fi

app="$build/src/programs/tolvane"
seed="$build/bench/shell/tolvane_start_bench_seed"
bare="$build/bench/shell/tolvane_bare_window_bench"
work="$(mktemp -d)"
server_pid=""
stop_server() { if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi; }
if [ -n "${KEEP_WORK:-}" ]; then trap stop_server EXIT; else trap 'stop_server; rm -rf "$work"' EXIT; fi

# The application's information file, aimed at a port nobody listens on.
python3 - "$build/resources/Info.json" "$work/Info.json" <<'PY'
import json, sys
keys = json.load(open(sys.argv[1]))
keys.update({"RUNTIME_ENVIRONMENT": "inside", "TOLVANE_INSIDE_DOMAIN": "tolvane.localhost",
             "TOLVANE_INSIDE_PORT": "1"})
json.dump(keys, open(sys.argv[2], "w"))
PY
export TOLVANE_BUNDLE_INFO="$work/Info.json" TOLVANE_LOG_SINK=file QT_QPA_PLATFORM=offscreen
export TN_API_CONSUMER_KEY_INSIDE=bench-consumer-key TN_API_CONSUMER_SECRET_INSIDE=bench-consumer-secret

# One account per case, each in XDG folders of its own (the keyring item,
# the token, is the same for both).
prepare() {
  local case_dir="$work/$1"
  mkdir -p "$case_dir"
  (export XDG_DATA_HOME="$case_dir/data" XDG_CONFIG_HOME="$case_dir/config" XDG_STATE_HOME="$case_dir/state" \
     XDG_CACHE_HOME="$case_dir/cache"
   "$seed" "$2" >"$case_dir/seed.out") || { echo "seeding $1 failed" >&2; cat "$case_dir/seed.out" >&2; exit 1; }
}

# The answering case: seeded by a seed that keeps serving, the application's
# information file aimed at it.
prepare_answering() {
  local case_dir="$work/answering"
  mkdir -p "$case_dir"
  XDG_DATA_HOME="$case_dir/data" XDG_CONFIG_HOME="$case_dir/config" XDG_STATE_HOME="$case_dir/state" \
    XDG_CACHE_HOME="$case_dir/cache" "$seed" "$1" serve >"$case_dir/seed.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 1200); do
    grep -q '^ca ' "$case_dir/seed.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  local port ca
  port="$(awk '$1 == "port" {print $2}' "$case_dir/seed.out")"
  ca="$(awk '$1 == "ca" {print $2}' "$case_dir/seed.out")"
  [ -n "$port" ] && [ -n "$ca" ] || { echo "seeding answering failed" >&2; cat "$case_dir/seed.out" >&2; exit 1; }
  python3 - "$work/Info.json" "$case_dir/Info.json" "$port" "$ca" <<'PY'
import json, sys
keys = json.load(open(sys.argv[1]))
keys.update({"TOLVANE_INSIDE_PORT": sys.argv[3], "TOLVANE_CA_FILE": sys.argv[4]})
json.dump(keys, open(sys.argv[2], "w"))
PY
}

# Prints "wall main-cpu process-cpu rss_kib peak_rss_kib threads objects" of one start.
start_once() {
  local case_dir="$work/$1" out="$work/$1/run.out" started program="$app" info="$work/Info.json" case_rest="$rest"
  [ "$1" = bare ] && program="$bare"
  [ "$1" = answering ] && info="$work/answering/Info.json" && case_rest="$answering_rest"
  mkdir -p "$case_dir"
  local log="$case_dir/state/tolvane/logs/tolvane.log" walks_before=0
  [ -f "$log" ] && walks_before="$(grep -c 'Node fetching completed' "$log" || true)"
  started="$(date +%s.%N)"
  XDG_DATA_HOME="$case_dir/data" XDG_CONFIG_HOME="$case_dir/config" XDG_STATE_HOME="$case_dir/state" \
    XDG_CACHE_HOME="$case_dir/cache" TOLVANE_REPORT_FIRST_PAINT="$case_rest" TOLVANE_BUNDLE_INFO="$info" \
    timeout 90 "$program" >"$out" 2>"$case_dir/run.err" || { echo "the start of $1 failed" >&2; cat "$case_dir/run.err" >&2; exit 1; }
  awk -v started="$started" '
    $1 == "first_paint_epoch_s" { paint = $2 }
    $1 == "first_paint_main_thread_cpu_s" { main = $2 }
    $1 == "first_paint_process_cpu_s" { cpu = $2 }
    $1 == "rss_kib" { rss = $2 }
    $1 == "peak_rss_kib" { peak = $2 }
    $1 == "threads" { threads = $2 }
    $1 == "shared_objects" { objects = $2 }
    END { if (paint == "" || rss == "") exit 1
          printf "%.4f %.4f %.4f %d %d %d %d\n", paint - started, main, cpu, rss, peak, threads, objects }' "$out" ||
    { echo "no report from the start of $1" >&2; cat "$out" "$case_dir/run.err" >&2; exit 1; }
  # The answering case's memory counts only once its refresh has read the
  # whole account.
  if [ "$1" = answering ] && [ "$(grep -c 'Node fetching completed' "$log" || true)" -le "$walks_before" ]; then
    echo "the refresh of the answering start had not read the account within $case_rest s (ANSWERING_REST)" >&2
    exit 1
  fi
}

# Each figure's lowest of RUNS starts, alternating the cases so both meet
# the same load on a shared machine.
prepare reference 0
prepare galleries "$galleries"
prepare_answering "$galleries"
declare -A best
keep_lowest() {  # name figure value
  local key="$1.$2"
  if [ -z "${best[$key]:-}" ] || awk -v a="$3" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then best[$key]="$3"; fi
}
# The memory at rest varies from start to start with where the allocator
# put what the threads freed: the highest of RUNS is printed too.
declare -A worst
keep_highest() {  # name figure value
  local key="$1.$2"
  if [ -z "${worst[$key]:-}" ] || awk -v a="$3" -v b="${worst[$key]}" 'BEGIN { exit !(a > b) }'; then worst[$key]="$3"; fi
}
for _ in $(seq 1 "$runs"); do
  for name in bare reference galleries answering; do
    read -r wall main cpu rss peak threads objects < <(start_once "$name")
    keep_lowest "$name" wall "$wall"; keep_lowest "$name" main "$main"; keep_lowest "$name" cpu "$cpu"
    keep_lowest "$name" rss "$rss"; keep_lowest "$name" peak "$peak"; keep_highest "$name" rss "$rss"
    keep_lowest "$name" threads "$threads"; keep_lowest "$name" objects "$objects"
  done
done

mib() { echo "$1 / 1024" | bc -l; }
ratio() { echo "${best[$1.$3]} / ${best[$2.$3]}" | bc -l; }
printf '%-17s %9s %12s %12s %13s %13s %8s %8s\n' "best of $runs" "paint s" "main CPU s" "all CPU s" "rest RSS MiB" \
  "peak RSS MiB" threads "shared objects"
for name in bare reference galleries answering; do
  label="no galleries"
  [ "$name" = galleries ] && label="$galleries galleries"
  [ "$name" = answering ] && label="$galleries answering"
  [ "$name" = bare ] && label="bare Qt window"
  printf '%-17s %9.3f %12.3f %12.3f %13.1f %13.1f %8d %8d\n' "$label" "${best[$name.wall]}" "${best[$name.main]}" \
    "${best[$name.cpu]}" "$(mib "${best[$name.rss]}")" "$(mib "${best[$name.peak]}")" "${best[$name.threads]}" \
    "${best[$name.objects]}"
done
printf 'galleries/reference: paint %.2fx, main CPU %.2fx, all CPU %.2fx, rest RSS %.2fx (+%.1f MiB), peak RSS %.2fx\n' \
  "$(ratio galleries reference wall)" "$(ratio galleries reference main)" "$(ratio galleries reference cpu)" \
  "$(ratio galleries reference rss)" "$(mib "$((best[galleries.rss] - best[reference.rss]))")" \
  "$(ratio galleries reference peak)"
printf 'galleries/bare window: paint %.2fx (goal <= 3), all CPU %.2fx, rest RSS %.2fx (goal <= 2.5)\n' \
  "$(ratio galleries bare wall)" "$(ratio galleries bare cpu)" "$(ratio galleries bare rss)"
printf 'goals with %s galleries: paint %.3f s (< 0.4), rest RSS %.1f MiB (< 80)\n' "$galleries" \
  "${best[galleries.wall]}" "$(mib "${best[galleries.rss]}")"
printf 'with the service answering: rest RSS %.1f MiB (< 80), %.2fx the bare window, +%.1f MiB over unreachable\n' \
  "$(mib "${best[answering.rss]}")" "$(ratio answering bare rss)" \
  "$(mib "$((best[answering.rss] - best[galleries.rss]))")"
printf 'highest rest RSS of %s: %.1f MiB with %s galleries, %.1f MiB answering\n' "$runs" \
  "$(mib "${worst[galleries.rss]}")" "$galleries" "$(mib "${worst[answering.rss]}")"
