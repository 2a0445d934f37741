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
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    # The kernel's Tcl event wait needs a display under Wine.
    for n in $(seq 90 130); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        break
    done
fi

cd "$base"
echo "run: Quor Server in $base (Ctrl-C stops it)" >&2
wine "$build/bin/Quor Server.exe"
