#!/usr/bin/env bash
# Everything a fresh Debian 12 machine needs, then the build. Safe to run
# again: installed packages and the dependency cache are reused, and with
# both in place it needs no root. Prints the build folder on its last line.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build=${QUOR_BUILD_DIR:-$top/build}

# What the scripts and the dependency build call beyond Debian's essential
# packages (coreutils, util-linux's flock, sed, grep, findutils, dpkg):
# make and a native tclsh for Tcl's build (its install runs tclsh),
# dpkg-dev for apt-get source, mawk for the scripts' awk; Debian's Perl
# Hotline client library for the end-to-end test of a client not ours;
# ImageMagick for the screenshots of the desktop front end's tests; zip
# and unzip for the installable folder's zip (scripts/package.sh) and its
# test; python3 for the load runs whose clients run outside Wine.
packages=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
          wine wine64 xvfb xauth cmake ninja-build make tcl dpkg-dev mawk
          googletest ca-certificates libnet-hotline-perl imagemagick zip unzip
          python3)

missing=()
for p in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: installing packages needs root (missing: ${missing[*]})" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}" >&2
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

deps=$(bash "$here/build-deps.sh" | tail -n 1)

cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DQUOR_DEPS_PREFIX="$deps" >&2
cmake --build "$build" -j"$(nproc)" >&2
echo "$build"
