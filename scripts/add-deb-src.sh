#!/usr/bin/env bash
# Adds deb-src entries beside the machine's Debian archive entries, so that the
# static libraries can be built from Debian's own source packages. Reads the
# deb822 file (/etc/apt/sources.list.d/debian.sources) or the one-line
# /etc/apt/sources.list, whichever the machine has. Idempotent, and nothing to
# do where those already have source entries; refreshes the package lists only
# when it adds the entries.
set -euo pipefail

list_dir=/etc/apt/sources.list.d
deb822=$list_dir/vandor-setup-src.sources
one_line=$list_dir/vandor-setup-src.list
[ -e "$deb822" ] || [ -e "$one_line" ] && exit 0
# Source entries of the machine's own (the Debian installer writes them into
# /etc/apt/sources.list): a second set would have apt warn on every run that
# each is configured twice.
if grep -qs -E '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list \
    || grep -qs -i -E '^Types:(.*[[:space:]])?deb-src([[:space:]]|$)' "$list_dir/debian.sources"; then
    exit 0
fi
if [ "$(id -u)" != 0 ]; then
    echo "add-deb-src: run this script as root" >&2
    exit 1
fi

added=
# The same archive hosts and suites as the existing binary entries.
if [ -e "$list_dir/debian.sources" ]; then
    sed -n -e '/^Types: *deb$/,/^$/p' "$list_dir/debian.sources" \
        | sed -e 's/^Types: *deb$/Types: deb-src/' >"$deb822.tmp"
    if grep -q '^Types: deb-src' "$deb822.tmp"; then
        mv "$deb822.tmp" "$deb822"
        added=yes
    else
        rm -f "$deb822.tmp"
    fi
fi
if [ -z "$added" ] && [ -e /etc/apt/sources.list ]; then
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$one_line.tmp"
    if [ -s "$one_line.tmp" ]; then
        mv "$one_line.tmp" "$one_line"
        added=yes
    else
        rm -f "$one_line.tmp"
    fi
fi
if [ -z "$added" ]; then
    echo "add-deb-src: no Debian entries found in $list_dir/debian.sources or /etc/apt/sources.list" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
