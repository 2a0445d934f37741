# Sourced by the scripts: the project's own Wine prefix and a stable
# environment for every Windows program they run.
export WINEPREFIX=${QUOR_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quor-server/wineprefix}
export WINEDEBUG=-all
# No network for Mono and Gecko: never offer to install them. No menu
# builder either: Wine starts it for every shell link saved, and while it
# reads the link a delete of it fails with a sharing violation.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
export LC_ALL=C.UTF-8
export LANG=C.UTF-8
export TZ=${QUOR_TZ:-UTC}

# Bumped whenever the prefix's settings below change.
quor_wine_prefix_version=2

# The mark is written once every step below succeeded. (system.reg tells
# nothing: the wineserver writes it seconds later, and the test programs
# that start meanwhile would all prepare the prefix again.)
quor_wine_prefix_ready() {
    [ "$(cat "$WINEPREFIX/.quor-ready" 2>/dev/null)" = "$quor_wine_prefix_version" ]
}

# Runs one step of the prefix's creation; on failure says which, with the
# step's last output, and fails.
quor_wine_prefix_step() {
    local what=$1 out rc=0; shift
    out=$(mktemp)
    "$@" >"$out" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "wine: preparing the prefix $WINEPREFIX failed: $what (exit $rc)" >&2
        tail -n 20 "$out" | sed 's/^/wine:   /' >&2
    fi
    rm -f "$out"
    return "$rc"
}

quor_ensure_wine_prefix() {
    # Wine's shell deletes into the host's trash, as Windows' does into its
    # recycle bin; without the folder that holds the trash it deletes in
    # place instead, and that fails for a folder of a path near 260
    # characters, which is then left behind.
    mkdir -p "${XDG_DATA_HOME:-$HOME/.local/share}" || return 1
    quor_wine_prefix_ready && return 0
    echo "wine: preparing the prefix $WINEPREFIX" >&2
    rm -f "$WINEPREFIX/.quor-ready"
    mkdir -p "$WINEPREFIX" || return 1
    quor_wine_prefix_step "wineboot --init" wineboot --init || return 1
    # A crash prints its backtrace and ends the program; the crash dialog
    # would wait for a click on the test display for ever.
    quor_wine_prefix_step "turning the crash dialog off" \
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f ||
        return 1
    echo "$quor_wine_prefix_version" > "$WINEPREFIX/.quor-ready"
}

# Windows programs with a user interface need a display: without one, start
# a virtual one for as long as the calling script runs. Xvfb picks a free
# display number itself and writes it to the pipe once it accepts clients.
quor_display_timeout=20
quor_xvfb_pid=""
quor_ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local dir n="" fd
    dir=$(mktemp -d)
    mkfifo "$dir/displayfd"
    # A session of its own: a Ctrl-C in the terminal reaches the programs,
    # not the display they still draw on while they quit.
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$dir/displayfd" >/dev/null 2>"$dir/log" &
    quor_xvfb_pid=$!
    trap quor_stop_display EXIT
    # The read ends early when Xvfb exits without a number.
    exec {fd}<"$dir/displayfd"
    read -r -t "$quor_display_timeout" -u "$fd" n || true
    exec {fd}<&-
    if [[ ! "$n" =~ ^[0-9]+$ ]]; then
        if kill -0 "$quor_xvfb_pid" 2>/dev/null; then
            echo "wine: Xvfb did not report a display within ${quor_display_timeout} s" >&2
        else
            echo "wine: Xvfb ended without reporting a display" >&2
        fi
        sed 's/^/wine:   /' "$dir/log" >&2
        rm -rf "$dir"
        quor_stop_display
        return 1
    fi
    rm -rf "$dir"
    export DISPLAY=":$n"
}

quor_stop_display() {
    [ -n "$quor_xvfb_pid" ] || return 0
    kill "$quor_xvfb_pid" 2>/dev/null || true
    wait "$quor_xvfb_pid" 2>/dev/null || true
    quor_xvfb_pid=""
}
