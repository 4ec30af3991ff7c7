#!/usr/bin/env bash
# Fetches the user-mode emulator that runs the i686 installer on a machine
# whose kernel runs no 32-bit program: Debian's qemu-user from
# bookworm-backports (its programs are static), unpacked, not installed, into
# /var/cache/vandor-setup/qemu-user-<version>/. The backports suite is read
# through an apt configuration of this script's own; the machine's apt sources
# and installed packages stay as they are. Does nothing when the entry exists.
# Prints the path of qemu-i386 as its last line.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=/var/cache/vandor-setup
suite=bookworm-backports
package=qemu-user

say() { echo "fetch-qemu: $*" >&2; }

existing=$(find "$cache" -maxdepth 4 -path "$cache/qemu-user-*/usr/bin/qemu-i386" 2>/dev/null | sort -V | tail -n 1)
if [ -n "$existing" ]; then
    echo "$existing"
    exit 0
fi
[ "$(id -u)" = 0 ] || { say "no emulator in $cache yet: run this script as root"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.qemu.lock"
flock 9
rm -rf "$cache"/.qemu-fetch.*
work=$(mktemp -d "$cache/.qemu-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The machine's own Debian archive, from its apt sources.
archive=$("$here/apt-sources.sh" uri bookworm) || { say "$suite is fetched from the machine's own Debian archive"; exit 1; }
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/deb"
echo "deb $archive $suite main" >"$work/apt/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
    -o APT::Get::List-Cleanup=false
)
log=$work/apt.log
apt-get -q "${apt_options[@]}" update >"$log" 2>&1 || { cat "$log" >&2; say "apt-get update ($suite) failed"; exit 1; }
chown _apt "$work/deb"
(cd "$work/deb" && apt-get -q "${apt_options[@]}" download "$package/$suite" >"$log" 2>&1) \
    || { cat "$log" >&2; say "apt-get download $package/$suite failed"; exit 1; }
deb=$(find "$work/deb" -name "${package}_*.deb" | head -n 1)
version=$(dpkg-deb -f "$deb" Version)
entry=$cache/qemu-user-${version//[:~+]/_}
dpkg-deb -x "$deb" "$work/unpacked"
[ -x "$work/unpacked/usr/bin/qemu-i386" ] || { say "no usr/bin/qemu-i386 in $deb"; exit 1; }
# Only the i386 emulator and its copyright are kept.
mkdir -p "$work/out/usr/bin" "$work/out/usr/share/doc"
mv "$work/unpacked/usr/bin/qemu-i386" "$work/out/usr/bin/"
mv "$work/unpacked/usr/share/doc/$package" "$work/out/usr/share/doc/"
mv -T "$work/out" "$entry"
say "unpacked $package $version into $entry"
echo "$entry/usr/bin/qemu-i386"
