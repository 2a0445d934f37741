#!/usr/bin/env bash
# The long load runs with the clients outside Wine: python3 drives every
# user from one process on this machine, so only the server runs under
# Wine. The server runs in a fresh base folder, which is removed after.
#   soak-native.sh soak [clients (500)] [seconds (300)]
#   soak-native.sh idle [users (1000)] [seconds (600)] [keep-alive seconds (120)]
#   soak-native.sh deaf [deaf clients (300)] [chatters (10)] [seconds (120)]
#   soak-native.sh wave [users (300)]
# Uses the build in QUOR_BUILD_DIR. QUOR_SOAK_ON_FAULT, when set, is a
# command run at each of the first few faults, the fault in QUOR_SOAK_FAULT:
# a snapshot of the server's threads while what failed may still be under way.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${QUOR_BUILD_DIR:-$here/../build}
driver=$here/../tests/e2e/load/native_load.py
case ${1:-} in
    soak|deaf) extra= ;;
    idle) extra='<options away-delay="30"/>' ;;
    wave) extra='<options away-delay="100000"/>' ;;
    *) echo "usage: soak-native.sh soak|idle|deaf|wave [sizes]" >&2; exit 2 ;;
esac
cmake --build "$build" -j4 --target quor_server >&2
. "$here/wine-env.sh"
. "$here/test-ports.sh"
quor_ensure_display
quor_ensure_wine_prefix

base=$(mktemp -d)
server=
finish() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$base"
    quor_stop_display
}
trap finish EXIT
first=$(quor_free_port_pair)
second=$(quor_free_port_pair)
python3 "$driver" prepare "$base" "$first" "$((first + 1))" "$second" "$((second + 1))" "$extra"

cd "$base"
wine "$build/bin/Quor Server.exe" >"$base/output.log" 2>&1 &
server=$!
echo "$server" >"$base/pid"
for _ in $(seq 120); do
    listening=$(grep -c 'Waiting for requests' server.log 2>/dev/null || true)
    [ "${listening:-0}" -ge 4 ] && break
    kill -0 "$server" 2>/dev/null || { cat output.log >&2; exit 1; }
    sleep 1
done
python3 "$driver" "$1" "$base" "${@:2}" && status=0 || status=$?
[ "$status" -eq 0 ] || tail -n 40 server.log >&2
exit "$status"
