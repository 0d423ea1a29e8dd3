# Shared by the transport benchmarks: builds the release binaries, starts
# the stand-in with a known consumer and token, and stops it on exit.
# Sourced; expects $root and $build.

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target tolvane-standin tolvane_transport_bench >/dev/null
standin_exe="$build/tools/standin/tolvane-standin"
bench="$build/bench/transport/tolvane_transport_bench"

export TN_API_CONSUMER_KEY=bench-consumer TN_API_CONSUMER_SECRET=bench-consumer-secret
export TN_STANDIN_TOKEN=benchtoken TN_STANDIN_TOKEN_SECRET=bench-token-secret
export TN_STANDIN_DISCARD_UPLOADS=1

work="$(mktemp -d)"
"$standin_exe" "$work/tls" >"$work/standin.out" 2>&1 &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  grep -q '^ca ' "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
port="$(awk '$1 == "port" {print $2}' "$work/standin.out")"
ca="$(awk '$1 == "ca" {print $2}' "$work/standin.out")"
[ -n "$port" ] && [ -n "$ca" ] || { echo "the stand-in did not start" >&2; cat "$work/standin.out" >&2; exit 1; }

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }
