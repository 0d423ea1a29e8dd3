#!/usr/bin/env bash
# `cmake --install` into a prefix of its own lays out the binary and its
# resources, and the installed binary finds them there (not in the build tree).
# The image-analysis engines are a module beside it, which the binary does
# not link: only the first analysis loads it.
# Usage: install_layout_test.sh <build dir> <bin dir> <resources dir> <engine module>
source "$(dirname "$0")/test_support.sh"
build="$1"
bindir="$2"
resources="$3"
module="$4"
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
[ -f "$prefix/$module" ] || fail "$module is not installed"

# The engines' libraries come with the module only; the module finds all of its own.
# (The picture decoder, LibRaw and libheif included, serves the window's
# thumbnails too, so the binary links it.)
run ldd "$prefix/$bindir/tolvane"
[ "$status" -eq 0 ] || fail "ldd of the binary failed: $out"
heavy="$(grep -Ei 'opencv|tesseract|lept|exiv2|gdal|poppler' <<<"$out")"
[ -z "$heavy" ] || fail "the binary links the analysis engines' libraries: $heavy"
run ldd "$prefix/$module"
[[ "$out" == *opencv_dnn* && "$out" == *tesseract* && "$out" != *"not found"* ]] ||
  fail "the module does not carry the engines' libraries: $out"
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
