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

quor_wine_prefix_ready() {
    [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.quor-ready" ]
}

quor_ensure_wine_prefix() {
    if ! quor_wine_prefix_ready; then
        echo "wine: creating the prefix $WINEPREFIX" >&2
        mkdir -p "$WINEPREFIX"
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w
        touch "$WINEPREFIX/.quor-ready"
    fi
}
