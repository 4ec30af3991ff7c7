#!/usr/bin/env bash
# Runs the README's first command, ./scripts/try-it.sh, as a new user would on
# a fresh Debian 12 machine: in a new minimal root made with mmdebstrap from
# this machine's Debian archive, on a clone of the commit under test (HEAD;
# uncommitted changes are not in it). Like a freshly installed machine the
# root has its archive entries in the one-line /etc/apt/sources.list and no
# deb-src entries. The static libraries' cache is bound read-only into the
# root, so they are not built again there; everything else try-it.sh needs it
# must install itself. Fails when try-it.sh fails or does not show both the
# installation and the removal completed; shows try-it.sh's whole output then.
# The root is a tmpfs in a private mount namespace: it and its mounts are gone
# when the run ends, however it ends.
#
#   fresh-root-check.sh          as above
#   fresh-root-check.sh --cold   binds an empty cache instead (a directory
#                                below /var/tmp, removed afterwards), so that
#                                try-it.sh builds all it needs as on a new
#                                machine, and shows try-it.sh's whole output:
#                                the first command's cold time
set -euo pipefail
cd "$(dirname "$0")/.."

suite=bookworm
cache=/var/cache/vandor-setup
checkout=/root/setup

if [ "$(id -u)" != 0 ]; then
    echo "fresh-root-check: run this script as root" >&2
    exit 1
fi
command -v mmdebstrap >/dev/null || { echo "fresh-root-check: mmdebstrap is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

# This machine's Debian archive entries for the root, from its apt sources.
archive_lines() {
    local main security
    main=$(scripts/apt-sources.sh uri "$suite") || return 1
    security=$(scripts/apt-sources.sh uri "$suite-security") || return 1
    printf '%s\n' "deb $main $suite main" "deb $main $suite-updates main" "deb $security $suite-security main"
}

# Makes the root on a tmpfs in this process's private mount namespace, runs
# try-it.sh in it and checks what it showed. The root and every mount go with
# the namespace when its last process ends, however the run ends.
in_namespace() {  # MOUNT_POINT ARCHIVE_LINE...
    local root=$1 started status=0 expected commit
    shift
    mount -t tmpfs -o mode=755 fresh-root "$root"
    log=$(mktemp /tmp/fresh-root-check.XXXXXX)
    trap 'rm -f "$log"' EXIT

    started=$SECONDS
    if ! mmdebstrap --variant=minbase --mode=root --include=git,ca-certificates \
        "$suite" "$root" "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "fresh-root-check: mmdebstrap failed" >&2
        return 1
    fi
    echo "fresh-root-check: a fresh $suite root in $((SECONDS - started)) s"
    if [ ! -s "$root/etc/apt/sources.list" ] || [ -e "$root/etc/apt/sources.list.d/debian.sources" ] \
        || grep -rqs deb-src "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d"; then
        echo "fresh-root-check: the root's apt sources are not the one-line /etc/apt/sources.list without deb-src entries" >&2
        return 1
    fi

    git clone --quiet --no-checkout "$PWD" "$root$checkout"
    git -C "$root$checkout" fetch --quiet "$PWD" HEAD
    git -C "$root$checkout" checkout --quiet --detach FETCH_HEAD
    commit=$(git -C "$root$checkout" rev-parse HEAD)

    # The root finds the static libraries under the keys its own scripts
    # compute (from the same archive's source versions): the committed
    # scripts' entries that try-it.sh needs are made here first, where the
    # cache is writable.
    if [ -z "${FRESH_ROOT_CACHE:-}" ]; then
        "$root$checkout/scripts/build-isal.sh" >/dev/null
        "$root$checkout/scripts/build-wxbase.sh"
        "$root$checkout/scripts/build-old-root.sh" prepare x86_64
    fi

    # unshare's propagation change, which the sandbox makes, needs the root
    # to be a mount point of its own.
    mount --bind "$root" "$root"
    mount --bind /proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root$cache"
    if [ -n "${FRESH_ROOT_CACHE:-}" ]; then
        mount --bind "$FRESH_ROOT_CACHE" "$root$cache"
    else
        mount --bind "$cache" "$root$cache"
        mount -o remount,bind,ro "$root$cache"
    fi

    started=$SECONDS
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "cd $checkout && ./scripts/try-it.sh" >"$log" 2>&1 </dev/null || status=$?
    if [ "$status" = 0 ] && [ ! -s "$root/etc/apt/sources.list.d/vandor-setup-src.list" ]; then
        status=1
        echo "fresh-root-check: try-it.sh added no deb-src entries beside the one-line /etc/apt/sources.list" >&2
    fi
    if [ "$status" = 0 ]; then
        for expected in ' has been installed completely and started' ' has been removed completely from your system' \
            '===== This machine itself was not touched ====='; do
            grep -q -F -e "$expected" "$log" || { status=1; echo "fresh-root-check: try-it.sh did not show \"${expected# }\"" >&2; }
        done
    fi
    # Each answer try-it types ends its question's line, as at a terminal.
    if [ "$status" = 0 ] && grep -q -E '\[Y/n\] [^[:space:]]' "$log"; then
        status=1
        echo "fresh-root-check: try-it.sh's dialogue runs a question into the text after it" >&2
    fi
    if [ "$status" != 0 ]; then
        cat "$log" >&2
        echo "fresh-root-check: ./scripts/try-it.sh failed in a fresh $suite root (commit $commit)" >&2
        if grep -q 'Read-only file system' "$log"; then
            echo "fresh-root-check: the root wanted to write the static libraries' cache, which it has read-only:" \
                "this machine has no entry under the key the root's scripts compute" >&2
        fi
        return 1
    fi
    [ -z "${FRESH_ROOT_CACHE:-}" ] || cat "$log"
    echo "fresh-root-check: ./scripts/try-it.sh passed in the fresh root in $((SECONDS - started)) s" \
        "(commit ${commit:0:12}${FRESH_ROOT_CACHE:+, cold})"
}

if [ "${1:-}" = --in-namespace ]; then
    shift
    in_namespace "$@"
    exit
fi

entries=$(archive_lines) || { echo "fresh-root-check: the fresh root is made from the machine's own Debian archive" >&2; exit 1; }
mapfile -t lines <<<"$entries"
mount_point=$(mktemp -d /tmp/fresh-root.XXXXXX)
if [ "${1:-}" = --cold ]; then
    FRESH_ROOT_CACHE=$(mktemp -d /var/tmp/fresh-root-cache.XXXXXX)
    chmod 755 "$FRESH_ROOT_CACHE"   # apt fetches sources into it as its own user
    export FRESH_ROOT_CACHE
    trap 'rmdir "$mount_point"; rm -rf --one-file-system "$FRESH_ROOT_CACHE"' EXIT
else
    unset FRESH_ROOT_CACHE
    trap 'rmdir "$mount_point"' EXIT
fi
unshare --mount --propagation private -- "$PWD/scripts/fresh-root-check.sh" --in-namespace "$mount_point" "${lines[@]}"
