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
quor_ensure_display
# Wine's own service processes (the desktop, the RPC service that COM
# needs) start with the first program that asks for them and keep its
# output open: started here, no test's output keeps ctest waiting for them.
wine net start rpcss >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
