#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then the picture worker and its tests without sanitizers,
# as the worker ships; then builds the concurrency tests with ThreadSanitizer
# and runs those. Installs what is missing first (Debian 12).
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
# The tests get a private D-Bus session with an unlocked keyring of their own,
# so they never touch the user's secrets.
dbus-run-session -- scripts/with-test-keyring.sh \
  ctest --test-dir build/test --output-on-failure -j "$jobs" --label-exclude benchmark

# The worker's system-call filter lets a sanitizer's runtime through where
# the shipped one does not (system_call_filter.cpp), so the build above never
# runs the filter users get. The worker and its tests are built once more
# without sanitizers and run, only those targets (a few minutes on two
# cores), so the allow-list that ships is the one the tests prove.
cmake -S . -B build/worker -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_UNITY_BATCH=8 -DTOLVANE_TESTS_PER_SHARD=20 \
  -DTOLVANE_BUILD_GUI=OFF -DTOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/worker -j "$jobs" --target tolvane_picture_worker_tests
ctest --test-dir build/worker --output-on-failure -j "$jobs" --label-regex '^tolvane_picture_worker_tests$'

# Built in unity batches too: file by file it took a two-core machine about
# nine minutes more than the test budget leaves (the include check above
# covers what a unity unit hides).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_UNITY_BATCH=8 -DTOLVANE_TESTS_PER_SHARD=20 \
  -DTOLVANE_SANITIZE=thread -DTOLVANE_BUILD_GUI=OFF >/dev/null
# Only the concurrency executables run here, so only they are built.
cmake --build build/tsan -j "$jobs" --target tolvane_concurrency_tests
dbus-run-session -- scripts/with-test-keyring.sh \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" --label-regex concurrency
