#!/usr/bin/env bash
# The long forms of the load tests against "Quor Server.exe" under Wine:
# the soak (500 users coming and going for 5 minutes), 1,000 idle users
# held for 10 minutes, and the reload of everything while 100 users chat
# and transfer. Each prints its figures. Sizes may be changed through the
# test's own variables (QUOR_LOAD_CLIENTS, QUOR_LOAD_SECONDS,
# QUOR_LOAD_IDLE_USERS, QUOR_LOAD_IDLE_SECONDS, QUOR_LOAD_KEEPALIVE_SECONDS,
# QUOR_LOAD_RELOAD_USERS, QUOR_LOAD_ROUNDS, QUOR_LOAD_REPEATS). Uses the build in QUOR_BUILD_DIR.
#   soak.sh [soak|idle|reload|all]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${QUOR_BUILD_DIR:-$here/../build}
which=${1:-all}
cmake --build "$build" -j4 --target e2e_load_tests >&2
. "$here/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix
trap quor_stop_display EXIT

export QUOR_LOAD_CLIENTS=${QUOR_LOAD_CLIENTS:-500}
export QUOR_LOAD_SECONDS=${QUOR_LOAD_SECONDS:-300}
export QUOR_LOAD_IDLE_USERS=${QUOR_LOAD_IDLE_USERS:-1000}
export QUOR_LOAD_IDLE_SECONDS=${QUOR_LOAD_IDLE_SECONDS:-600}
export QUOR_LOAD_KEEPALIVE_SECONDS=${QUOR_LOAD_KEEPALIVE_SECONDS:-120}
export QUOR_LOAD_RELOAD_USERS=${QUOR_LOAD_RELOAD_USERS:-100}
export QUOR_LOAD_REPEATS=${QUOR_LOAD_REPEATS:-100}

case $which in
    soak) filter='SoakE2ETest.*' ;;
    idle) filter='IdleE2ETest.*' ;;
    reload) filter='ReloadE2ETest.*' ;;
    all) filter='*' ;;
    *) echo "usage: soak.sh [soak|idle|reload|all]" >&2; exit 2 ;;
esac
wine "$build/bin/e2e_load_tests.exe" --gtest_filter="$filter"
