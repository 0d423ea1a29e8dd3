#!/usr/bin/env bash
# Builds the application (optimised) and starts it. Installs what is missing
# first (Debian 12). Installing and building are quiet: their whole output
# goes to build/run.log, and only a step that fails shows it.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
log=build/run.log
: >"$log"

# step <what> <command...>: runs the command with its output in the log.
step() {
  local what="$1"
  shift
  echo "== $what" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "scripts/run.sh: $what failed. The end of its output follows; all of it is in $log." >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

step "installing the missing packages" scripts/install-deps.sh build
step "configuring the build" \
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
step "building" cmake --build build/release -j "$(nproc)"
exec build/release/src/programs/tolvane "$@"
