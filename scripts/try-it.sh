#!/usr/bin/env bash
# Builds the package, then installs the sample package and uninstalls it again
# inside a throw-away sandbox (a private mount namespace whose /etc, /usr, /boot,
# /dev and /var are overlays), showing the installer's own dialogue and, after
# each run, what it changed on the (sandboxed) system. The machine itself is
# left untouched.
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

./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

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

for path in /usr/lib/vandor /etc/init.d/runcapi.rc /etc/udev/rules.d/10-vandor.rules; do
    if [ -e "$path" ]; then
        echo "try-it: $path exists on this machine" >&2
        exit 1
    fi
done
banner "This machine itself was not touched"
