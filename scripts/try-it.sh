#!/usr/bin/env bash
# Builds the package, then installs the sample package and uninstalls it again
# inside a throw-away sandbox (a private mount namespace whose /etc, /usr, /boot,
# /dev and /var are overlays), showing the installer's own dialogue and, after
# each run, what it changed on the (sandboxed) system. The machine itself is
# left untouched: the installer's places on it are compared before and after
# (a machine may well have some of them already, from an earlier installation).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" != 0 ]; then
    echo "try-it needs root: the sandbox is a private mount namespace with overlay mounts." >&2
    echo "Run it as: sudo $0" >&2
    exit 1
fi

release=3.2.0-4-686-pae
machine=i686
sandbox=tests/sandbox/sandbox.sh

# Every place the installer makes, changes or removes, as this machine has it
# now: type, mode, size, time and link target of each entry, directories with
# everything below them.
installer_places() {
    local path
    for path in /usr/lib/vandor /etc/.vandor.config /etc/init.d/runcapi.rc /etc/rc.d/runcapi.rc \
        /etc/inittab /etc/rc?.d/*vandor /etc/udev/rules.d/*vandor* /usr/include/capi*.h \
        /usr/lib/libcapi* /usr/lib32/libcapi* /usr/lib64/libcapi* /usr/local/bin/capicfg \
        /usr/local/bin/tracer /usr/bin/capicfg /usr/bin/tracer /dev/capi* "/lib/modules/$release"; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            find "$path" -printf '%p %y %m %U:%G %s %T@ %l\n'
        fi
    done
}

./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target package_dir >/dev/null

before=$(installer_places)

state=$(mktemp -d /tmp/try-it.XXXXXX)
trap '"$sandbox" clean "$state"' EXIT
"$sandbox" init "$state"
"$sandbox" kernel-tree "$state" "$release" ok

banner() { printf '\n===== %s =====\n' "$*"; }

banner "Installing (uname -r: $release, uname -m: $machine; Enter is typed at every question)"
printf '\n\n\n\n' | "$sandbox" run "$state" --release "$release" --machine "$machine" -- "$PWD/build/package/setup" || true
banner "What the installation changed"
"$sandbox" changes "$state"

banner "Uninstalling with /usr/lib/vandor/uninstall"
"$sandbox" run "$state" --release "$release" --machine "$machine" -- /usr/lib/vandor/uninstall </dev/null || true
banner "What is left changed after installing and uninstalling"
"$sandbox" changes "$state"

banner "The installer's log ($state/home/setup.log)"
cat "$state/home/setup.log"

after=$(installer_places)
if [ "$after" != "$before" ]; then
    echo "try-it: the installer's places on this machine changed (< before, > after):" >&2
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
    exit 1
fi
banner "This machine itself was not touched"
