#!/usr/bin/env bash
# "Quor Server.exe" under Wine in a base folder of its own, and Debian's
# Net::Hotline::Client driven against it by net_hotline_client.pl. The
# script runs natively: a Windows test program cannot wait for a Unix one.
#   net_hotline_client.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
bin=$1

. "$top/scripts/wine-env.sh"
quor_ensure_display
quor_ensure_wine_prefix

. "$top/scripts/test-ports.sh"
port=$(quor_free_port_pair)
data=$((port + 1))
password=admin-secret

base=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
        touch "$base/stop"
        for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
        kill "$server" 2>/dev/null || true
    fi
    rm -rf "$base"
}
trap cleanup EXIT

account() {
    mkdir -p "$base/accounts/$1"
    printf '<?xml version="1.0" encoding="iso-8859-1"?>\n<account>\n\t<password %s></password>\n\t<privileges %s></privileges>\n\t<attributes></attributes>\n</account>\n' \
        "$2" "$3" > "$base/accounts/$1/UserData.xml"
}
everyday='read-chat="yes" send-chat="yes" send-private="yes" create-chat="yes" get-user-info="yes" use-any-name="yes" read-news="yes" download-files="yes" upload-files="yes"'
account admin "method=\"plain\" value=\"$password\"" \
    "$everyday kick-users=\"yes\" send-broadcast=\"yes\" get-user-info-with-ip=\"yes\" post-news=\"yes\""
account guest 'method="anonymous" value=""' "$everyday"
printf 'Be kind.\nOr else.\n' > "$base/Agreement.txt"
# The server quits when the file "stop" appears.
cat > "$base/Configuration.xml" <<EOF
<?xml version="1.0" encoding="iso-8859-1"?>
<vek>
<log facility="*" level="*" target="server.log"/>
<accounts base-directory="accounts"/>
<server protocol="hotline" bind-to-ip="127.0.0.1" port="$port"/>
<server protocol="hotlinedata" bind-to-ip="127.0.0.1" port="$data"/>
<script>proc stop_poll {} { if {[file exists stop]} { ::vek::quit {end of test} }; after 100 stop_poll }; stop_poll</script>
</vek>
EOF

(cd "$base" && exec wine "$bin/Quor Server.exe" >"$base/window.log" 2>&1) &
server=$!
for _ in $(seq 300); do
    [ -f "$base/server.log" ] && [ "$(grep -c 'Waiting for requests' "$base/server.log")" -ge 2 ] && break
    sleep 0.1
done
if ! [ -f "$base/server.log" ] || [ "$(grep -c 'Waiting for requests' "$base/server.log")" -lt 2 ]; then
    echo "the server did not start listening" >&2
    cat "$base/window.log" "$base/server.log" >&2 2>/dev/null || true
    exit 1
fi

status=0
timeout 120 perl "$here/net_hotline_client.pl" "$port" "$password" 'Be kind.\nOr else.\n' "$base" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- server log" >&2
    cat "$base/server.log" >&2
fi
exit "$status"
