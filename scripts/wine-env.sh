# Sourced by the scripts: the project's own Wine prefix and a stable
# environment for every Windows program they run.
export WINEPREFIX=${QUOR_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quor-server/wineprefix}
export WINEDEBUG=-all
# No network for Mono and Gecko: never offer to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export LC_ALL=C.UTF-8
export LANG=C.UTF-8
export TZ=${QUOR_TZ:-UTC}

# Bumped whenever the prefix's settings below change.
quor_wine_prefix_version=2

quor_wine_prefix_ready() {
    [ -f "$WINEPREFIX/system.reg" ] &&
        [ "$(cat "$WINEPREFIX/.quor-ready" 2>/dev/null)" = "$quor_wine_prefix_version" ]
}

quor_ensure_wine_prefix() {
    if ! quor_wine_prefix_ready; then
        echo "wine: preparing the prefix $WINEPREFIX" >&2
        mkdir -p "$WINEPREFIX"
        wineboot --init >/dev/null 2>&1 || true
        # A crash prints its backtrace and ends the program; the crash dialog
        # would wait for a click on the test display for ever.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null 2>&1
        echo "$quor_wine_prefix_version" > "$WINEPREFIX/.quor-ready"
    fi
}

# Windows programs with a user interface need a display: without one, start
# a virtual one for as long as the calling script runs.
quor_xvfb_pid=""
quor_ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local n
    for n in $(seq 90 130); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        quor_xvfb_pid=$!
        export DISPLAY=":$n"
        trap quor_stop_display EXIT
        return 0
    done
    echo "wine: no free display number for Xvfb" >&2
    return 1
}

quor_stop_display() {
    [ -n "$quor_xvfb_pid" ] && kill "$quor_xvfb_pid" 2>/dev/null || true
}
