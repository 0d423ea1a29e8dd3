#!/usr/bin/env bash
# The installed desktop files pass the desktop's own validators: the menu
# entry (desktop-file-validate), the AppStream metainfo (appstreamcli, no
# network), and the icon sits in the hicolor theme under the entry's name.
# Usage: desktop_files_test.sh <build dir> <data dir>
source "$(dirname "$0")/test_support.sh"
build="$1"
datadir="$2"
prefix="$work/prefix"

run cmake --install "$build" --prefix "$prefix"
[ "$status" -eq 0 ] || fail "cmake --install failed: $out"

entry="$prefix/$datadir/applications/com.tolvane.Tolvane.desktop"
metainfo="$prefix/$datadir/metainfo/com.tolvane.Tolvane.metainfo.xml"
icon="$prefix/$datadir/icons/hicolor/scalable/apps/com.tolvane.Tolvane.svg"
for file in "$entry" "$metainfo" "$icon"; do
  [ -f "$file" ] || fail "$file is not installed"
done

run desktop-file-validate "$entry"
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"
run appstreamcli validate --no-net "$metainfo"
[ "$status" -eq 0 ] || fail "appstreamcli validate: $out"

grep -q '^Icon=com.tolvane.Tolvane$' "$entry" || fail "the entry does not name its icon"
grep -q '^Exec=tolvane --pause$' "$entry" && grep -q '^Exec=tolvane --resume$' "$entry" ||
  fail "the entry lacks the Pause and Resume actions"
grep -q '<launchable type="desktop-id">com.tolvane.Tolvane.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the entry"

finish
