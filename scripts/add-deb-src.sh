#!/usr/bin/env bash
# Adds deb-src entries beside the machine's Debian archive entries, so that the
# static libraries can be built from Debian's own source packages. Idempotent;
# refreshes the package lists only when it adds the entries.
set -euo pipefail

list=/etc/apt/sources.list.d/vandor-setup-src.sources
[ -e "$list" ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "add-deb-src: run this script as root" >&2
    exit 1
fi
# The same archive hosts and suites as the existing binary entries.
sed -n -e '/^Types: *deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources \
    | sed -e 's/^Types: *deb$/Types: deb-src/' >"$list.tmp"
grep -q '^Types: deb-src' "$list.tmp" || { rm -f "$list.tmp"; echo "add-deb-src: no Debian entries found" >&2; exit 1; }
mv "$list.tmp" "$list"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
