#!/bin/sh
# The target's side of the role where only sh runs there (no Python the
# modules can use): run through Ansible's script module, with the package
# appended below the line __PACKAGE__ as a tar archive (probe, install).
#
#   vandor-capi.sh pack PACKAGE DIR
#       on the controller: packs the package directory into DIR/package.tar
#       and makes DIR/vandor-capi.sh, this script with it appended
#   vandor-capi.sh probe STAGING
#       unpacks the package into a new directory below STAGING and asks the
#       installer whether it would install: Normal mode without input, with
#       HOME in that directory, changes nothing but that log
#   vandor-capi.sh install STAGING STAMP SETUP-OPTION...
#       unpacks it the same way and installs; after status 0 writes STAMP
#       (the role's record of what is installed) into the installation
#   vandor-capi.sh remove
#       runs the installed uninstaller
#
# Exits with the installer's status, or 125 when it could not be started.
# The log of the user the installer ran as (the probe's own log) follows the
# line "--- setup.log ---" on standard output. The directory below STAGING is
# removed again.
INSTALL_DIR=/usr/lib/vandor
STAMP_PATH=$INSTALL_DIR/ansible.stamp

fail() {
    echo "vandor-capi.sh: $*" >&2
    exit 125
}

show_log() {  # LOG
    echo '--- setup.log ---'
    if [ -f "$1" ]; then cat "$1"; fi
}

# The package, from the tar archive after the line __PACKAGE__ of this file.
unpack() {  # STAGING
    work=$(mktemp -d "$1/vandor-capi.XXXXXX") || fail "cannot make a directory in $1"
    trap 'rm -rf "$work"' EXIT
    line=$(awk '$0 == "__PACKAGE__" { print NR + 1; exit }' "$0")
    [ -n "$line" ] || fail "no package appended to $0"
    mkdir "$work/package" || fail "cannot make $work/package"
    tail -n +"$line" "$0" | (cd "$work/package" && tar -xof -) || fail "cannot unpack the package into $work/package"
    [ -f "$work/package/setup" ] || fail "the package has no setup"
}

umask 022
mode=${1:-}
[ $# -gt 0 ] && shift
case $mode in
    pack)
        [ $# = 2 ] || fail "usage: $0 pack PACKAGE DIR"
        tar -C "$1" -cf "$2/package.tar" . || fail "cannot pack $1 into $2/package.tar"
        cat "$0" "$2/package.tar" >"$2/vandor-capi.sh" || fail "cannot write $2/vandor-capi.sh"
        exit 0
        ;;
    probe)
        [ $# = 1 ] || fail "usage: $0 probe STAGING"
        unpack "$1"
        HOME=$work
        export HOME
        "$work/package/setup" -r "$work/package" </dev/null
        status=$?
        show_log "$work/setup.log"
        exit $status
        ;;
    install)
        [ $# -ge 2 ] || fail "usage: $0 install STAGING STAMP SETUP-OPTION..."
        unpack "$1"
        stamp=$2
        shift 2
        # A run that does not end with status 0 leaves no stamp behind.
        rm -f "$STAMP_PATH"
        "$work/package/setup" "$@" -r "$work/package" </dev/null
        status=$?
        if [ $status = 0 ]; then
            printf '%s\n' "$stamp" >"$STAMP_PATH" || echo "vandor-capi.sh: cannot write $STAMP_PATH" >&2
        fi
        show_log "$HOME/setup.log"
        exit $status
        ;;
    remove)
        [ -e "$INSTALL_DIR/uninstall" ] || fail "nothing installed: no $INSTALL_DIR/uninstall"
        "$INSTALL_DIR/uninstall" -q -r "$INSTALL_DIR" </dev/null
        status=$?
        show_log "$HOME/setup.log"
        exit $status
        ;;
    *)
        fail "usage: $0 probe|install|remove ..."
        ;;
esac
exit 125
__PACKAGE__
