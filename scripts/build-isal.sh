#!/usr/bin/env bash
# Builds the inflate and CRC library (Debian's libisal source package) as a
# static library and caches it under /var/cache/vandor-setup/isal-<key>/
# (include/, lib/libisal.a). Does nothing when that entry exists. Prints the
# entry's path as its last line; CMake takes it as SETUP_ISAL_ROOT.
set -euo pipefail

cache=/var/cache/vandor-setup
# Changing this script changes the key, so a changed build gets a new entry.
script_hash=$(sha256sum "$0" | cut -c1-8)
# Empty when the archive offers no such source package (yet): apt-cache then
# fails, which must not end the script before the deb-src entries are added.
source_version() {
    { apt-cache showsrc libisal 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n1
}
version=$(source_version)
if [ -z "$version" ]; then
    "$(dirname "$0")/add-deb-src.sh"
    version=$(source_version)
fi
if [ -z "$version" ]; then
    echo "build-isal: no source package libisal" >&2
    exit 1
fi
entry="$cache/isal-${version//[:~]/_}-$script_hash"
if [ -e "$entry/lib/libisal.a" ]; then
    echo "$entry"
    exit 0
fi
if [ "$(id -u)" != 0 ]; then
    echo "build-isal: $entry is missing; run this script as root" >&2
    exit 1
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.isal-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
(
    cd "$work"
    apt-get source -qq "libisal=$version" >/dev/null 2>&1 || apt-get source -qq libisal >/dev/null
    cd libisal-*/
    # Position-independent code, since the installer is linked as a PIE.
    make -f Makefile.unx -j2 lib CFLAGS_="-Wall -fPIC" >build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }
    mkdir -p "$work/out/lib" "$work/out/include/isa-l"
    cp bin/isa-l.a "$work/out/lib/libisal.a"
    cp include/*.h "$work/out/include/isa-l/"
)
mv "$work/out" "$entry"
echo "$entry"
