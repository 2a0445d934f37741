#!/usr/bin/env bash
# Screenshots of the program's windows: the test program sets a scene up
# and asks for a picture by writing <name>.request into the shot folder;
# this script takes it with ImageMagick's import and answers with
# <name>.ppm, which the test checks. On an X screen of its own (no other
# test's windows on it), inside a Wine virtual desktop that draws the
# window frames. The pictures stay in the folder.
# Usage: screenshots.sh <test program> <shot folder>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$1
shots=$2
. "$here/../../scripts/wine-env.sh"
command -v import >/dev/null || { echo "screenshots: ImageMagick's import is missing" >&2; exit 1; }
unset DISPLAY
quor_ensure_display || exit 1
# This prefix is the script's own: a session left from an earlier run was
# bound to that run's screen.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
quor_ensure_wine_prefix || exit 1

rm -rf "$shots"
mkdir -p "$shots"
result="$shots/result.xml"
windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
QUOR_SHOT_DIR=$(windows_path "$shots") wine explorer /desktop=QuorShots,1024x768 "$program" \
    --gtest_filter='GuiScreenshotTest.*' --gtest_output="xml:$(windows_path "$result")" &
desktop_pid=$!
deadline=$((SECONDS + 240))
while [ ! -s "$result" ] && [ $SECONDS -lt $deadline ]; do
    for request in "$shots"/*.request; do
        [ -e "$request" ] || continue
        name=${request%.request}
        import -window root "$name.png" && convert "$name.png" -depth 8 "$name.tmp.ppm" &&
            mv "$name.tmp.ppm" "$name.ppm"
        rm -f "$request"
    done
    sleep 0.1
done
sleep 0.5
kill "$desktop_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wait "$desktop_pid" 2>/dev/null || true
if [ ! -s "$result" ]; then
    echo "screenshots: the test program gave no result" >&2
    exit 1
fi
cat "$result"
grep -q '<testcase name="WindowsPictureButtonsTextAndLinksAreDrawn"[^>]*status="run"' "$result" &&
    ! grep -q '<failure' "$result" && ! grep -q 'result="skipped"' "$result"
