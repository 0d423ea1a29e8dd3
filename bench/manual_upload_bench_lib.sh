# Shared by the manual-upload benchmarks: builds the release benchmark
# named by the first argument with the upload command, then runs it with
# the command and the rest of the arguments, between the machine's load
# before and after (a figure means little without it). The command keeps
# its sign-in in a secret store: it gets a throw-away one.
# Sourced; expects $root and $build.

run_manual_upload_bench() {
  local target="$1"
  shift
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZE= \
    -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" -j 4 --target "$target" tolvane-upload >/dev/null

  echo "load before: $(uptime)"
  local status=0
  dbus-run-session -- "$root/scripts/with-test-keyring.sh" \
    "$build/bench/uploads/$target" "$build/src/programs/upload_command/tolvane-upload" "$@" || status=$?
  echo "load after: $(uptime)"
  return "$status"
}
