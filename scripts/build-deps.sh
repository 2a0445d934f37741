#!/usr/bin/env bash
# Cross-builds Tcl, Expat and libcurl for 64-bit Windows from Debian's source
# packages into a cache outside the checkout. An entry is named after the
# source versions it was built from and this script's own hash, e.g.
#   tcl8.6_8.6.13+dfsg-2-expat_2.5.0-1+deb12u1-curl_7.88.1-10+deb12u8-0123456789ab
# and a later run reuses it. A complete entry is never changed: a new source
# version (a security update) gets a new entry, said so in the log. When the
# newest listed version of a package cannot be fetched, the entry is named
# after the older one fetched instead, and a symbolic link named after the
# listed versions finds it while the archive lists the same versions.
# Entries are built under a lock in a temporary folder of the cache root and
# renamed into place, so runs side by side wait for each other and never see
# half an entry. Prints the prefix of the entry on its last line.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
cache_root=${QUOR_DEPS_CACHE:-/var/cache/quor-server-deps}
triple=x86_64-w64-mingw32
toolchain=$top/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
packages=(tcl8.6 expat curl)
script_hash=$(cat "$here/build-deps.sh" "$toolchain" | sha256sum | cut -c1-12)

log() { echo "build-deps: $*" >&2; }
die() { log "$*"; exit 1; }
is_root() { [ "$(id -u)" -eq 0 ]; }

ensure_deb_src() {
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ ||
       grep -qs '^deb-src' /etc/apt/sources.list; then
        return
    fi
    is_root || die "adding deb-src entries to apt's sources needs root"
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

newest_first() {
    # Debian's own version order (sort -V knows no epochs).
    local sorted=() v i
    while read -r v; do
        i=0
        while [ "$i" -lt "${#sorted[@]}" ] && dpkg --compare-versions "${sorted[$i]}" gt "$v"; do
            i=$((i + 1))
        done
        sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
    done
    [ "${#sorted[@]}" -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

source_versions() {
    # Every source version the archive lists for a package, newest first.
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -u | newest_first
}

declare -A version
pick_newest_versions() {
    local pkg listed
    for pkg in "${packages[@]}"; do
        mapfile -t listed < <(source_versions "$pkg")
        if [ "${#listed[@]}" -eq 0 ]; then
            is_root || die "source package $pkg not listed; 'apt-get update' needs root"
            apt-get update -qq >&2
            mapfile -t listed < <(source_versions "$pkg")
        fi
        [ "${#listed[@]}" -gt 0 ] || die "source package $pkg not found"
        version[$pkg]=${listed[0]}
    done
}

fetch_source() {
    # The newest version that actually downloads: an archive can list a
    # version whose files are gone. The entry is named after the one fetched.
    local pkg=$1 v
    for v in $(source_versions "$pkg"); do
        if apt-get source -qq "$pkg=$v" >&2; then
            version[$pkg]=$v
            return 0
        fi
        log "$pkg $v could not be fetched, trying an older version"
    done
    die "no version of $pkg could be fetched"
}

file_name_safe() {
    # Percent-encodes what a file name should not hold (an epoch's colon);
    # "_" too, as it parts a package from its version in the key.
    local s=$1 out="" c i
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9.+~-]) out+=$c ;;
            *) out+=$(printf '%%%02X' "'$c") ;;
        esac
    done
    printf '%s' "$out"
}

cache_key() {
    local pkg key=""
    for pkg in "${packages[@]}"; do
        key+="${pkg}_$(file_name_safe "${version[$pkg]}")-"
    done
    printf '%s' "$key$script_hash"
}

versions_line() {
    local pkg
    for pkg in "${packages[@]}"; do printf '%s %s\n' "$pkg" "${version[$pkg]}"; done
}

reuse_if_complete() {
    local entry=$cache_root/$key
    [ -f "$entry/.complete" ] || return 0
    if [ -L "$entry" ]; then
        entry=$cache_root/$(readlink "$entry")
        log "cache key $(basename "$entry") (a newer listed version could not be fetched)"
    fi
    log "reusing $entry"
    echo "$entry"
    exit 0
}

alias_listed_key() {
    # While the archive lists the same versions, the alias finds the entry
    # of the versions fetched instead, without fetching again.
    [ "$key" = "$listed_key" ] || ln -sfn "$key" "$cache_root/$listed_key"
}

say_what_changed() {
    # One line when the sources moved on since the latest entry: it stays,
    # the versions listed now get an entry of their own.
    local entry last="" pkg old changes="" word=newer
    for entry in "$cache_root"/*; do
        [ ! -L "$entry" ] && [ -f "$entry/.complete" ] && [ -f "$entry/.versions" ] || continue
        if [ -z "$last" ] || [ "$entry/.complete" -nt "$last/.complete" ]; then last=$entry; fi
    done
    [ -n "$last" ] || return 0
    for pkg in "${packages[@]}"; do
        old=$(awk -v p="$pkg" '$1 == p {print $2}' "$last/.versions")
        [ "$old" != "${version[$pkg]}" ] || continue
        changes+=", $pkg $old -> ${version[$pkg]}"
        dpkg --compare-versions "${version[$pkg]}" gt "$old" 2>/dev/null || word=other
    done
    [ -z "$changes" ] ||
        log "the archive lists $word sources than the cached $(basename "$last"): ${changes#, }; building a new entry"
}

ensure_cache_root() {
    local doing=creating
    [ ! -d "$cache_root" ] || doing="writing to"
    if ! mkdir -p "$cache_root" 2>/dev/null || [ ! -w "$cache_root" ]; then
        is_root || die "$doing $cache_root needs root (or set QUOR_DEPS_CACHE to a folder of yours)"
        die "$doing $cache_root failed"
    fi
}

lock_cache() {
    exec 9>>"$cache_root/.lock"
    if ! flock -n 9; then
        log "waiting for another build of the cache ($cache_root/.lock)"
        flock 9
    fi
}

ensure_deb_src
pick_newest_versions
key=$(cache_key)
prefix=$cache_root/$key
log "cache key $key"
reuse_if_complete

ensure_cache_root
lock_cache
reuse_if_complete
# Holding the lock, any build folder left is a killed run's.
rm -rf "$cache_root"/.build-*
work=$(mktemp -d "$cache_root/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cd "$work"
for pkg in "${packages[@]}"; do fetch_source "$pkg"; done
listed_key=$key
key=$(cache_key)
prefix=$cache_root/$key
if [ "$key" != "$listed_key" ]; then
    log "cache key $key (the sources fetched)"
    [ ! -f "$prefix/.complete" ] || alias_listed_key
    reuse_if_complete
fi
say_what_changed

# Configured for the entry's final place, installed into the staging tree.
stage=$work/stage
staged=$stage$prefix
log "building into $prefix"

build_tcl() {
    local src
    src=$(find "$work" -maxdepth 1 -type d -name 'tcl8.6-*' | head -n1)
    mkdir -p "$work/tcl-build"
    cd "$work/tcl-build"
    "$src/win/configure" --host=$triple --enable-64bit --prefix="$prefix" >&2
    make -j"$jobs" >&2
    make install INSTALL_ROOT="$stage" >&2
    # Tcl's install makes $(prefix)/lib without INSTALL_ROOT; only that
    # empty folder is taken back.
    rmdir "$prefix/lib" "$prefix" 2>/dev/null || true
}

build_cmake_project() {
    local name=$1 src=$2; shift 2
    cmake -S "$src" -B "$work/$name-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
    cmake --build "$work/$name-build" -j"$jobs" >&2
    DESTDIR=$stage cmake --install "$work/$name-build" >&2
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
if [ -n "$zlib_dll" ] && [ ! -f "$staged/bin/zlib1.dll" ]; then
    cp "$zlib_dll" "$staged/bin/"
fi

versions_line > "$staged/.versions"
touch "$staged/.complete"
# Not complete, so no run made it: what a hand left there, or an alias
# whose entry was removed.
if [ -e "$prefix" ] || [ -L "$prefix" ]; then
    log "removing the incomplete $prefix"
    rm -rf "$prefix"
fi
mv -T "$staged" "$prefix"
alias_listed_key
log "done"
echo "$prefix"
