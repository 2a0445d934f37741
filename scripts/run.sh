#!/usr/bin/env bash
# Set-up and build as the tests do, then the server under Wine in the
# sample base folder (or the folder given), its log written to this
# terminal. Stop it with Ctrl-C.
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
echo "run: Quor Server in $base (Ctrl-C stops it)" >&2
wine "$build/bin/Quor Server.exe"
