#!/usr/bin/env bash
# The run command's log in the terminal: follow-log.exe starts the server in
# a copy of the sample (on free ports, with a script that reloads once and
# then stops it) and writes the log to its output. The output must hold the
# lines that reach only the window (those before the configuration is read)
# and then every line of "Log.txt" once, in order.
#   FollowLogTest.sh <build folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)

. "$top/scripts/wine-env.sh"
. "$top/scripts/test-ports.sh"
quor_ensure_display
quor_ensure_wine_prefix

. "$top/tests/support/checks.sh"

work=$(mktemp -d)
cleanup() {
    rm -rf "$work"
    quor_stop_display
}
trap cleanup EXIT

base=$work/base
cp -a "$top/sample" "$base"
port=$(quor_free_port_pair)
config="$base/Configuration.xml"
sed -i -e "s|port=\"5500\"|port=\"$port\"|" -e "s|port=\"5501\"|port=\"$((port + 1))\"|" \
    -e '\|^</vek>$|d' "$config"
cat >>"$config" <<'XML'
	<script>
		after 1000 {::vek::reload options}
		after 3000 ::vek::die
	</script>
</vek>
XML
# A line from an earlier run stays in the file and out of the output.
echo "Jan 01 00:00:00 kernel.info kernel: an earlier run" >"$base/Log.txt"

code=0
(cd "$base" && timeout 120 wine "$build/bin/follow-log.exe" "$(winepath -w "$build/bin/Quor Server.exe" 2>/dev/null)" Log.txt) \
    >"$work/output" 2>"$work/errors" || code=$?
check "follow-log ends with the server's exit code 0 ($code)" test "$code" -eq 0

tr -d '\r' <"$base/Log.txt" | tail -n +2 >"$work/file"
lines=$(wc -l <"$work/file")
# The sample script's line comes when the script runs, which may be after
# the file's first lines; the log's lines are the rest.
grep -vx 'Sample server "Quor Sample Server" in .*base' "$work/output" >"$work/logged" || true
head -n "-$lines" "$work/logged" >"$work/window"
has() { grep -qF -- "$2" "$1"; }
check "the file has lines of this run" test "$lines" -gt 0
check "the output ends with the file's lines of this run, each once" \
    cmp -s <(tail -n "$lines" "$work/logged") "$work/file"
check "the output begins with \"Kernel starting\"" has <(head -n 1 "$work/output") "kernel.info kernel: Kernel starting"
# After its date and time ("MMM dd HH:mm:ss "), which each copy reads itself.
check "the window's lines repeat none of the file's" \
    test "$(cut -c17- "$work/window" | grep -cxFf <(cut -c17- "$work/file") || true)" -eq 0
check "the window's lines hold \"Common code started\"" has "$work/window" "kernel.info kernel: Common code started"
# The last line before the file's rule holds: none between is lost.
check "the window's lines hold \"Reloading log\"" has "$work/window" "kernel.info kernel: Reloading log"
check "the sample script's own line is in it, whole" grep -qx 'Sample server "Quor Sample Server" in .*base' "$work/output"
check "the file never held \"Kernel starting\"" test "$(grep -c "Kernel starting" "$work/file")" -eq 0
check "the output holds \"Server ready at\" once" test "$(grep -c "kernel.info kernel: Server ready at" "$work/output")" -eq 1
check "the reload is in it" has "$work/output" "Reload initiated, will reload: options"
check "the goodbye came from the file" has "$work/file" "Goodbye, cruel world"
check "no line ends in a carriage return" test "$(grep -c $'kernel: .*\r$' "$work/output")" -eq 0
check "the earlier run's line is not" test "$(grep -c "an earlier run" "$work/output")" -eq 0

if [ "$failures" -ne 0 ]; then
    echo "--- output" >&2; cat "$work/output" >&2
    echo "--- errors" >&2; cat "$work/errors" >&2
    echo "--- Log.txt" >&2; cat "$base/Log.txt" >&2
    exit 1
fi
