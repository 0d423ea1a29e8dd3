#!/usr/bin/env bash
# Compiles C++ sources of the project (libraries, application, tools, tests,
# benchmarks) each on its own, for syntax only: a file that uses a name
# without including its header fails here. The test build compiles sources
# eight to a unit (cmake/TolvaneUnity.cmake), where a header included by an
# earlier file of the unit hides the missing include, and the default build
# (one file a unit) then stops.
#
#   scripts/check-includes.sh [build-dir]                 every source
#   scripts/check-includes.sh --record [build-dir]        every source; on
#       success writes the checked commit to .ci/includes-checked (commit it)
#   scripts/check-includes.sh --since-record [build-dir]  what the test
#       command runs: only the sources that changed since the recorded commit
#   (build-dir defaults to build/includes; JOBS=n sets the parallel compiles)
#
# Every source on its own costs about as much processor time as the whole
# test build's compiling, too much for the test command on two cores. The
# recorded commit is the last one whose whole tree passed; since then, only
# what changed can have broken, so --since-record checks
#   - every changed or new source;
#   - every changed or new header on its own, compiled with the command of
#     a source that includes it: when it compiles so, and none of its
#     #include lines went away, every file that includes it still sees all
#     it saw when it last passed;
#   - when a header lost an #include line, or does not compile on its own,
#     every source that includes it, directly or through other headers
#     (found from the #include lines, by the file they name);
#   - the benchmarks that include a changed header (no other stage of the
#     test command compiles them);
#   - every test source when the list of the tests' precompiled headers
#     changed (cmake/TolvaneTargets.cmake): a test may use such a header
#     without including it only while the list has it.
# A change to the build files alone is not checked again: include folders
# and flags are the same for a file in a unity unit and on its own, so the
# test build fails as the default build would.
# The whole tree is checked instead when there is no record, or its commit
# is not an ancestor of HEAD (or missing from a full clone). A checkout
# without the history (a tarball, no git, a shallow clone that lacks the
# recorded commit) cannot tell what changed: the check is skipped, said in
# one line, as the whole tree would double the test command on two cores.
# Uncommitted and untracked files count as changed.
#
# The tree is configured file by file, without sanitizers; only what the
# checked sources include is built in it (the meta-object code Qt generates
# and the tests' precompiled headers), then each file's own compile command
# runs with -fsyntax-only: no code is made, so a file costs a fraction of
# its compile. With nothing to check, nothing is configured.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case "${1:-}" in
  --record | --since-record)
    mode=${1#--}
    shift
    ;;
esac
build=${1:-build/includes}
jobs=${JOBS:-$(nproc)}

exec python3 - "$mode" "$build" "$jobs" <<'EOF'
import concurrent.futures, json, os, re, shlex, subprocess, sys

mode, build, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
source_root = os.path.realpath(".")
build_root = os.path.realpath(build)
RECORD = ".ci/includes-checked"
TARGETS_CMAKE = "cmake/TolvaneTargets.cmake"
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"\n]+)[>"]', re.M)


def git(*args):
    try:
        return subprocess.run(["git", *args], capture_output=True, text=True)
    except FileNotFoundError:  # no git: as outside a checkout
        return subprocess.CompletedProcess(args, 127, "", "")


def say(text):
    print("check-includes: " + text, flush=True)


def is_source(name):
    return name.endswith(".cpp")


def is_header(name):
    return name.endswith(".h")


def includes_of(text):
    return {os.path.normpath(spec) for spec in INCLUDE.findall(text)}


# --- What changed since the recorded commit ---------------------------------

def recorded_commit():
    """The recorded fully checked commit, or None, why it cannot serve, and
    whether that is for want of history (no git, not a checkout, a shallow
    clone that lacks the commit)."""
    if not os.path.exists(RECORD):
        return None, f"no {RECORD}", False
    words = [w for line in open(RECORD) for w in line.split("#", 1)[0].split()]
    if not words or not re.fullmatch(r"[0-9a-f]{40}", words[0]):
        return None, f"{RECORD} holds no commit", False
    commit = words[0]
    inside = git("rev-parse", "--is-inside-work-tree")
    if inside.returncode == 127:
        return None, "git is not installed", True
    if inside.returncode != 0:
        return None, "not a git checkout (a tarball?)", True
    if git("cat-file", "-e", commit + "^{commit}").returncode != 0:
        shallow = git("rev-parse", "--is-shallow-repository").stdout.strip() == "true"
        if shallow:
            return None, f"{commit[:12]} is not in this shallow clone's history", True
        return None, f"{commit[:12]} is not in this clone's history", False
    if git("merge-base", "--is-ancestor", commit, "HEAD").returncode != 0:
        return None, f"{commit[:12]} is not an ancestor of HEAD", False
    return commit, None, False


def project_files():
    """Every C++ file of the tree (tracked or new), relative to its root."""
    listed = git("ls-files", "--cached", "--others", "--exclude-standard").stdout.splitlines()
    return sorted({n for n in listed if (is_source(n) or is_header(n)) and os.path.isfile(n)})


def changed_since(commit):
    """Files changed between the commit and the working tree, new ones too."""
    changed = git("diff", "--name-only", "--no-renames", commit, "--").stdout.splitlines()
    changed += git("ls-files", "--others", "--exclude-standard").stdout.splitlines()
    return set(changed)


class IncludeGraph:
    """Which files include which, read from the #include lines. An include
    names a header when, read from the including file's folder or from an
    include folder, it ends that header's path."""

    def __init__(self, files, headers):
        by_name = {}
        for header in headers:
            by_name.setdefault(os.path.basename(header), []).append(header)
        self.users = {}
        for name in files:
            here = os.path.dirname(name)
            with open(name, errors="replace") as f:
                for spec in includes_of(f.read()):
                    for header in by_name.get(os.path.basename(spec), ()):
                        if header.endswith("/" + spec) or header == os.path.normpath(os.path.join(here, spec)):
                            self.users.setdefault(header, set()).add(name)

    def sources_including(self, header):
        """The sources that include the header, directly or through others."""
        found, todo = set(), [header]
        while todo:
            for user in self.users.get(todo.pop(), ()):
                if user not in found:
                    found.add(user)
                    todo.append(user)
        return {n for n in found if is_source(n)}


def test_pch_list(text):
    block = re.search(r"target_precompile_headers\(\$\{pch\}.*?\)", text, re.S)
    return block.group(0) if block else text


def plan():
    """(sources, headers) to check, or None for the whole tree. headers maps
    a header to check on its own to the sources that include it."""
    commit, why_not, no_history = recorded_commit()
    if commit is None and no_history:
        # What changed since the record cannot be told, and the whole tree
        # costs as much as the test build's compiling: too much for the test
        # command on two cores. The commits it came from were checked.
        say(f"skipped: {why_not}, so what changed since the checked commit cannot be told "
            "(TOLVANE_CHECK_INCLUDES=1 checks the whole tree)")
        sys.exit(0)
    if commit is None:
        say(f"checking the whole tree: {why_not}")
        return None
    changed = changed_since(commit)
    files = project_files()
    # Deleted headers too: what included them must be checked.
    graph = IncludeGraph(files, {n for n in files if is_header(n)} | {n for n in changed if is_header(n)})
    sources = {n for n in changed if is_source(n) and os.path.isfile(n)}
    headers = {}
    for header in sorted(n for n in changed if is_header(n)):
        users = graph.sources_including(header)
        sources |= {n for n in users if n.startswith("bench/")}
        before = git("show", f"{commit}:{header}")
        lost = includes_of(before.stdout) if before.returncode == 0 else set()
        if os.path.isfile(header):
            with open(header, errors="replace") as f:
                lost -= includes_of(f.read())
        if lost or not os.path.isfile(header):
            sources |= users
        else:
            headers[header] = users
    if TARGETS_CMAKE in changed:
        before = git("show", f"{commit}:{TARGETS_CMAKE}").stdout
        now = open(TARGETS_CMAKE).read() if os.path.exists(TARGETS_CMAKE) else ""
        if test_pch_list(before) != test_pch_list(now):
            say("the tests' precompiled headers changed: checking every test source")
            sources |= {n for n in files if is_source(n) and n.startswith("tests/")}
    say(f"since {commit[:12]}: {len(sources)} sources to check, and {len(headers)} changed headers on their own")
    return sources, headers


# --- Checking -----------------------------------------------------------------

def configure():
    subprocess.run(
        ["cmake", "-S", ".", "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DTOLVANE_UNITY_BATCH=0",
         "-DTOLVANE_SANITIZE=", "-DTOLVANE_BUILD_BENCH=ON", "-DBUILD_TESTING=ON",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
        check=True, stdout=subprocess.DEVNULL)


def compile_commands():
    """The project's own files' commands (a file built into two targets has
    two), by path relative to the root: what CMake generates in the build
    tree (moc collections) is not written by hand."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    commands = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(source_root + os.sep) and not path.startswith(build_root + os.sep):
            words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
            commands.setdefault(os.path.relpath(path, source_root), []).append((entry["directory"], words))
    return commands


def run_all(job, items):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(job, items))


def up_to_date(output):
    """A precompiled header newer than every file its dependency list (.d,
    written when it was made) names: making it again costs half a minute.
    The meta-object steps always run; they redo only what changed."""
    if not output.endswith(".gch") or not os.path.exists(output + ".d"):
        return False
    made = os.path.getmtime(output)
    with open(output + ".d") as f:
        deps = f.read().replace("\\\n", " ").split(":", 1)[-1].split()
    deps = [os.path.join(build, d) for d in deps]  # relative to the build folder
    return all(os.path.exists(d) and os.path.getmtime(d) <= made for d in deps)


def generate(commands):
    """Builds the generated files the commands read: the meta-object code of
    their targets (an *_autogen/include folder on the command line) and the
    precompiled header they are compiled with (-include .../cmake_pch.hxx
    reads the .gch beside it). Their own commands run, not their ninja
    targets, which would first build every library their targets link."""
    outputs = set()
    for _, words in commands:
        for i, word in enumerate(words):
            if word.startswith("-I") and word.endswith("_autogen/include"):
                outputs.add(os.path.join(os.path.dirname(word[2:]), "timestamp"))
            if word == "-include" and i + 1 < len(words) and words[i + 1].endswith("cmake_pch.hxx"):
                outputs.add(words[i + 1] + ".gch")
    listed = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True, capture_output=True,
                            text=True).stdout
    known = {line.split(":", 1)[0] for line in listed.splitlines()}
    steps = []
    for output in sorted(outputs):
        target = os.path.relpath(output, build_root)
        if target in known and not up_to_date(output):
            steps += subprocess.run(["ninja", "-C", build, "-t", "commands", "-s", target], check=True,
                                    capture_output=True, text=True).stdout.splitlines()
    run_all(lambda step: subprocess.run(step, shell=True, cwd=build, stdout=subprocess.DEVNULL, check=True),
            [s for s in steps if s])


def syntax_only(job):
    """job: (file, (directory, words)); the file is compiled by the words in
    place of the source they name (a header as C++), for syntax only."""
    file, (directory, words) = job
    path = os.path.join(source_root, file)
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word == "-c":
            skip = True
            kept += (["-x", "c++"] if is_header(file) else []) + ["-c", path]
        else:
            kept.append(word)
    result = subprocess.run(kept + ["-fsyntax-only"], cwd=directory, capture_output=True, text=True)
    return file, result.returncode, result.stderr


def check(to_check):
    """Checks the (file, command) pairs; returns the failed files' errors."""
    generate([command for _, command in to_check])
    return [(file, errors) for file, code, errors in run_all(syntax_only, to_check) if code != 0]


def header_command(users, commands):
    """The command of a source that includes the header, one of the
    product's first (compiled without the tests' precompiled headers)."""
    for user in sorted(users, key=lambda n: (n.startswith(("tests/", "bench/")), n)):
        if user in commands:
            return commands[user][0]
    return None


def record():
    if git("status", "--porcelain", "--untracked-files=normal").stdout.strip():
        say(f"not recorded in {RECORD}: the working tree has uncommitted changes")
        return
    head = git("rev-parse", "HEAD").stdout.strip()
    with open(RECORD, "w") as f:
        f.write("# The last commit whose every source compiled on its own\n"
                "# (scripts/check-includes.sh --record); the test command checks\n"
                "# only what changed since (scripts/check-includes.sh --since-record).\n" + head + "\n")
    say(f"recorded {head[:12]} in {RECORD}: commit it")


planned = plan() if mode == "since-record" else None
if planned is not None and not planned[0] and not planned[1]:
    say("nothing changed to check")
    sys.exit(0)

configure()
commands = compile_commands()
sources, headers = (set(commands), {}) if planned is None else planned
to_check = [(n, command) for n in sorted(sources) for command in commands.get(n, ())]
for header, users in sorted(headers.items()):
    command = header_command(users, commands)
    if command is not None:
        to_check.append((header, command))
failed = check(to_check)

# A header that does not compile on its own may still compile where it is
# included, after what those files include first: they decide.
again = set()
for header in [f for f, _ in failed if is_header(f)]:
    users = set(headers[header]) - sources
    say(f"{header} does not compile on its own: checking the {len(users)} sources that include it")
    again |= users
failed = [(f, e) for f, e in failed if not is_header(f)]
if again:
    failed += check([(n, command) for n in sorted(again) for command in commands.get(n, ())])

if failed:
    for _, errors in failed:
        sys.stderr.write(errors)
    sys.stderr.write("\nThese files do not compile on their own (include what they use):\n")
    for file in sorted({f for f, _ in failed}):
        sys.stderr.write("  " + file + "\n")
    sys.exit(1)
say(f"{len(to_check) + len(again)} files compile on their own")
if mode == "record":
    record()
EOF
