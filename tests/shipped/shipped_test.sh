#!/usr/bin/env bash
# Checks of the shipped installer (the package directory's setup) as a vendor
# ships it: it must start on a machine that has nothing but the C library.
#
#   shipped_test.sh libraries PACKAGE_DIR
#       the program is stripped and needs no library but the C library's own
#       (libc, libm, the loader it names, and libpthread and libdl, which
#       are apart from libc before 2.34) and libgcc_s
#   shipped_test.sh glibc-floor PACKAGE_DIR VERSION
#       no symbol it takes from the C library is newer than GLIBC_VERSION
#   shipped_test.sh minimal-root PACKAGE_DIR SANDBOX_SCRIPT [OLD_ROOT_SCRIPT]
#       in a root that holds only the loader, the libraries of "libraries" and
#       the package (the libraries taken from the root the program was built
#       in when OLD_ROOT_SCRIPT names it, else from this machine), "--help"
#       prints the same usage as on a full system and a Quiet run reads its catalogs and writes its log (needs root; the root
#       is built under a temporary directory and entered with chroot, in a
#       private mount namespace without network; nothing of the host is written).
#       An i386 program runs under the emulator of scripts/fetch-qemu.sh,
#       registered in a binfmt_misc of a private user namespace, as in the
#       sandbox (SANDBOX_EMULATOR)
set -euo pipefail

mode=${1:?mode}
package=$(cd "${2:?package directory}" && pwd)
setup=$package/setup
ALLOWED_LIBRARIES=(libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 libgcc_s.so.1)

fail() { echo "FAIL: $*" >&2; exit 1; }

needed_libraries() {
    readelf -d "$setup" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

# The loader, as the program names it.
interpreter() {
    readelf -l "$setup" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p'
}

allowed() {  # NAME
    local name
    [ "$1" = "$(basename "$(interpreter)")" ] && return 0
    for name in "${ALLOWED_LIBRARIES[@]}"; do
        [ "$1" = "$name" ] && return 0
    done
    return 1
}

check_libraries() {
    local needed name
    needed=$(needed_libraries)
    [ -n "$needed" ] || fail "readelf lists no needed library at all in $setup"
    for name in $needed; do
        allowed "$name" || fail "$setup needs $name (all it needs: $(echo $needed))"
    done
    readelf -S -W "$setup" | grep -q ' \.symtab ' && fail "$setup is not stripped"
    readelf -S -W "$setup" | grep -q ' \.gnu_debuglink ' || fail "$setup does not name its symbol file"
    return 0
}

check_glibc_floor() {  # VERSION
    local floor=$1 newest
    newest=$(objdump -T "$setup" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -u -V | tail -n 1)
    [ -n "$newest" ] || fail "objdump -T shows no GLIBC_ symbol version in $setup"
    if [ "$(printf '%s\n%s\n' "$newest" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
        fail "$setup needs GLIBC_$newest, newer than GLIBC_$floor: $(objdump -T "$setup" | grep "GLIBC_$newest" | awk '{print $NF}' | sort -u | tr '\n' ' ')"
    fi
}

is_i386() {
    readelf -h "$setup" | grep -q 'Class:[[:space:]]*ELF32'
}

# The file the loader would load for NAME, on this machine or, with
# LIBRARY_ROOT set, in that root: the x86_64 one, or for an i386 program the
# plain "(libc6)" one.
LIBRARY_ROOT=
host_library() {  # NAME
    local kind='\(libc6,x86-64\)'
    is_i386 && kind='\(libc6\)'
    ldconfig -C "$LIBRARY_ROOT/etc/ld.so.cache" -p | awk -v name="$1" -v kind="$kind" '$1 == name && $2 ~ kind { print $NF; exit }'
}

copy_into_root() {  # PATH ROOT: PATH as LIBRARY_ROOT has it, links followed there
    local file=$1
    [ -n "$LIBRARY_ROOT" ] && file=$LIBRARY_ROOT$(chroot "$LIBRARY_ROOT" readlink -f "$1")
    mkdir -p "$2$(dirname "$1")"
    cp "$file" "$2$1"
}

check_minimal_root() {  # SANDBOX_SCRIPT [OLD_ROOT_SCRIPT]
    local sandbox=$1
    [ "$(id -u)" = 0 ] || fail "minimal-root needs root (chroot, mount namespace)"
    [ -z "${2:-}" ] || LIBRARY_ROOT=$("$2" root) || fail "no root to take the libraries from"
    local tmp
    tmp=$(mktemp -d /tmp/shipped-test.XXXXXX)
    # shellcheck disable=SC2064
    trap "'$sandbox' clean '$tmp/sandbox' 2>/dev/null; rm -rf '$tmp'" EXIT
    local root=$tmp/root
    # /run holds the run lock, as on every system the installer runs on.
    mkdir -p "$root/pkg" "$root/root" "$root/run"
    cp -a "$package/." "$root/pkg/"

    local interp name path
    interp=$(interpreter)
    [ -n "$interp" ] || fail "$setup names no program interpreter"
    copy_into_root "$interp" "$root"
    for name in $(needed_libraries); do
        allowed "$name" || continue   # anything else stays missing, and the start fails
        [ "$name" = "$(basename "$interp")" ] && continue   # copied above (an i386 program names it too)
        path=$(host_library "$name")
        [ -n "$path" ] || fail "no $name in ${LIBRARY_ROOT:-this machine}"
        copy_into_root "$path" "$root"
    done
    if [ -n "$LIBRARY_ROOT" ]; then
        # The C library in the minimal root is the one of the build's root.
        local wanted got
        wanted=$(chroot "$LIBRARY_ROOT" getconf GNU_LIBC_VERSION | sed 's/^glibc //')
        got=$(grep -a -o -m 1 'GNU C Library ([^)]*) [a-z ]*version [0-9.]*[0-9]' "$root$(host_library libc.so.6)" | sed -n '1s/.* version //p')
        [ "$got" = "$wanted" ] || fail "the minimal root's C library is '$got', not the build root's $wanted"
    fi

    # An i386 program: the emulator, registered in a binfmt_misc of a user
    # namespace of its own (root mapped to root), opened before the chroot.
    local -a emulation=()
    if is_i386; then
        SANDBOX_EMULATOR=$("$(dirname "$0")/../../scripts/fetch-qemu.sh") || fail "no emulator for $setup"
        export SANDBOX_EMULATOR
        local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
        local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
        emulation=(unshare --user --map-root-user --mount --propagation private -- sh -c
            "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
             printf ':i386:M::%s:%s:%s:PF' '$magic' '$mask' \"\$SANDBOX_EMULATOR\" >/proc/sys/fs/binfmt_misc/register &&
             exec \"\$@\"" emulated)
    fi

    in_root() {  # OUT ERR ARGS...
        local out=$1 err=$2
        shift 2
        env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin SANDBOX_EMULATOR="${SANDBOX_EMULATOR:-}" \
            timeout 60 unshare --mount --propagation private --net -- "${emulation[@]}" \
            setpriv --bounding-set -sys_module,-sys_boot,-sys_rawio,-sys_time -- \
            env -u SANDBOX_EMULATOR chroot "$root" /pkg/setup "$@" >"$out" 2>"$err"
    }

    # The usage, against the same program on a full (sandboxed) system.
    local status=0
    "$sandbox" init "$tmp/sandbox"
    "$sandbox" run "$tmp/sandbox" -- "$setup" --help >"$tmp/full.out" 2>"$tmp/full.err" || status=$?
    [ "$status" = 0 ] || fail "setup --help on the full system ended with $status: $(cat "$tmp/full.err")"
    grep -q '^Usage: setup \[-r <str>\] \[-p <str>\]' "$tmp/full.err" || fail "no usage on the full system: $(cat "$tmp/full.err")"

    in_root "$tmp/help.out" "$tmp/help.err" --help || status=$?
    [ "$status" = 0 ] || fail "setup --help in the minimal root ended with $status: $(cat "$tmp/help.err")"
    [ -s "$tmp/help.out" ] && fail "setup --help wrote to standard output: $(cat "$tmp/help.out")"
    cmp -s "$tmp/help.err" "$tmp/full.err" \
        || fail "setup --help in the minimal root: $(diff "$tmp/full.err" "$tmp/help.err")"

    # A Quiet run: no kernel can be found in this root, so it ends with status
    # 2 before changing anything, after logging the failed check in English
    # (no locale data here), which only the package's en catalog provides.
    in_root "$tmp/quiet.out" "$tmp/quiet.err" -q || status=$?
    [ "$status" = 2 ] || fail "setup -q in the minimal root ended with $status, not 2: $(cat "$tmp/quiet.err")"
    [ -s "$tmp/quiet.out" ] && fail "setup -q wrote to standard output: $(cat "$tmp/quiet.out")"
    # The check's own uname runs fail here (no such program) without a word,
    # and the library starts nothing else: nothing may appear (a missing
    # library, a lost catalog).
    [ -s "$tmp/quiet.err" ] && fail "setup -q in the minimal root wrote to standard error: $(cat "$tmp/quiet.err")"
    local log=$root/root/setup.log
    [ -f "$log" ] || fail "setup -q wrote no log"
    head -n 1 "$log" | grep -q '^--- Installer started on ' || fail "log does not start with its header: $(cat "$log")"
    grep -q 'The Linux kernel version could not be determined' "$log" || fail "log has no English kernel check: $(cat "$log")"
    grep -q 'Linux Kernel Version konnte nicht' "$log" && fail "log has the untranslated text: $(cat "$log")"
    [ -e "$root/usr/lib/vandor" ] && fail "setup -q changed the root: $(find "$root/usr/lib/vandor")"
    return 0
}

case $mode in
    libraries) check_libraries ;;
    glibc-floor) check_glibc_floor "${3:?version}" ;;
    minimal-root) check_minimal_root "${3:?sandbox script}" "${4:-}" ;;
    *) fail "unknown mode $mode" ;;
esac
