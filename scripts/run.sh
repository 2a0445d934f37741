#!/usr/bin/env bash
# Set-up and build as the tests do, then the server under Wine in the
# sample base folder (or the folder given), its log written to this
# terminal. Stop it with Ctrl-C.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)
base=$(cd "${1:-$top/sample}" && pwd)

. "$here/wine-env.sh"
quor_ensure_wine_prefix
quor_ensure_display

cd "$base"
echo "run: Quor Server in $base (Ctrl-C stops it)" >&2
wine "$build/bin/Quor Server.exe"
