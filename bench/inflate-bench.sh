#!/usr/bin/env bash
# Inflate on i686 decided here, natively: ISA-L has no 32-bit assembly, so the
# i686 installer gets its portable C code. This compares that code with zlib,
# both built for x86_64 without assembly, as a stand-in (this machine runs no
# 32-bit program). ISA-L's portable code is built from the same Debian source
# package as the installer's (arch=noarch); zlib is the Debian one (plain C on
# x86_64). Prints the medians; see bench/README.md.
#
#   bench/inflate-bench.sh [WORK_DIR]    (default: a temporary directory)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-}
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/inflate-bench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/src"
chmod 755 "$work"
[ "$(id -u)" = 0 ] && chown _apt "$work/src"
(cd "$work/src" && apt-get source -qq libisal >/dev/null 2>&1)
isal=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'libisal-*' | head -n 1)
make -C "$isal" -f Makefile.unx -j"$(nproc)" lib arch=noarch "CFLAGS_noarch=-Wall" >"$work/isal.log" 2>&1 \
    || { tail -n 30 "$work/isal.log" >&2; exit 1; }
mkdir -p "$work/include/isa-l"
cp "$isal"/include/*.h "$work/include/isa-l/"
cc -O2 -Wall -Wextra -I"$work/include" -o "$work/inflate-bench" "$here/inflate-bench.c" \
    "$isal/bin/isa-l.a" /usr/lib/x86_64-linux-gnu/libz.a
"$work/inflate-bench"
