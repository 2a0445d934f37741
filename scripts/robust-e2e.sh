#!/usr/bin/env bash
# The long forms of the faults and hostile-input end-to-end tests: the kill
# loop (start the server, make it rewrite an account file, the news file
# and the statistics file, kill it at a random moment, start it again on
# what it left) for ROUNDS rounds (default 100), then every hostile name
# over every way in. Prints the kill rounds and the changes made before
# the kills. Uses the build in QUOR_BUILD_DIR (scripts/setup.sh makes it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${QUOR_BUILD_DIR:-$here/../build}
rounds=${1:-100}
cmake --build "$build" -j4 --target e2e_robust_tests >&2
. "$here/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix
QUOR_KILL_ROUNDS=$rounds QUOR_ROBUST_FULL=1 wine "$build/bin/e2e_robust_tests.exe"
