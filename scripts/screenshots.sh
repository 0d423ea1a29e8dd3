#!/usr/bin/env bash
# Renders every screen of the shell (the first start without the service's
# key, its alert on top of the sign-in sheet; the alert of a store held
# by the upload command, before and after Wait; each sign-in screen (a refused
# password also from the screen, its alert over the sheet), the wait sheet,
# the empty view, the main window signed out and in, the source list with
# open folders, an uploading and a deleted gallery and a watched folder in
# error, each kind of row with its menu open, each menu of the menu bar
# opened, the node settings form alone and as a sheet, a refused creation,
# the folder import, the tray menu, both preference tabs (General with the
# account's avatar, served by the stand-in), the Watch a Folder and the
# Upload Photos and Videos choosers over the window, the upload pane of
# a gallery with every section filled, of a watched folder mid-upload and
# of one whose files wait for an unreachable service (their video tiles
# pictured by the desktop's video thumbnailer when it and ffmpeg are
# installed), the pane's status bars with the gallery's menus, and the real
# pane of a gallery and of a watched folder mid-upload in the signed-in
# window) into
# PNG files, under Xvfb with a window manager (openbox) against the
# in-process stand-in, for people to look at; then the tray menu opened in a real tray (trayer) on a display of its
# own; then the window signed out and its sign-in sheet on Wayland (a
# headless Weston without a seat), as wayland-*.png.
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
# A session bus of its own, so nothing reaches the user's keyring; a window
# manager (openbox) frames the windows and draws their titles, as on a
# desktop, once it has taken the screen.
if ! command -v openbox >/dev/null; then
  echo "openbox is not installed: the windows are photographed without frames or titles" >&2
fi
# Every screen at 100 % on a 1280 x 900 screen, then at 200 % on a
# 1280 x 800 one (as a laptop at double scale shows them), scale200-*.png;
# then the window and its choosers at 100 % on an 800 x 600 one, small-*.png.
# Qt's own chooser: the one whose size the window chooses.
photograph_screens() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 $1x24" bash -c '
  if command -v openbox >/dev/null; then
    openbox --sm-disable &
    wm=$!
    for _ in $(seq 1 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
  fi
  QT_QPA_PLATFORM=xcb TOLVANE_QT_FILE_DIALOG=1 "$0" "$@" || status=$?
  [ -n "${wm:-}" ] && { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true; }
  exit "${status:-0}"' "$build/tests/shell/screenshots/tolvane_shell_screenshots" "$out" "${@:2}"
}
photograph_screens 1280x900
QT_SCALE_FACTOR=2 photograph_screens 1280x800 --prefix scale200-
photograph_screens 800x600 --choosers-only small-
# The tray test starts its own Xvfb and tray host, and skips without them.
nice -n 10 cmake --build "$build" -j 3 --target tolvane_shell_tray_tests >/dev/null
TOLVANE_TRAY_SCREENSHOT="$out/19-tray-menu-in-tray.png" \
  "$build/tests/shell/tray/tolvane_shell_tray_tests" --gtest_filter='TrayUnderXvfb.*' >/dev/null
if [ -f "$out/19-tray-menu-in-tray.png" ]; then echo "$out/19-tray-menu-in-tray.png"; fi
# Wayland: a headless Weston in a private runtime folder, stopped by its id.
if command -v weston >/dev/null; then
  wayland_run="$(mktemp -d)"
  chmod 700 "$wayland_run"
  XDG_RUNTIME_DIR="$wayland_run" weston --backend=headless-backend.so --socket=wayland-screenshots \
    --idle-time=0 --no-config --width=1280 --height=900 --log="$wayland_run/weston.log" &
  weston_pid=$!
  for _ in $(seq 1 100); do [ -S "$wayland_run/wayland-screenshots" ] && break; sleep 0.1; done
  # As a user's window runs: Qt's GL buffer integration and Mesa loaded.
  dbus-run-session -- env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$wayland_run/wayland-screenshots" \
    "$build/tests/shell/screenshots/tolvane_shell_screenshots" "$out" --sign-in-only wayland- || status=$?
  kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null || true
  rm -rf "$wayland_run"
  [ "${status:-0}" -eq 0 ] || { echo "the Wayland screenshots failed ($status)" >&2; exit "$status"; }
else
  echo "weston is not installed: no Wayland screenshots" >&2
fi
