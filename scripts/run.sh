#!/usr/bin/env bash
# Set-up and build as the tests do, then the server under Wine in the
# sample base folder (or the folder given), its log written to this
# terminal as it comes: the log window's lines until "Log.txt" in the base
# folder begins, then that file's. Without a desktop's DISPLAY the windows
# are on a virtual display nobody sees. Ctrl-C asks the server to quit.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)

if [ $# -gt 0 ]; then
    base=$(cd "$1" && pwd)
else
    # The server writes into its base folder, so it runs in a copy of
    # sample/ and the checkout stays as it is. The copy is made once and
    # kept: what the server or you change there stays across runs (remove
    # the folder for a fresh copy).
    base=$build/sample-base
    if [ ! -d "$base" ]; then
        # Renamed into place whole: an interrupted copy is never taken for one.
        copy=$(mktemp -d "$build/.sample-base.XXXXXX")
        cp -a "$top/sample" "$copy/base"
        mv -T "$copy/base" "$base" 2>/dev/null || true
        rm -rf "$copy"
    fi
fi

. "$here/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix

cd "$base"
log=Log.txt
grep -qF "target=\"$log\"" Configuration.xml 2>/dev/null ||
    echo "run: Configuration.xml logs nothing to \"$log\": the terminal shows the log window's lines and may miss some when the window empties itself" >&2
echo "run: Quor Server in $base (Ctrl-C stops it)" >&2
wine "$build/bin/follow-log.exe" "$(winepath -w "$build/bin/Quor Server.exe" 2>/dev/null)" "$log"
