#!/usr/bin/env bash
# Cross-builds Tcl, Expat and libcurl for 64-bit Windows from Debian's source
# packages into a cache outside the checkout. A cache entry is keyed by the
# source versions and this script's own hash, so a second run reuses it.
# Prints the prefix of the cache entry on its last line.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
cache_root=${QUOR_DEPS_CACHE:-/var/cache/quor-server-deps}
triple=x86_64-w64-mingw32
toolchain=$top/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

log() { echo "build-deps: $*" >&2; }

ensure_deb_src() {
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
       grep -qs '^deb-src' /etc/apt/sources.list; then
        return
    fi
    log "adding deb-src entries for the machine's archive"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            > /etc/apt/sources.list.d/quor-deb-src.sources
    else
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
            > /etc/apt/sources.list.d/quor-deb-src.list
    fi
    apt-get update -qq >&2
}

source_versions() {
    # Every source version the archive lists for a package, newest first.
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' |
        sort -u | sort -r -V
}

fetch_source() {
    # The newest version that actually downloads: an archive can list a
    # version whose files are gone.
    local pkg=$1 v
    for v in $(source_versions "$pkg"); do
        if apt-get source -qq "$pkg=$v" >&2; then
            return 0
        fi
        log "$pkg $v could not be fetched, trying an older version"
    done
    log "no version of $pkg could be fetched"
    return 1
}

ensure_deb_src
versions=""
for pkg in tcl8.6 expat curl; do
    v=$(source_versions "$pkg" | tr '\n' ' ')
    if [ -z "$v" ]; then
        apt-get update -qq >&2
        v=$(source_versions "$pkg" | tr '\n' ' ')
    fi
    [ -n "$v" ] || { log "source package $pkg not found"; exit 1; }
    versions="$versions $pkg:$v"
done

script_hash=$(cat "$0" "$toolchain" | sha256sum | cut -c1-12)
versions_hash=$(echo "$versions" | sha256sum | cut -c1-12)
key="deps-${versions_hash}-${script_hash}"
prefix=$cache_root/$key

if [ -f "$prefix/.complete" ]; then
    log "reusing $prefix"
    echo "$prefix"
    exit 0
fi

log "building into $prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

cd "$work"
for pkg in tcl8.6 expat curl; do fetch_source "$pkg"; done

build_tcl() {
    local src
    src=$(find "$work" -maxdepth 1 -type d -name 'tcl8.6-*' | head -n1)
    mkdir -p "$work/tcl-build"
    cd "$work/tcl-build"
    "$src/win/configure" --host=$triple --enable-64bit --prefix="$prefix" >&2
    make -j"$jobs" >&2
    make install >&2
}

build_cmake_project() {
    local name=$1 src=$2; shift 2
    cmake -S "$src" -B "$work/$name-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
    cmake --build "$work/$name-build" -j"$jobs" >&2
    cmake --install "$work/$name-build" >&2
}

build_tcl
# Debian's security patches test "#if XML_DTD == 1", which the CMake
# template defines empty.
expat_src=$(find "$work" -maxdepth 1 -type d -name 'expat-*' | head -n1)/expat
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat_src/expat_config.h.cmake"
build_cmake_project expat "$expat_src" \
    -DEXPAT_SHARED_LIBS=ON -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
build_cmake_project curl "$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n1)" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON

# Tcl's zlib1.dll ships prebuilt in its tree; the runtime needs it beside tcl86.dll.
tcl_src=$(find "$work" -maxdepth 1 -type d -name 'tcl8.6-*' | head -n1)
zlib_dll=$(find "$tcl_src/compat/zlib/win64" -name zlib1.dll 2>/dev/null | head -n1 || true)
if [ -n "$zlib_dll" ] && [ ! -f "$prefix/bin/zlib1.dll" ]; then
    cp "$zlib_dll" "$prefix/bin/"
fi

touch "$prefix/.complete"
log "done"
echo "$prefix"
