#!/usr/bin/env bash
# Test sandbox: runs a command in a private mount namespace where /etc, /usr,
# /boot, /dev, /var and /root are overlays. Every write lands in the state
# directory's upper layer; the host's trees are never written.
#
# Layers of each tree, top to bottom:
#   STATE/upper/T    what the runs changed (shared by all runs of one state)
#   STATE/fixture/T  the system before the first run: files, links, whiteouts
#                    that hide host paths, and the fakes below
#   /T               the host's own tree
#
# /run is the state directory's run/ (with run/lock, where /var/lock points):
# private to the sandbox, and shared by its runs so that two runs at once see
# each other's locks; the host's /run is never reached.
#
# Fakes in the fixture layer: /usr/bin/uname (answers from STATE/uname.conf),
# and recorders /usr/sbin/{insmod,rmmod,modprobe,udevcontrol} that append their
# arguments to STATE/records/NAME.log and exit 0. /sbin is /usr/sbin here, so a
# script calling /sbin/insmod by its full path reaches the recorder.
# /usr/sbin/mount, found before the real one on the PATH, records the mount of
# the driver's own file system (which no kernel here has) in
# STATE/records/mount.log and succeeds, or fails with 32 as mount does when the
# run has --mount-fails; every other mount goes to the real program. Hidden
# there: /usr/bin/lsb_release, and whatever of the installer's own places the
# host has, so that each sandbox starts without the product.
#
# Usage (as root):
#   sandbox.sh init STATE
#   sandbox.sh run STATE [--release R] [--machine M] [--uname-fails] [--uname-empty]
#                        [--mount-fails] [--user UID] [--env NAME=value | --env -NAME]... [--cwd DIR]
#                        -- CMD ARGS...
#   sandbox.sh changes STATE
#   sandbox.sh kernel-tree STATE RELEASE [ok|fail|slow]
#   sandbox.sh clean STATE
#
# With SANDBOX_EMULATOR set to a qemu-i386 (a static one), every i386 program a
# run starts goes through it: see cmd_emulated(). SANDBOX_I386_RUNTIME names a
# directory with the i386 loader (lib/) and libraries (lib32/) it then loads.
set -euo pipefail
umask 022

TREES=(etc usr boot dev var root)
SANDBOX_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
DROPPED_CAPS=-sys_module,-sys_boot,-sys_rawio,-sys_time
# Few subprocesses: every run of a test goes through here, and forks are slow.
case ${BASH_SOURCE[0]} in
    /*) SELF=${BASH_SOURCE[0]} ;;
    *) SELF=$PWD/${BASH_SOURCE[0]} ;;
esac

die() { echo "sandbox: $*" >&2; exit 125; }

absolute_state() {
    [ -n "${1:-}" ] || die "missing state directory"
    case $1 in
        /*) echo "${1%/}" ;;
        *) echo "$PWD/${1%/}" ;;
    esac
}

require_state() {
    [ -d "$1/fixture" ] && [ -d "$1/upper" ] || die "$1 is not a sandbox state directory (run init first)"
}

# ---------------------------------------------------------------- init

write_recorder() {  # STATE PATH NAME
    local text
    IFS= read -r -d '' text <<EOF || true
#!/bin/sh
# Sandbox fake: records its arguments instead of touching the kernel.
printf '%s\n' "\$*" >>'$1/records/$3.log'
exit 0
EOF
    printf '%s' "$text" >"$1/fixture$2"
}

write_fake_mount() {  # STATE REAL-MOUNT
    local text
    IFS= read -r -d '' text <<EOF || true
#!/bin/sh
# Sandbox fake: the driver's file system is recorded instead of mounted, and
# answered as the test configured it in $1/mount.conf.
case " \$* " in
    *" -t vandorfs "*|*" -tvandorfs "*|*" --types vandorfs "*|*" --types=vandorfs "*) ;;
    *) exec '$2' "\$@" ;;
esac
printf '%s\n' "\$*" >>'$1/records/mount.log'
mode=ok
[ -r '$1/mount.conf' ] && . '$1/mount.conf'
if [ "\$mode" = fail ]; then
    echo "mount (sandbox fake): vandorfs refused on /dev/capi, as the test asked" >&2
    exit 32
fi
exit 0
EOF
    printf '%s' "$text" >"$1/fixture/usr/sbin/mount"
}

write_fake_uname() {  # STATE
    local text
    IFS= read -r -d '' text <<EOF || true
#!/bin/sh
# Sandbox fake: answers as the test configured it in $1/uname.conf.
mode=ok release=3.2.0-4-686-pae machine=i686
[ -r '$1/uname.conf' ] && . '$1/uname.conf'
case \$mode in
    fail) exit 1 ;;
    empty) exit 0 ;;
esac
want=
add() { case " \$want " in *" \$1 "*) ;; *) want="\$want \$1" ;; esac; }
while [ \$# -gt 0 ]; do
    case \$1 in
        --all) want=" s n r v m o" ;;
        --kernel-name) add s ;;
        --nodename) add n ;;
        --kernel-release) add r ;;
        --kernel-version) add v ;;
        --machine) add m ;;
        --processor) add p ;;
        --hardware-platform) add i ;;
        --operating-system) add o ;;
        --help|--version) echo "uname (sandbox fake)"; exit 0 ;;
        -?*) flags=\${1#-}
             while [ -n "\$flags" ]; do
                 f=\${flags%"\${flags#?}"}; flags=\${flags#?}
                 case \$f in
                     a) want=" s n r v m o" ;;
                     s|n|r|v|m|p|i|o) add \$f ;;
                     *) echo "uname: invalid option -- '\$f'" >&2; exit 1 ;;
                 esac
             done ;;
        *) echo "uname: extra operand '\$1'" >&2; exit 1 ;;
    esac
    shift
done
[ -n "\$want" ] || want=" s"
out=
for f in s n r v m p i o; do
    case " \$want " in *" \$f "*) ;; *) continue ;; esac
    case \$f in
        s) v=Linux ;; n) v=sandbox ;; r) v=\$release ;; v) v="#1 SMP sandbox" ;;
        m|p|i) v=\$machine ;; o) v=GNU/Linux ;;
    esac
    out="\${out:+\$out }\$v"
done
printf '%s\n' "\$out"
EOF
    printf '%s' "$text" >"$1/fixture/usr/bin/uname"
}

# The installer's own places that the host happens to have (an earlier
# installation, an empty directory left behind) are hidden, so that every
# sandbox starts from a system without the product, whatever the host carries.
hide_installer_places() {  # STATE
    local path target
    for path in /usr/lib/vandor /etc/.vandor.config /etc/init.d/runcapi.rc /etc/rc.d/runcapi.rc \
        /etc/rc?.d/*vandor /etc/udev/rules.d/*vandor* /usr/include/capi*.h /usr/lib/libcapi* \
        /usr/lib32/libcapi* /usr/lib64/libcapi* /usr/local/bin/capicfg /usr/local/bin/tracer \
        /usr/bin/capicfg /usr/bin/tracer /dev/capi*; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        case $path in
            /usr/bin/*) target=$(readlink "$path") || continue
                        case $target in /usr/lib/vandor/*) ;; *) continue ;; esac ;;
        esac
        mkdir -p "$1/fixture${path%/*}"
        mknod "$1/fixture$path" c 0 0
    done
}

cmd_init() {
    local state
    state=$(absolute_state "${1:-}")
    local t dirs=()
    for t in "${TREES[@]}"; do
        dirs+=("$state/fixture/$t" "$state/upper/$t" "$state/work/$t")
    done
    mkdir -p "${dirs[@]}" "$state/home" "$state/records" "$state/hold/pts" "$state/hold/shm" \
        "$state/fixture/usr/bin" "$state/fixture/usr/sbin" "$state/run/lock"
    chmod 1777 "$state/run/lock"
    # The top layers' roots give each tree's root its mode (/root is 0700).
    local modes i
    modes=($(stat -c %a "${TREES[@]/#//}"))
    for i in "${!TREES[@]}"; do
        if [ "${modes[$i]}" != 755 ]; then
            chmod "${modes[$i]}" "$state/fixture/${TREES[$i]}" "$state/upper/${TREES[$i]}"
        fi
    done
    hide_installer_places "$state"
    # Every start of the wxWidgets library asks this program for the
    # distribution, which costs about a second per run; the installer does not
    # need the answer.
    mknod "$state/fixture/usr/bin/lsb_release" c 0 0
    write_fake_uname "$state"
    local real_mount
    real_mount=$(type -P mount) || die "no mount program on this machine"
    [ ! /usr/sbin/mount -ef "$real_mount" ] || die "the real mount is /usr/sbin/mount, where its fake goes"
    write_fake_mount "$state" "$real_mount"
    local fake
    for fake in insmod rmmod modprobe udevcontrol; do
        write_recorder "$state" "/usr/sbin/$fake" "$fake"
    done
    # The state directory is 0755 so that an unprivileged run reaches its HOME.
    chmod 0755 "$state" "$state/fixture/usr/bin/uname" "$state/fixture/usr/sbin/"{insmod,rmmod,modprobe,udevcontrol,mount}
    chmod 0777 "$state/records"
}

# ---------------------------------------------------------------- run

cmd_run() {
    absolute_state "${1:-}" >/dev/null
    # unshare without --fork: the namespace is this very process, and every
    # later step execs, so the caller's pid ends up being the command's pid.
    exec unshare -m --propagation private -- "$BASH" "$SELF" _inside "$@"
}

# The host's mounts below /dev (pts, shm) stay visible over the /dev overlay:
# they are parked in the state directory while the overlay goes on.
DEV_MOUNTS=()

hold_dev_mounts() {  # STATE
    local id parent major root point rest
    while read -r id parent major root point rest; do
        case $point in /dev/pts|/dev/shm) DEV_MOUNTS+=("${point#/dev/}") ;; esac
    done </proc/self/mountinfo
    local m
    for m in "${DEV_MOUNTS[@]}"; do
        mount --bind "/dev/$m" "$1/hold/$m"
    done
}

restore_dev_mounts() {  # STATE
    local m
    for m in "${DEV_MOUNTS[@]}"; do
        mount --move "$1/hold/$m" "/dev/$m"
    done
}

mount_overlays() {  # STATE
    local t
    for t in "${TREES[@]}"; do
        mount -t overlay overlay \
            -o "lowerdir=$1/fixture/$t:/$t,upperdir=$1/upper/$t,workdir=$1/work/$t" "/$t" \
            || die "cannot mount the overlay on /$t"
    done
}

cmd_inside() {
    local state release=3.2.0-4-686-pae machine=i686 uname_mode=ok mount_mode=ok user= cwd=
    state=$(absolute_state "${1:-}"); shift
    require_state "$state"
    declare -A env=([HOME]="$state/home" [PATH]="$SANDBOX_PATH")
    while [ $# -gt 0 ]; do
        case $1 in
            --release) release=$2; shift 2 ;;
            --machine) machine=$2; shift 2 ;;
            --uname-fails) uname_mode=fail; shift ;;
            --uname-empty) uname_mode=empty; shift ;;
            --mount-fails) mount_mode=fail; shift ;;
            --user) user=$2; shift 2 ;;
            --cwd) cwd=$2; shift 2 ;;
            --env) case $2 in
                       -*) unset "env[${2#-}]" ;;
                       *=*) env[${2%%=*}]=${2#*=} ;;
                       *) die "--env wants NAME=value or -NAME, got '$2'" ;;
                   esac
                   shift 2 ;;
            --) shift; break ;;
            *) die "unknown run option '$1'" ;;
        esac
    done
    [ $# -gt 0 ] || die "run: no command given"

    umask 022
    printf 'mode=%q\nrelease=%q\nmachine=%q\n' "$uname_mode" "$release" "$machine" >"$state/uname.conf"
    printf 'mode=%q\n' "$mount_mode" >"$state/mount.conf"

    local -a ids=()
    if [ -n "$user" ]; then
        chown "$user:$user" "$state/home"
        ids=(--reuid="$user" --regid="$user" --clear-groups)
    fi

    # The real mount, found before the overlay on /usr brings in the fake.
    hash mount
    hold_dev_mounts "$state"
    mount_overlays "$state"
    restore_dev_mounts "$state"
    mount --bind "$state/run" /run || die "cannot mount the private /run"

    cd "${cwd:-$state/home}" || die "cannot enter '${cwd:-$state/home}'"
    local -a assignments=()
    local name
    for name in "${!env[@]}"; do
        assignments+=("$name=${env[$name]}")
    done
    local -a emulation=()
    if [ -n "${SANDBOX_EMULATOR:-}" ]; then
        ( map_ids_of "$$" & )
        # The i386 loader and C library from outside the overlays, where a
        # fixture that removes /usr/lib32 leaves them (qemu looks below this
        # prefix first, for every path that exists there).
        [ -z "${SANDBOX_I386_RUNTIME:-}" ] || assignments+=("QEMU_LD_PREFIX=$SANDBOX_I386_RUNTIME")
        emulation=(unshare --user --mount --propagation private -- "$BASH" "$SELF" _emulated "$SANDBOX_EMULATOR")
    fi
    exec env -i "${assignments[@]}" "${emulation[@]}" \
        setpriv --bounding-set "$DROPPED_CAPS" "${ids[@]}" -- "$@"
}

# The command in a user namespace of its own (every id mapped to itself) with
# a binfmt_misc of its own, in which the emulator is registered for i386
# programs; nothing is registered on the host. It is made now that the
# overlays are up: they cannot be mounted from inside such a namespace. Flag P
# keeps argv[0] (the installer's mode depends on its name), F opens the
# emulator now, so that it is found whatever root a program runs in. mknod of
# a device fails in such a namespace.

# Run in the background by the process PID before it makes its user
# namespace: writes the namespace's id maps from outside, as only a process
# of the parent namespace may map more ids than its own.
map_ids_of() {  # PID
    local own tries=0
    own=$(readlink /proc/self/ns/user)
    while [ "$(readlink "/proc/$1/ns/user" 2>/dev/null)" = "$own" ]; do
        ((++tries < 1000)) || exit 1
        sleep 0.01
    done
    echo '0 0 4294967295' >"/proc/$1/uid_map"
    echo '0 0 4294967295' >"/proc/$1/gid_map"
}

# Until its ids are mapped the process is nobody in the namespace, without
# capabilities; once they are, it starts again as root there.
cmd_emulated() {  # EMULATOR COMMAND...
    local -a map=()
    local tries=0
    while mapfile -t map </proc/self/uid_map && [ ${#map[@]} = 0 ]; do
        ((++tries < 1000)) || die "the user namespace's ids were not mapped"
        sleep 0.01
    done
    exec "$BASH" "$SELF" _emulated_mapped "$@"
}

cmd_emulated_mapped() {  # EMULATOR COMMAND...
    local emulator=$1
    shift
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc \
        || die "cannot mount a private binfmt_misc (Linux 6.7 or later)"
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf ':i386:M::%s:%s:%s:PF' "$magic" "$mask" "$emulator" >/proc/sys/fs/binfmt_misc/register \
        || die "cannot register $emulator"
    exec "$@"
}

# ---------------------------------------------------------------- changes

is_whiteout() {  # PATH
    [ -c "$1" ] && [ "$(stat -c '%t:%T' "$1")" = 0:0 ]
}

is_opaque() {  # PATH
    [ -d "$1" ] && [ "$(getfattr --only-values -n trusted.overlay.opaque "$1" 2>/dev/null)" = y ]
}

# Prints the path of the entry that stood at system path P before the runs
# (fixture layer over host), or fails when there was none.
lower_entry() {  # STATE TREE REL
    local fixture="$1/fixture/$2" host="/$2" rel=$3 prefix= part hidden=
    local IFS=/
    for part in $rel; do
        prefix="$prefix/$part"
        if is_whiteout "$fixture$prefix"; then return 1; fi
        if [ "$prefix" != "/$rel" ] && is_opaque "$fixture$prefix"; then hidden=1; fi
    done
    if [ -e "$fixture/$rel" ] || [ -L "$fixture/$rel" ]; then
        echo "$fixture/$rel"
    elif [ -z "$hidden" ] && { [ -e "$host/$rel" ] || [ -L "$host/$rel" ]; }; then
        echo "$host/$rel"
    else
        return 1
    fi
}

describe() {  # VERB PATH SYSTEM-PATH
    local verb=$1 entry=$2 path=$3
    if [ -L "$entry" ]; then
        printf '%-7s link      %s -> %s\n' "$verb" "$path" "$(readlink "$entry")"
    elif [ -d "$entry" ]; then
        printf '%-7s dir  %s %s%s\n' "$verb" "$(stat -c %04a "$entry")" "$path" \
            "$(is_opaque "$entry" && echo ' (old contents removed)')"
    elif [ -f "$entry" ]; then
        printf '%-7s file %s %s (%s bytes)\n' "$verb" "$(stat -c %04a "$entry")" "$path" "$(stat -c %s "$entry")"
    else
        local major minor
        IFS=: read -r major minor < <(stat -c %t:%T "$entry")
        printf '%-7s node %s %s (%s %d:%d)\n' "$verb" "$(stat -c %04a "$entry")" "$path" \
            "$(stat -c %F "$entry")" "$((16#$major))" "$((16#$minor))"
    fi
}

same_entry() {  # UPPER LOWER
    [ "$(stat -c %F:%a:%u:%g:%t:%T "$1")" = "$(stat -c %F:%a:%u:%g:%t:%T "$2")" ] || return 1
    if [ -L "$1" ]; then
        [ "$(readlink "$1")" = "$(readlink "$2")" ]
    elif [ -f "$1" ]; then
        cmp -s "$1" "$2"
    fi
}

cmd_changes() {
    local state
    state=$(absolute_state "${1:-}")
    require_state "$state"
    local t entry rel lower
    for t in "${TREES[@]}"; do
        while IFS= read -r -d '' entry; do
            rel=${entry#"$state/upper/$t/"}
            case /$t/$rel in /dev/pts|/dev/pts/*) continue ;; esac
            if is_whiteout "$entry"; then
                lower_entry "$state" "$t" "$rel" >/dev/null && printf '%-7s      %s\n' deleted "/$t/$rel"
            elif lower=$(lower_entry "$state" "$t" "$rel"); then
                if [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$lower" ] && [ ! -L "$lower" ]; then
                    # Most directories here are parents the overlay copied up.
                    if is_opaque "$entry" || [ "$(stat -c %a:%u:%g "$entry")" != "$(stat -c %a:%u:%g "$lower")" ]; then
                        describe changed "$entry" "/$t/$rel"
                    fi
                else
                    same_entry "$entry" "$lower" || describe changed "$entry" "/$t/$rel"
                fi
            else
                describe added "$entry" "/$t/$rel"
            fi
        done < <(find "$state/upper/$t" -mindepth 1 -print0 | sort -z)
    done
}

# ---------------------------------------------------------------- kernel-tree

cmd_kernel_tree() {
    local state release=${2:-} variant=${3:-ok}
    state=$(absolute_state "${1:-}")
    require_state "$state"
    [ -n "$release" ] || die "kernel-tree: missing release"
    local tree="$state/fixture/usr/lib/modules/$release/build" delay=
    case $variant in
        ok) ;;
        slow) delay=$'\tsleep 4\n' ;;
        fail) ;;
        *) die "kernel-tree: unknown variant '$variant'" ;;
    esac
    mkdir -p "$tree/include/linux"
    {
        printf '%s\n' \
            "# Test fixture, not a kernel: a stand-in for /lib/modules/$release/build" \
            "# laid down by tests/sandbox/sandbox.sh (variant $variant). Its \"modules\" target" \
            "# compiles SUBDIRS/linux.c against this tree's include directory and links" \
            "# it with SUBDIRS/lcapibase.o into SUBDIRS/lcapi.ko." \
            "" \
            "TREE := \$(CURDIR)" \
            "" \
            "modules:"
        if [ "$variant" = fail ]; then
            printf '\t%s\n' "@echo \"fixture kernel tree: simulated build error in \$(SUBDIRS)\" >&2; exit 1"
        else
            printf '%s' "$delay"
            printf '\t%s\n' \
                "\$(CC) -c -I\$(TREE)/include -D_DRV_LINUX_ -o \$(SUBDIRS)/linux.o \$(SUBDIRS)/linux.c" \
                "\$(LD) -r -o \$(SUBDIRS)/lcapi.ko \$(SUBDIRS)/linux.o \$(SUBDIRS)/lcapibase.o"
        fi
        printf '\n.PHONY: modules\n'
    } >"$tree/Makefile"
}

# ---------------------------------------------------------------- clean

cmd_clean() {
    local state
    state=$(absolute_state "${1:-}")
    [ -d "$state" ] || return 0
    require_state "$state"
    case $state in /|/etc*|/usr*|/boot*|/dev*|/var*|/root*|/home) die "refusing to remove '$state'" ;; esac
    rm -rf --one-file-system -- "$state"
}

# ----------------------------------------------------------------

# (_emulated starts as nobody in its user namespace, and checks its ids itself.)
[ "$EUID" = 0 ] || [ "${1:-}" = _emulated ] || die "must run as root"
command=${1:-}; shift || true
case $command in
    init) cmd_init "$@" ;;
    run) cmd_run "$@" ;;
    _inside) cmd_inside "$@" ;;
    _emulated) cmd_emulated "$@" ;;
    _emulated_mapped) cmd_emulated_mapped "$@" ;;
    changes) cmd_changes "$@" ;;
    kernel-tree) cmd_kernel_tree "$@" ;;
    clean) cmd_clean "$@" ;;
    *) die "usage: sandbox.sh init|run|changes|kernel-tree|clean STATE ..." ;;
esac
