#!/usr/bin/env bash
# Set-up, build, then every test under Wine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)

. "$here/wine-env.sh"
quor_ensure_wine_prefix
# One wineserver for the whole run (a cold start costs seconds per program);
# it lingers a minute after the last program and then ends by itself, so
# runs side by side share it and none kills it under another.
wineserver -p60 2>/dev/null || true
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    # Windows programs with a user interface need a display.
    for n in $(seq 90 130); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$n"
        break
    done
fi

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
