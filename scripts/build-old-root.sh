#!/usr/bin/env bash
# Builds the shipped installer where old systems can run it: in a Debian 11
# (bullseye) root, for x86_64 and i686. Symbol versions only move forward, so
# a program linked against bullseye's C library (2.31) starts on 2.31 and
# later; the link-time compatibility layer (cmake/GlibcCompat.c) takes the
# floor further down.
#
# Once per machine, kept in /var/cache/vandor-setup/:
#   bullseye-root-<key>/              the root (mmdebstrap --variant=minbase)
#   bullseye-wxbase-<arch>-<key>/usr  the static wxWidgets base library
#   bullseye-isal-<arch>-<key>/       the static inflate library
# Each entry is built in a temporary directory and renamed into place at its
# end, so a killed build leaves no half entry; one build at a time.
#
#   build-old-root.sh prepare [ARCH]...
#       makes whatever of the above is missing (as root), for both
#       architectures or the ones named
#   build-old-root.sh setup ARCH SOURCE_DIR BUILD_DIR
#       builds the program `setup` of SOURCE_DIR for ARCH (x86_64 or i686)
#       in BUILD_DIR (BUILD_DIR/setup); prepares ARCH first
#   build-old-root.sh root
#       prints the root's path (for the tests that run against its libraries)
#   build-old-root.sh enter [--bind DIR[:INSIDE]]... -- COMMAND...
#       runs COMMAND in the root, DIR bound at INSIDE (default: the same path;
#       a path the root lacks must lie below /tmp)
#
# The root is entered with chroot in a private mount namespace, with /proc,
# /dev and a private /tmp; nothing of it is left mounted afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=/var/cache/vandor-setup
suite=bullseye
architectures=(x86_64 i686)

# What the root holds: the compilers for both architectures, cmake, the
# catalog compiler, the assembler ISA-L needs, zlib for both architectures.
root_packages=(
    build-essential cmake gettext nasm file ccache
    zlib1g-dev gcc-multilib g++-multilib lib32stdc++-10-dev lib32z1-dev libc6-dev-i386
)

say() { echo "build-old-root: $*" >&2; }
die() { say "$*"; exit 1; }

key_of() {  # TEXT...: a short hash that names a cache entry
    printf '%s\n' "$@" | sha256sum | cut -c1-12
}

root_key() {
    key_of "$suite" "${root_packages[@]}"
}

root_dir() {
    echo "$cache/$suite-root-$(root_key)"
}

# The machine's own Debian archive and security archive, from its apt sources
# (read, never changed: mmdebstrap writes the root's own). The archive that
# serves the machine's release, Debian 12, serves the root's as well.
archive_uri() {  # main|security
    local host_suite=bookworm
    [ "$1" = security ] && host_suite=bookworm-security
    "$here/apt-sources.sh" uri "$host_suite" || die "the $suite root is made from the machine's own Debian archive"
}

# One build of the cache at a time on this machine; a second caller waits
# and then finds the entries.
lock_cache() {
    mkdir -p "$cache"
    exec 8>"$cache/.old-root.lock"
    flock 8
}

# enter_root ROOT [--bind DIR[:INSIDE]]... -- COMMAND...
# DIR is bound at INSIDE (default: the same path). Nothing is written into the
# root itself: a mount point that the root lacks must lie below /tmp, which is
# a tmpfs of this entry's own (the cache, bound read-only elsewhere, stays so).
enter_root() {
    local root=$1
    shift
    local binds=()
    while [ "$1" != -- ]; do
        [ "$1" = --bind ] || die "enter: unknown option $1"
        binds+=("$2")
        shift 2
    done
    shift
    unshare --mount --propagation private -- /bin/bash -euc '
        root=$1; shift
        binds=()
        while [ "$1" != -- ]; do binds+=("$1"); shift; done
        shift
        # chroot into a mount point, so that mounts below it stay in this namespace.
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs tmpfs "$root/tmp"
        for bind in "${binds[@]}"; do
            dir=${bind%%:*} inside=${bind#*:}
            case $inside in /tmp/*) mkdir -p "$root$inside" ;; esac
            mount --bind "$dir" "$root$inside"
        done
        exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C \
            TERM=dumb "$@"
    ' enter_root "$root" "${binds[@]}" -- "$@"
}

make_root() {
    local root
    root=$(root_dir)
    [ -e "$root/.complete" ] && return 0
    command -v mmdebstrap >/dev/null || die "no mmdebstrap (run scripts/install-deps.sh)"
    local main security
    main=$(archive_uri main)
    security=$(archive_uri security)
    rm -rf "$cache"/.root-build.*
    local work started=$SECONDS
    work=$(mktemp -d "$cache/.root-build.XXXXXX")
    say "making the $suite root from $main (once per machine; measured: about 1 minute on 2 idle cores, 3 to 5 on a busy machine)"
    local packages
    packages=$(IFS=,; echo "${root_packages[*]}")
    mmdebstrap --quiet --variant=minbase --mode=root --include="$packages" "$suite" "$work/root" \
        "deb $main $suite main" "deb $main $suite-updates main" "deb $security $suite-security main" \
        >"$work/mmdebstrap.log" 2>&1 || { tail -n 30 "$work/mmdebstrap.log" >&2; rm -rf "$work"; die "mmdebstrap failed"; }
    rm -rf "$work/root/var/lib/apt/lists/"* "$work/root/var/cache/apt/"*.bin
    # Where the cache is bound when the root is entered.
    mkdir -p "$work/root$cache"
    touch "$work/root/.complete"
    mv -T "$work/root" "$root"
    rm -rf "$work"
    say "root made in $((SECONDS - started)) s"
}

# The bookworm source package's version, which the host build uses too.
source_version() {  # PACKAGE
    { apt-cache showsrc --only-source "$1" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# Fetches a source package on the host into DIR/src; prints the unpacked tree.
fetch_source() {  # PACKAGE VERSION DIR
    install -d -o _apt "$3/src"
    (cd "$3/src" && apt-get source -qq --only-source "$1=$2" >/dev/null 2>&1) \
        || die "apt-get source $1=$2 failed"
    find "$3/src" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

wx_configure_options() {  # ARCH
    # shellcheck source=wxbase-options.sh
    . "$here/wxbase-options.sh"
    printf '%s\n' "${configure_options[@]}"
    if [ "$1" = i686 ]; then
        # A cross configure cannot run its test for positional printf
        # arguments; the library's translated messages need them.
        printf '%s\n' --build=x86_64-pc-linux-gnu --host=i686-pc-linux-gnu \
            "CC=gcc -m32" "CXX=g++ -m32" wx_cv_func_snprintf_pos_params=yes
    fi
}

wx_dir() {  # ARCH
    local version options
    version=$(source_version wxwidgets3.2)
    [ -n "$version" ] || die "apt knows no source package wxwidgets3.2 (run scripts/add-deb-src.sh)"
    mapfile -t options < <(wx_configure_options "$1")
    echo "$cache/$suite-wxbase-$1-${version//[:+~]/_}-$(key_of "$(root_key)" "${options[@]}")"
}

build_wx() {  # ARCH
    local arch=$1 entry
    entry=$(wx_dir "$arch")
    [ -d "$entry" ] && return 0
    local work started=$SECONDS version options source_dir
    version=$(source_version wxwidgets3.2)
    mapfile -t options < <(wx_configure_options "$arch")
    work=$(mktemp -d "$cache/.root-build.XXXXXX")
    chmod 755 "$work"
    say "building wxWidgets base $version for $arch in the root (once per machine; measured: 2 to 3 minutes on 2 idle cores, 6 to 20 on a busy machine)"
    source_dir=$(fetch_source wxwidgets3.2 "$version" "$work")
    mkdir "$work/build"
    enter_root "$(root_dir)" --bind "$cache" -- /bin/bash -euc '
        cd "$1/build"; source_dir=$2; shift 2
        "$source_dir/configure" "$@" >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
        make -j"$(nproc)" >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
        make install DESTDIR="$PWD/../root" >install.log 2>&1 || { tail -n 30 install.log >&2; exit 1; }
    ' wx "$work" "$source_dir" "${options[@]}" || { rm -rf "$work"; die "the wxWidgets build for $arch failed"; }
    mv -T "$work/root" "$entry"
    rm -rf "$work"
    say "wxWidgets base for $arch built in $((SECONDS - started)) s"
}

isal_make_options() {  # ARCH
    # Position-independent code, since the installer is linked as a PIE.
    if [ "$1" = i686 ]; then
        # ISA-L has no 32-bit assembly: this is its portable C code.
        printf '%s\n' arch=32 host_cpu=x86_32 "CFLAGS_32=-m32 -Wall -fPIC"
    else
        printf '%s\n' "CFLAGS_=-Wall -fPIC"
    fi
}

isal_dir() {  # ARCH
    local version options
    version=$(source_version libisal)
    [ -n "$version" ] || die "apt knows no source package libisal (run scripts/add-deb-src.sh)"
    mapfile -t options < <(isal_make_options "$1")
    echo "$cache/$suite-isal-$1-${version//[:~]/_}-$(key_of "$(root_key)" "${options[@]}")"
}

build_isal() {  # ARCH
    local arch=$1 entry
    entry=$(isal_dir "$arch")
    [ -e "$entry/lib/libisal.a" ] && return 0
    local work started=$SECONDS version options source_dir
    version=$(source_version libisal)
    mapfile -t options < <(isal_make_options "$arch")
    work=$(mktemp -d "$cache/.root-build.XXXXXX")
    chmod 755 "$work"
    source_dir=$(fetch_source libisal "$version" "$work")
    enter_root "$(root_dir)" --bind "$cache" -- /bin/bash -euc '
        cd "$1"; shift
        make -f Makefile.unx -j"$(nproc)" lib "$@" >build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }
    ' isal "$source_dir" "${options[@]}" || { rm -rf "$work"; die "the ISA-L build for $arch failed"; }
    mkdir -p "$work/out/lib" "$work/out/include/isa-l"
    cp "$source_dir/bin/isa-l.a" "$work/out/lib/libisal.a"
    cp "$source_dir"/include/*.h "$work/out/include/isa-l/"
    mv -T "$work/out" "$entry"
    rm -rf "$work"
    say "ISA-L for $arch built in $((SECONDS - started)) s"
}

prepare() {  # [ARCH]... (default: both)
    local wanted=("$@") ready=yes arch
    [ ${#wanted[@]} -gt 0 ] || wanted=("${architectures[@]}")
    [ -e "$(root_dir)/.complete" ] || ready=
    for arch in "${wanted[@]}"; do
        [ -d "$(wx_dir "$arch")" ] && [ -e "$(isal_dir "$arch")/lib/libisal.a" ] || ready=
    done
    [ -n "$ready" ] && return 0
    [ "$(id -u)" = 0 ] || die "run this script as root (mmdebstrap, chroot, mount namespace)"
    "$here/add-deb-src.sh"
    lock_cache
    rm -rf "$cache"/.root-build.*
    make_root
    for arch in "${wanted[@]}"; do
        build_isal "$arch"
        build_wx "$arch"
    done
}

# Builds `setup` in BUILD_DIR with the root's compiler and libraries. The
# source tree is bound at /tmp/src, the build directory at /tmp/build, so that
# the compiler cache (its own, beside the root; only read when the cache is
# read-only) hits whichever clone builds.
build_setup() {  # ARCH SOURCE_DIR BUILD_DIR
    local arch=$1 source_dir build_dir
    source_dir=$(cd "$2" && pwd)
    mkdir -p "$3"
    build_dir=$(cd "$3" && pwd)
    # A build directory configured elsewhere than at /tmp/src starts afresh.
    if [ -e "$build_dir/CMakeCache.txt" ] \
        && ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=/tmp/src' "$build_dir/CMakeCache.txt"; then
        rm -rf "${build_dir:?}"/*
    fi
    prepare "$arch"
    local flags=()
    case $arch in
        x86_64) ;;
        i686) flags=(-DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DZLIB_LIBRARY=/usr/lib32/libz.a
                     -DZLIB_STATIC_LIBRARY=/usr/lib32/libz.a) ;;
        *) die "unknown architecture $arch (x86_64, i686)" ;;
    esac
    local started=$SECONDS compiler_cache=$cache/$suite-ccache
    local settings=(CCACHE_DIR="$compiler_cache" CCACHE_BASEDIR=/tmp CCACHE_NOHASHDIR=1)
    mkdir -p "$compiler_cache" 2>/dev/null || true
    [ -w "$compiler_cache" ] || settings+=(CCACHE_READONLY=1)
    enter_root "$(root_dir)" --bind "$source_dir:/tmp/src" --bind "$build_dir:/tmp/build" --bind "$cache" -- \
        /usr/bin/env "${settings[@]}" /bin/bash -euc '
        cmake -S /tmp/src -B /tmp/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
            -DSETUP_OLD_ROOT=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
            "$@" >/tmp/build/configure.log 2>&1 || { cat /tmp/build/configure.log >&2; exit 1; }
        cmake --build /tmp/build --target setup -j"$(nproc)" >/tmp/build/build.log 2>&1 \
            || { cat /tmp/build/build.log >&2; exit 1; }
    ' setup -DSETUP_WX_ROOT="$(wx_dir "$arch")/usr" -DSETUP_ISAL_ROOT="$(isal_dir "$arch")" "${flags[@]}"
    say "setup for $arch built in $((SECONDS - started)) s"
}

case ${1:-} in
    prepare) shift; prepare "$@" ;;
    setup) build_setup "${2:?architecture}" "${3:?source directory}" "${4:?build directory}" ;;
    root)
        [ -e "$(root_dir)/.complete" ] || die "no $suite root yet (run $0 prepare as root)"
        root_dir ;;
    enter) shift; enter_root "$(root_dir)" "$@" ;;
    *) die "usage: $0 prepare [ARCH]... | setup ARCH SOURCE_DIR BUILD_DIR | root | enter [--bind DIR[:INSIDE]]... -- COMMAND..." ;;
esac
