#!/usr/bin/env bash
# Builds, then fuzzes every listener of the real server under Wine with the
# long form of the end-to-end fuzz test: [inputs per port (default 60000)]
# [seed]. The seed printed first replays a run; QUOR_FUZZ_FIRST starts it
# at a later input.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(bash "$here/setup.sh" | tail -n 1)
export QUOR_FUZZ_INPUTS=${1:-60000}
[ -n "${2:-}" ] && export QUOR_FUZZ_SEED=$2
. "$here/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix
wineserver -p60 2>/dev/null || true
# Wine passes the environment on to the Windows program.
wine "$build/bin/e2e_fuzz_tests.exe"
