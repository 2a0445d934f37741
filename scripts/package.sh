#!/usr/bin/env bash
# Set-up and build, then the zip of the installable folder the build lays
# out (the launcher at its top, "Quor Server" beside it). Prints the zip's
# path on its last line. --built skips the set-up and build: for the test
# that runs once the build is done, while other tests use its programs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)

if [ "${1:-}" = "--built" ]; then
    build=${QUOR_BUILD_DIR:-$top/build}
else
    build=$(bash "$here/setup.sh" | tail -n 1)
fi
folder=$build/package
zip=$build/quor-server.zip
if [ ! -f "$folder/Quor Server Launcher.exe" ]; then
    echo "package: no installable folder in $build (build it first)" >&2
    exit 1
fi

# Written beside and moved into place: a reader never sees half a zip.
partial=$(mktemp --suffix=.zip "$build/quor-server.XXXXXX")
trap 'rm -f "$partial"' EXIT
rm -f "$partial"
(cd "$folder" && zip -q -r -X "$partial" .)
mv -f "$partial" "$zip"
echo "$zip"
