#!/usr/bin/env bash
# `cmake --install` into a prefix of its own lays out the binary and its
# resources, and the installed binary finds them there (not in the build tree).
# Usage: install_layout_test.sh <build dir> <bin dir> <resources dir>
source "$(dirname "$0")/test_support.sh"
build="$1"
bindir="$2"
resources="$3"
prefix="$work/prefix"

run cmake --install "$build" --prefix "$prefix"
[ "$status" -eq 0 ] || fail "cmake --install failed: $out"
analysis="$resources/TolvaneMachineLearning_MachineLearning.bundle"
for file in "$bindir/tolvane" "$resources/Info.json" "$resources/Localizable.json" \
  "$analysis/classifier.json" "$analysis/colour-classifier.onnx" "$analysis/colour-classifier.labels" \
  "$analysis/places.tsv"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/$bindir/tolvane" ] || fail "the installed binary is not executable"
find "$prefix" -name LICENSE | grep -q . || fail "the licence is not installed"

run "$prefix/$bindir/tolvane" --version
[ "$status" -eq 0 ] || fail "the installed --version exited $status: $out"

run "$prefix/$bindir/tolvane" --check
[ "$status" -eq 0 ] || fail "the installed binary exited $status: $out"
[[ "$out" == *"Information file: $prefix/$resources/Info.json"* ]] ||
  fail "the installed binary did not use its installed resources: $out"

# Moved elsewhere as a whole, it still finds them.
mv "$prefix" "$work/moved"
run "$work/moved/$bindir/tolvane" --check
[[ "$out" == *"Information file: $work/moved/$resources/Info.json"* ]] ||
  fail "a moved install did not find its resources: $out"

finish
