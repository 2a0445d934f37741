#!/usr/bin/env bash
# The Hotline figures of the real server: "Quor Server.exe" under Wine in a
# base folder of its own, and the native clients of hotline_load over
# 127.0.0.1 (chat fan-out, logins a second, memory of idle users).
# With --count-calls, a second fan-out runs under strace and the server's
# socket and wineserver calls are counted per delivery (slow: the counts
# matter, not the time).
#   hotline-bench.sh BUILD_DIR [--count-calls] [clients lines logins idle]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$1; shift
count_calls=""
if [ "${1:-}" = --count-calls ]; then count_calls=yes; shift; fi

load=$build/hotline_load
g++ -std=c++17 -O2 -pthread -o "$load" "$here/HotlineLoad.cpp"

. "$top/scripts/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix

free_port() { perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:0")->sockport'; }
port=$(free_port)
data=$(free_port)

base=$(mktemp -d)
server=""
stop_server() {
    if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
        touch "$base/stop"
        for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
        kill "$server" 2>/dev/null || true
    fi
    server=""
}
trap 'stop_server; rm -rf "$base"' EXIT

mkdir -p "$base/accounts/guest"
cat > "$base/accounts/guest/UserData.xml" <<'EOF'
<?xml version="1.0" encoding="iso-8859-1"?>
<account>
	<password method="anonymous" value=""></password>
	<privileges read-chat="yes" send-chat="yes" use-any-name="yes"></privileges>
	<attributes></attributes>
</account>
EOF
printf 'Welcome.\n' > "$base/Agreement.txt"
# Logged as the sample logs; the server quits when the file "stop" appears.
cat > "$base/Configuration.xml" <<EOF
<?xml version="1.0" encoding="iso-8859-1"?>
<vek>
<log facility="*" level="%" target="server.log"/>
<accounts base-directory="accounts"/>
<server protocol="hotline" bind-to-ip="127.0.0.1" port="$port"/>
<server protocol="hotlinedata" bind-to-ip="127.0.0.1" port="$data"/>
<script>proc stop_poll {} { if {[file exists stop]} { ::vek::quit {end of benchmark} }; after 100 stop_poll }; stop_poll</script>
</vek>
EOF

start_server() {
    rm -f "$base/stop" "$base/server.log"
    (cd "$base" && exec wine "$build/bin/Quor Server.exe" >"$base/window.log" 2>&1) &
    server=$!
    for _ in $(seq 300); do
        [ -f "$base/server.log" ] && [ "$(grep -c 'Waiting for requests' "$base/server.log")" -ge 2 ] && return 0
        sleep 0.1
    done
    echo "hotline-bench: the server did not start listening" >&2
    return 1
}

start_server
echo "hotline: Quor Server.exe (pid $server) on 127.0.0.1:$port"
"$load" "$port" "$server" "$@"
stop_server

if [ -n "$count_calls" ]; then
    start_server
    echo "hotline: the fan-out again, the server's system calls counted by strace"
    HOTLINE_LOAD_STRACE=$base/calls.txt "$load" "$port" "$server" "${1:-100}" "${2:-50}" 0 0
    stop_server
    # The calls that go to the network and to the wineserver, whose costs add up.
    grep -E "calls|----|sendmsg|sendto|recvmsg|recvfrom|write|read|epoll|poll|futex|total" "$base/calls.txt" || true
fi
