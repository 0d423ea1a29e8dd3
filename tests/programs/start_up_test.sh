#!/usr/bin/env bash
# The command line and the start-up checks of the binary: --help and
# --version start nothing; a broken information file names itself and what
# is wrong, and the binary exits non-zero.
# Usage: start_up_test.sh <tolvane binary> <expected version> <window|headless>
source "$(dirname "$0")/test_support.sh"
tolvane="$1"
version="$2"
build="${3:-window}"

run "$tolvane" --version
[ "$status" -eq 0 ] || fail "--version exited $status"
[[ "$out" == "tolvane $version "* ]] || fail "--version printed: $out"

run "$tolvane" --help
[ "$status" -eq 0 ] || fail "--help exited $status"
[[ "$out" == *"Usage: tolvane"* ]] || fail "--help printed: $out"
# Every variable the application reads, and the statuses it shares with
# tolvane-upload, in the words that command's help uses.
for said in TOLVANE_BUNDLE_INFO TN_API_CONSUMER_KEY TN_API_CONSUMER_SECRET TOLVANE_LOG_LEVEL TOLVANE_LOG_SINK \
  "2 for an unknown" "4 when another program" "5 when the store cannot be read or written"; do
  [[ "$out" == *"$said"* ]] || fail "--help does not say $said: $out"
done
# Neither started anything: no folder of the application was made.
[ ! -e "$XDG_CONFIG_HOME/tolvane" ] && [ ! -e "$XDG_CACHE_HOME/tolvane" ] && [ ! -e "$XDG_STATE_HOME/tolvane" ] ||
  fail "--help or --version made the application's folders"

run "$tolvane" --frobnicate
[ "$status" -eq 2 ] || fail "an unknown argument exited $status"
[[ "$out" == *'unknown argument "--frobnicate"'* ]] || fail "an unknown argument printed: $out"

# Each broken information file: its content (or how it is made) and the
# words the message must hold.
info="$work/Info.json"
check_broken() {
  local what="$1" expected="$2"
  export TOLVANE_BUNDLE_INFO="$info"
  run "$tolvane"
  [ "$status" -ne 0 ] || fail "$what: exited 0"
  [[ "$out" == *"$info"* ]] || fail "$what: the message does not name the file: $out"
  [[ "$out" == *"$expected"* ]] || fail "$what: the message does not say \"$expected\": $out"
  [[ "$out" != *"Core services are ready"* ]] || fail "$what: started anyway"
  rm -rf "$info"
}
good='{"CFBundleExecutable": "tolvane", "CFBundleIdentifier": "com.tolvane.test.startup",
       "CFBundleShortVersionString": "1.0", "CFBundleVersion": "7"}'

check_broken "missing" "cannot be read"
: >"$info"; check_broken "empty" "is empty"
printf '%s' "${good:0:40}" >"$info"; check_broken "truncated" "not valid JSON"
echo '["a list"]' >"$info"; check_broken "a list" "must hold a JSON object"
echo "${good/\"com.tolvane.test.startup\"/42}" >"$info"; check_broken "identifier of another type" '"CFBundleIdentifier" must be a text'
echo "${good/com.tolvane.test.startup/}" >"$info"; check_broken "empty identifier" '"CFBundleIdentifier" is empty'
echo '{"CFBundleIdentifier": "com.tolvane.test.startup"}' >"$info"; check_broken "no executable name" '"CFBundleExecutable" is missing'
mkdir "$info"; check_broken "a folder" "is not a file"
if [ "$(id -u)" -ne 0 ]; then
  echo "$good" >"$info"; chmod 000 "$info"; check_broken "unreadable" "cannot be read"
fi

# A good file starts, says where the credential goes, and keeps the
# bundled texts (a custom Info.json replaces that one file only).
echo "$good" >"$info"
export TOLVANE_BUNDLE_INFO="$info"
run "$tolvane" --check
[ "$status" -eq 0 ] || fail "a good information file exited $status: $out"
[[ "$out" == *"Core services are ready"* ]] || fail "a good information file did not start: $out"
[[ "$out" == *"TN_API_CONSUMER_KEY"*"TN_API_CONSUMER_SECRET"*"$info"*"environment"* ]] ||
  fail "the missing-credential message does not say where the key and secret go: $out"
# What --check says of the window matches the build it runs in.
if [ "$build" = window ]; then
  [[ "$out" == *"without --check to open the window"* ]] || fail "--check in a build with the window said: $out"
else
  [[ "$out" == *"This build has no window"* ]] || fail "--check in a build without the window said: $out"
fi
[[ "$out" != *"not built yet"* ]] || fail "--check still says the window is not built: $out"

# Snapshot folders an earlier run left are gone after a start.
mkdir -p "$XDG_CACHE_HOME/tolvane/upload-copies/upload-left1"
echo "left" >"$XDG_CACHE_HOME/tolvane/upload-copies/upload-left1/8D4C51B0-0000-4000-8000-000000000000"
run "$tolvane" --check
[ ! -e "$XDG_CACHE_HOME/tolvane/upload-copies/upload-left1" ] || fail "a leftover upload folder survived the start"

finish
