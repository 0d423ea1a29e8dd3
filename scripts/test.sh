#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; meanwhile builds the picture worker and its tests without
# sanitizers, as the worker ships, and the concurrency tests with
# ThreadSanitizer, then runs those. Installs what is missing first (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-suppressions.txt"

# Every file compiles on its own, as the default build compiles it: in a
# unity unit (below) a header an earlier file includes hides a missing
# include. Every source on its own is too slow for two cores, so only what
# changed since the last commit whose whole tree passed (.ci/includes-checked)
# is compiled, for syntax only (scripts/check-includes.sh explains the
# choice); TOLVANE_CHECK_INCLUDES=1 checks the whole tree instead.
if [ "${TOLVANE_CHECK_INCLUDES:-0}" = 1 ]; then
  JOBS=$jobs scripts/check-includes.sh build/includes
else
  JOBS=$jobs scripts/check-includes.sh --since-record build/includes
fi

# Sources are compiled eight to a unit (cmake/TolvaneUnity.cmake): at -O0
# with sanitizers most of a file's compile time goes to templates every file
# emits again. Tests run about twenty to a process (GoogleTest's shards): a
# sanitizer-built executable takes longer to start than most tests take to
# run. The benchmarks are built by their own scripts (Release), not here: no
# test runs them.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_UNITY_BATCH=8 -DTOLVANE_TESTS_PER_SHARD=20 \
  -DTOLVANE_SANITIZE=address,undefined,float-cast-overflow -DTOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/test -j "$jobs"

# Two more builds follow, each of only the targets it runs. The worker's
# system-call filter lets a sanitizer's runtime through where the shipped one
# does not (system_call_filter.cpp): the worker and its tests are built once
# more without sanitizers (line tables only, as above), so the allow-list
# that ships is the one the tests prove. The concurrency tests are
# built with ThreadSanitizer, in unity batches too: file by file it took a
# two-core machine past the test budget (the include check above covers what
# a unity unit hides).
cmake -S . -B build/worker -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_UNITY_BATCH=8 -DTOLVANE_TESTS_PER_SHARD=20 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DTOLVANE_BUILD_GUI=OFF -DTOLVANE_BUILD_BENCH=OFF >/dev/null
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_UNITY_BATCH=8 -DTOLVANE_TESTS_PER_SHARD=20 \
  -DTOLVANE_SANITIZE=thread -DTOLVANE_BUILD_GUI=OFF >/dev/null
# Both build at the lowest priority while the sanitized tests run: most of
# those tests wait (on the stand-in, its slow links and holds, windows), and
# a build at nice 19 takes only the processor time they leave. Its output is
# shown when it fails; it is stopped when the script ends early.
later_log=build/later-stages.log
setsid bash -c 'nice -n 19 cmake --build build/worker -j "$1" --target tolvane_picture_worker_tests &&
  nice -n 19 cmake --build build/tsan -j "$1" --target tolvane_concurrency_tests' later "$jobs" >"$later_log" 2>&1 &
later=$!
trap 'kill -- -"$later" 2>/dev/null || true' EXIT

# The tests get a private D-Bus session with an unlocked keyring of their own,
# so they never touch the user's secrets.
dbus-run-session -- scripts/with-test-keyring.sh \
  ctest --test-dir build/test --output-on-failure -j "$jobs" --label-exclude benchmark

if ! wait "$later"; then
  cat "$later_log" >&2
  exit 1
fi
trap - EXIT
ctest --test-dir build/worker --output-on-failure -j "$jobs" --label-regex '^tolvane_picture_worker_tests$'
dbus-run-session -- scripts/with-test-keyring.sh \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" --label-regex concurrency
