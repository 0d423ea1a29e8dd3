#!/usr/bin/env bash
# Renders every screen of the shell (each sign-in screen, the wait sheet,
# the empty view, the main window signed out and in, the source list with
# open folders, an uploading and a deleted gallery and a watched folder in
# error, the node settings form, the tray menu and both preference tabs,
# the upload pane of a gallery with every section filled and of a watched
# folder mid-upload)
# into PNG files, under
# Xvfb against the in-process stand-in, for people to look at.
# Usage: scripts/screenshots.sh [output folder]   (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/screenshots}")"
build=build/test
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
nice -n 10 cmake --build "$build" -j 3 --target tolvane_shell_screenshots >/dev/null
mkdir -p "$out"
# A session bus of its own, so nothing reaches the user's keyring.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
  env QT_QPA_PLATFORM=xcb "$build/tests/shell/screenshots/tolvane_shell_screenshots" "$out"
