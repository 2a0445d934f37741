#!/usr/bin/env bash
# The installable folder end to end: the zip that scripts/package.sh makes,
# unpacked into a temporary folder, started through its launcher under Wine
# as a user would. The server must load its DLLs and Tcl's script library
# from the unpacked folder alone, serve Hotline from the sample base and
# stop when the test asks it to.
#   PackageTest.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=$1

. "$top/scripts/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix

. "$top/tests/support/checks.sh"

work=$(mktemp -d)
server="$work/Quor Server"
# The server's Wine process, found by the temporary folder only it runs from.
# One grep over every process, not a pipe a process: on a loaded machine the
# scan is repeated often enough for that to cost minutes.
server_pids() {
    local found
    found=$(grep -laF -- "$(basename "$work")\\Quor Server\\Quor Server.exe" /proc/[0-9]*/cmdline 2>/dev/null) || true
    [ -z "$found" ] && return 0
    echo "$found" | sed 's|^/proc/\([0-9]*\)/cmdline$|\1|' | tr '\n' ' '
}
cleanup() {
    local pid
    for pid in $(server_pids); do kill -9 "$pid" 2>/dev/null || true; done
    rm -rf "$work"
    quor_stop_display
}
trap cleanup EXIT

# Waits up to $1 seconds for a line of the server's log ending in $2.
wait_for_log() {
    local seconds=$1 text=$2 n
    for ((n = 0; n < seconds * 10; n++)); do
        awk -v text="$text" '{ sub(/\r$/, "") }
            length($0) >= length(text) && substr($0, length($0) - length(text) + 1) == text { found = 1 }
            END { exit !found }' "$server/server.log" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Two neighbouring ports nothing answers on (Hotline and its file transfers).
free_port() {
    local port n
    for ((n = 0; n < 50; n++)); do
        port=$((20000 + RANDOM % 12000))  # below the ephemeral range
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
        (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null && continue
        echo "$port"
        return 0
    done
    return 1
}

# Windows' form of a folder, with Tcl's slashes.
tcl_path() { winepath -w "$1" 2>/dev/null | tr '\\' '/'; }

zip=$(QUOR_BUILD_DIR=$build bash "$top/scripts/package.sh" --built | tail -n 1)
unzip -q "$zip" -d "$work"

# What the user unpacks.
check "the launcher is at the top" test -f "$work/Quor Server Launcher.exe"
check "the server is in \"Quor Server\"" test -f "$server/Quor Server.exe"
check "Tcl's script library is in \"Quor Server\\lib\"" \
    test -f "$server/lib/tcl8.6/init.tcl" -a -d "$server/lib/tcl8"
check "the sample base is \"Quor Server\" itself" \
    test -f "$server/Configuration.xml" -a -f "$server/accounts/guest/UserData.xml"
check "the sample's news, files, drop box and upload folder came along" \
    test -f "$server/News.txt" -a -f "$server/Files/Read Me.txt" -a -d "$server/Files/Drop Box" -a -d "$server/Files/Uploads"

# The sample as it is, but logging to a file, on free ports, with a script
# that shows where Tcl found its library and stops the server on request.
port=$(free_port)
config="$server/Configuration.xml"
sed -i -e 's|target="/dev/stdout"|target="server.log"|' \
    -e "s|port=\"5500\"|port=\"$port\"|" -e "s|port=\"5501\"|port=\"$((port + 1))\"|" \
    -e '\|^</vek>$|d' "$config"
cat >>"$config" <<'EOF'
	<script>
		set f [open tcl.txt w]
		puts $f [info library]
		puts $f [clock format 0 -format %B -gmt 1]
		puts $f [::vek::getpathbase]
		close $f
		proc stopWhenAsked {} {
			if {[file exists stop]} { ::vek::die } else { after 100 stopWhenAsked }
		}
		stopWhenAsked
		after 60000 ::vek::die
	</script>
</vek>
EOF
check "the log goes to the test's file" grep -qF 'target="server.log"' "$config"
check "the sample's ports were replaced" test "$(grep -c "port=\"$port\"\|port=\"$((port + 1))\"" "$config")" -eq 2

launched=0
(cd "$work" && wine "Quor Server Launcher.exe") || launched=$?
check "the launcher ends with 0" test "$launched" -eq 0

check "the server listens for Hotline" wait_for_log 30 "hotline/$port: Waiting for requests"
pids=$(server_pids)
check "the server runs from the unpacked folder" test -n "$pids"

# Hotline's handshake answered on the configured port.
answer=""
if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
    printf 'TRTPHOTL\x00\x01\x00\x02' >&3
    answer=$(timeout 10 head -c 8 <&3 | od -An -tx1 | tr -d ' \n')
    exec 3>&-
fi
check "Hotline answers the handshake on port $port" test "$answer" = 5452545000000000

# Tcl writes its lines ending in CR LF here.
line() { sed -n "$1p" "$server/tcl.txt" 2>/dev/null | tr -d '\r'; }
library=$(line 1)
month=$(line 2)
base=$(line 3 | tr '\\' '/')
check "Tcl's library is the unpacked one ($library)" \
    test "${library,,}" = "$(tcl_path "$server/lib/tcl8.6" | tr '[:upper:]' '[:lower:]')"
check "Tcl's modules load (clock format gave \"$month\")" test "$month" = January
check "the base folder is \"Quor Server\" ($base)" \
    test "${base,,}" = "$(tcl_path "$server" | tr '[:upper:]' '[:lower:]')"

touch "$server/stop"
check "the server says goodbye when asked to stop" wait_for_log 15 "Goodbye, cruel world"
stopped=1
for ((n = 0; n < 100; n++)); do
    [ -z "$(server_pids)" ] && stopped=0 && break
    sleep 0.1
done
check "the server's process ends" test "$stopped" -eq 0

if [ "$failures" -ne 0 ]; then
    echo "--- server.log" >&2
    cat "$server/server.log" >&2 2>/dev/null || true
    exit 1
fi
