#!/usr/bin/env bash
# Builds the static wxWidgets base library the shipped installer links, from
# Debian's own source package (with Debian's patches), and keeps the installed
# tree in /var/cache/vandor-setup/wxbase-<source version>-<options hash>/.
# Does nothing when that entry exists. A build runs in a temporary directory
# and is renamed into place at its end, so a killed build leaves no half entry.
#
#   build-wxbase.sh          build the entry unless it exists
#   build-wxbase.sh --root   print the entry's path (usr/ inside it) and exit
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=/var/cache/vandor-setup
source_package=wxwidgets3.2

# shellcheck source=wxbase-options.sh
. "$here/wxbase-options.sh"

# The newest version of the source package the archive offers.
source_version() {
    local v
    v=$({ apt-cache showsrc --only-source "$source_package" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n 1)
    [ -n "$v" ] && echo "$v"
}

entry_root() {  # VERSION
    local hash
    hash=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)
    echo "$cache/wxbase-${1//[:+~]/_}-$hash"
}

if [ "${1:-}" = --root ]; then
    version=$(source_version) || { echo "build-wxbase: no source package $source_package (run scripts/install-deps.sh)" >&2; exit 1; }
    echo "$(entry_root "$version")/usr"
    exit 0
fi

if [ "$(id -u)" != 0 ]; then
    version=$(source_version 2>/dev/null) && [ -d "$(entry_root "$version")" ] && exit 0
    echo "build-wxbase: run this script as root" >&2
    exit 1
fi

"$here/add-deb-src.sh"
version=$(source_version) || { echo "build-wxbase: apt knows no source package $source_package" >&2; exit 1; }
root=$(entry_root "$version")
[ -d "$root" ] && exit 0

mkdir -p "$cache"
# One build at a time on this machine; a second caller waits and finds the entry.
exec 9>"$cache/.wxbase.lock"
flock 9
[ -d "$root" ] && exit 0
# Left by a build that was killed; no other build runs while the lock is held.
rm -rf "$cache"/.wxbase-build.*

echo "build-wxbase: building $source_package $version into $root (once per machine; measured: about 2 minutes on 2 idle cores, 13 to 17 on a busy machine)"
started=$SECONDS
work=$(mktemp -d "$cache/.wxbase-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt fetches as its own user, which must be able to write the directory.
chmod 755 "$work"
install -d -o _apt "$work/src"
(cd "$work/src" && apt-get source -qq --only-source "$source_package=$version" >/dev/null)
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)

mkdir "$work/build"
(
    cd "$work/build"
    "$source_dir/configure" "${configure_options[@]}" >configure.log 2>&1 \
        || { tail -n 30 configure.log >&2; exit 1; }
    make -j"$(nproc)" >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
    make install DESTDIR="$work/root" >install.log 2>&1 || { tail -n 30 install.log >&2; exit 1; }
)
mv -T "$work/root" "$root"
echo "build-wxbase: built in $((SECONDS - started)) s"
