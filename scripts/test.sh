#!/usr/bin/env bash
# Set-up, build, then every test under Wine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)

. "$here/wine-env.sh"
# The display first: Wine's desktop starts with the first program of a
# session (the prefix's creation too), and without a display then no
# window of that session can ever be made.
quor_ensure_display
quor_ensure_wine_prefix
# One wineserver for the whole run (a cold start costs seconds per program);
# it lingers a minute after the last program and then ends by itself, so
# runs side by side share it and none kills it under another.
wineserver -p60 2>/dev/null || true
# Wine's own service processes (the desktop, the RPC service that COM
# needs) start with the first program that asks for them and keep its
# output open: started here, no test's output keeps ctest waiting for them.
wine net start rpcss >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
