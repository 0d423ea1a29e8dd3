#!/usr/bin/env bash
# Compiles every C++ source of the project (libraries, application, tools,
# tests, benchmarks) on its own, for syntax only: a file that uses a name
# without including its header fails here. The test build compiles sources
# eight to a unit (cmake/TolvaneUnity.cmake), where a header included by an
# earlier file of the unit hides the missing include, and the default build
# (one file a unit) then stops.
#
#   scripts/check-includes.sh [build-dir]   (default build/includes; JOBS=n)
#
# The tree is configured file by file, without sanitizers; only what the
# sources include is built in it (the meta-object code Qt generates and the
# tests' precompiled headers), then each file's own compile command runs
# with -fsyntax-only: no code is made, so this costs a fraction of a build.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/includes}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_UNITY_BATCH=0 -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DBUILD_TESTING=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# The generated files sources include: moc output (each *_autogen step)
# and the precompiled headers the tests are compiled with (*.gch). Their
# own commands run, not their ninja targets, which would first build every
# library their targets link.
(
  cd "$build"
  ninja -t targets all |
    sed -n -e 's/^\([^ :/][^ :]*_autogen\/timestamp\): .*/\1/p' -e 's/^\([^ :/][^ :]*\.gch\): .*/\1/p' |
    while read -r output; do ninja -t commands -s "$output"; done |
    xargs -d '\n' -P "$jobs" -I{} sh -c {} >/dev/null
)

python3 - "$build" "$jobs" "$PWD" <<'EOF'
import concurrent.futures, json, os, shlex, subprocess, sys

build, jobs, source_root = sys.argv[1], int(sys.argv[2]), os.path.realpath(sys.argv[3])
build_root = os.path.realpath(build)
with open(os.path.join(build, "compile_commands.json")) as f:
    commands = json.load(f)

def own(entry):
    # The project's files only: what CMake generates in the build tree
    # (moc collections) is not written by hand.
    path = os.path.realpath(entry["file"])
    return path.startswith(source_root + os.sep) and not path.startswith(build_root + os.sep)

def syntax_only(entry):
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        else:
            kept.append(word)
    result = subprocess.run(kept + ["-fsyntax-only"], cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr

entries = [e for e in commands if own(e)]
failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for file, code, errors in pool.map(syntax_only, entries):
        if code != 0:
            failed.append(file)
            sys.stderr.write(errors)
if failed:
    sys.stderr.write("\nThese files do not compile on their own (include what they use):\n")
    for file in sorted(failed):
        sys.stderr.write("  " + os.path.relpath(file, source_root) + "\n")
    sys.exit(1)
print(f"{len(entries)} files compile on their own.")
EOF
