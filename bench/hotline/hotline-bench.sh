#!/usr/bin/env bash
# The Hotline figures of the real server: "Quor Server.exe" under Wine in a
# base folder of its own, and the native clients of hotline_load over
# 127.0.0.1 (chat fan-out, logins a second and at once, memory of idle
# users after that load, bare sends on accepted and on
# connected sockets beside the fan-out), then
# file transfers through the data port (a download and an upload of
# $QUOR_BENCH_MIB MiB, default 256, and a folder download of
# $QUOR_BENCH_FILES small files, default 1000), then the memory of idle
# users on a server just started, beside that of as many bare threads.
# The chat fan-out prints one line to every user, every user's line at
# once and many lines from everyone, each with the server's CPU a
# delivery; the logins with the server's CPU a login, and a burst's
# notices until they have all come. Then the chat and the logins again with
# the server counting its waits and wakes, heap allocations and exceptions
# (platform/win32/WaitCounts.h), printed a delivery and a login. --debug-log
# writes every line at level debug to the log file as well.
# With --count-calls, the fan-out and the transfers run a second time under
# strace and the server's socket and wineserver calls are counted (slow:
# the counts matter, not the time). --transfers measures the transfers alone,
# --no-transfers leaves them out (with logins and idle 0: the fan-out alone).
#   hotline-bench.sh BUILD_DIR [--count-calls] [--debug-log] [--transfers|--no-transfers] [clients lines logins idle]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$1; shift
count_calls=""
transfers_only=""
no_transfers=""
log_level="%"
while [ $# -gt 0 ]; do
    case $1 in
        --count-calls) count_calls=yes ;;
        --transfers) transfers_only=yes ;;
        --no-transfers) no_transfers=yes ;;
        --debug-log) log_level="*" ;;
        *) break ;;
    esac
    shift
done
mebibytes=${QUOR_BENCH_MIB:-256}
files=${QUOR_BENCH_FILES:-1000}

load=$build/hotline_load
g++ -std=c++17 -O2 -pthread -o "$load" "$here/HotlineLoad.cpp"
# The bare-thread probe links as the server does: the same stack for its threads.
probe=$build/thread_probe.exe
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -static -Xlinker --stack -Xlinker 1048576,4096 \
    -o "$probe" "$here/ThreadProbe.cpp" -lws2_32
send_probe=$build/send_probe.exe
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -static -o "$send_probe" "$here/SendProbe.cpp" -lws2_32

. "$top/scripts/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix

. "$top/scripts/test-ports.sh"
port=$(quor_free_port_pair)
data=$((port + 1))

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
trap 'stop_server; rm -rf "$base"; quor_stop_display' EXIT

mkdir -p "$base/accounts/guest" "$base/Files/bench"
cat > "$base/accounts/guest/UserData.xml" <<'EOF'
<?xml version="1.0" encoding="iso-8859-1"?>
<account>
	<password method="anonymous" value=""></password>
	<privileges read-chat="yes" send-chat="yes" use-any-name="yes" download-files="yes" upload-files="yes" download-folders="yes"></privileges>
	<attributes></attributes>
</account>
EOF
printf 'Welcome.\n' > "$base/Agreement.txt"
# Logged as the sample logs; the server quits when the file "stop" appears.
cat > "$base/Configuration.xml" <<EOF
<?xml version="1.0" encoding="iso-8859-1"?>
<vek>
<log facility="*" level="$log_level" target="server.log"/>
<accounts base-directory="accounts"/>
<server protocol="hotline" bind-to-ip="127.0.0.1" port="$port"/>
<server protocol="hotlinedata" bind-to-ip="127.0.0.1" port="$data"/>
<script>proc stop_poll {} { if {[file exists stop]} { ::vek::quit {end of benchmark} }; after 100 stop_poll }; stop_poll</script>
</vek>
EOF

# The wineserver of this prefix: its CPU is printed beside the server's
# (any other Wine program of the prefix adds to it).
wineserver_pid() {
    local pid
    for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && { echo "$pid"; return; }
    done
}

# The shipped program, or with "counting" the benchmark's build of it that
# counts its waits and wakes.
start_server() {
    local bin=$build/bin
    [ "${1:-}" = counting ] && bin=$build/bin-counting
    rm -f "$base/stop" "$base/server.log"
    (cd "$base" && exec wine "$bin/Quor Server.exe" >"$base/window.log" 2>&1) &
    server=$!
    for _ in $(seq 300); do
        if [ -f "$base/server.log" ] && [ "$(grep -c 'Waiting for requests' "$base/server.log")" -ge 2 ]; then
            HOTLINE_LOAD_WINESERVER_PID=$(wineserver_pid)
            export HOTLINE_LOAD_WINESERVER_PID
            return 0
        fi
        sleep 0.1
    done
    echo "hotline-bench: the server did not start listening" >&2
    return 1
}

# The calls that go to the network, to the files and to the wineserver, whose costs add up.
show_calls() {
    grep -E "calls|----|sendmsg|sendto|recvmsg|recvfrom|write|read|epoll|poll|futex|total" "$1" || true
}

transfers() {
    "$load" --transfers "$port" "$data" "$server" "$base/Files/bench" "$mebibytes" "$files"
}

start_server
echo "hotline: Quor Server.exe (pid $server) on 127.0.0.1:$port, data port $data, wineserver pid ${HOTLINE_LOAD_WINESERVER_PID:-unknown}"
# Before the load, with the server idle: what Wine makes a send cost, with
# no server code in the way.
[ -n "$transfers_only" ] || wine "$send_probe" 64 1000
[ -n "$transfers_only" ] || "$load" "$port" "$server" "$@"
# Kilobytes of a line of /proc/PID/status.
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# What as many bare threads as idle users cost, beside the idle figure:
# threads that only wait, then threads that each used an accepted socket
# first (what Wine itself spends on a connection's thread).
bare_threads() {
    local count=$1 mode=${2:-} line rss anon
    coproc PROBE { exec wine "$probe" "$count" $mode; }
    local pid=$PROBE_PID
    read -r line <&"${PROBE[0]}"
    rss=$(status_kib "$pid" VmRSS); anon=$(status_kib "$pid" RssAnon)
    local arenas arenas2
    arenas=$("$load" --arenas "$pid")
    echo go >&"${PROBE[1]}"
    read -r line <&"${PROBE[0]}"
    local rss2 anon2
    rss2=$(status_kib "$pid" VmRSS); anon2=$(status_kib "$pid" RssAnon)
    arenas2=$("$load" --arenas "$pid")
    echo end >&"${PROBE[1]}"
    wait "$pid" || true
    local what="waiting threads"
    [ "$mode" = sockets ] && what="threads that each received and sent once on an accepted socket, then waited"
    awk -v n="$count" -v what="$what" -v r1="$rss" -v r2="$rss2" -v a1="$anon" -v a2="$anon2" \
        -v m="$((arenas2 - arenas))" -v said="${line#started: }" 'BEGIN {
        printf "bare threads: %d %s: working set %.1f -> %.1f MiB (+%.1f), private %.1f -> %.1f MiB (+%.1f), %.1f KiB each (%.1f of them in the malloc arenas of Wine'"'"'s Unix side, %.1f in the rest); %s\n",
            n, what, r1 / 1024, r2 / 1024, (r2 - r1) / 1024, a1 / 1024, a2 / 1024, (a2 - a1) / 1024, (a2 - a1) / n, m / n, (a2 - a1 - m) / n, said }'
}
[ -n "$no_transfers" ] || transfers
stop_server
idle=${4:-1000}
if [ -z "$transfers_only" ] && [ "$idle" -gt 0 ]; then
    # The idle users again on a server nothing came to before, whose heap
    # the load has not grown, beside as many bare threads.
    start_server
    "$load" --idle "$port" "$server" "$idle"
    stop_server
    bare_threads "$idle"
    bare_threads "$idle" sockets
fi

if [ -z "$transfers_only" ]; then
    counts=$base/wait-counts.bin
    export QUOR_WAIT_COUNTS="Z:${counts//\//\\}"
    start_server counting
    unset QUOR_WAIT_COUNTS
    echo "hotline: the chat and the logins again, the server counting its waits and wakes"
    HOTLINE_LOAD_WAIT_COUNTS=$counts "$load" "$port" "$server" "${1:-100}" "${2:-50}" "${3:-200}" 0
    stop_server
fi

if [ -n "$count_calls" ]; then
    start_server
    if [ -z "$transfers_only" ]; then
        echo "hotline: the fan-out again, the server's system calls counted by strace"
        HOTLINE_LOAD_STRACE=$base/calls.txt "$load" "$port" "$server" "${1:-100}" "${2:-50}" 0 0
        show_calls "$base/calls.txt"
    fi
    if [ -z "$no_transfers" ]; then
        echo "hotline: the transfers again, the server's system calls counted by strace"
        HOTLINE_LOAD_STRACE=$base/calls.txt transfers
        for what in download upload folder; do
            echo "hotline: calls of the $what"
            show_calls "$base/calls.txt.$what"
        done
    fi
    stop_server
fi
