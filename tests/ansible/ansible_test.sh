#!/usr/bin/env bash
# The Ansible role and playbooks as the build ships them beside the package
# directories, run by Debian's ansible-playbook with the local connection
# inside sandboxes (tests/sandbox/sandbox.sh), against the real x86_64
# package: nothing outside the sandboxes is written but this script's own
# temporary directory, where the logs come back to. Each case checks the
# play's recap for the host (ok, changed, failed), standard error, what the
# run changed on the sandboxed system and the log that came back (needs root).
#
#   ansible_test.sh playbooks SANDBOX_SCRIPT ANSIBLE_DIR
#       ANSIBLE_DIR: the shipped playbooks (build/ansible), beside package/
#   ansible_test.sh meanings README VARS_FILE
#       the role's status meanings are the manual's exit-status table's words
#   ansible_test.sh lint SOURCE_DIR
#       ansible-lint at its default settings finds nothing in the role and
#       playbooks (contrib/ansible); its cache goes to a temporary HOME
set -euo pipefail

failures=0
fail() { echo "FAIL: $current: $*" >&2; failures=$((failures + 1)); }
current=

# ---------------------------------------------------------------- meanings

check_meanings() {  # README VARS_FILE
    python3 - "$1" "$2" <<'PYTHON'
import re
import sys
import yaml

readme, vars_file = sys.argv[1:]
with open(readme, encoding="utf-8") as f:
    section = f.read().split("\n### Exit status\n", 1)[1].split("\n#", 1)[0]
manual = {int(n): text.replace("`", "") for n, text in re.findall(r"^\| (\d+) \| (.*) \|$", section, re.M)}
with open(vars_file, encoding="utf-8") as f:
    role = yaml.safe_load(f)["vandor_capi_status_meanings"]
if not manual:
    sys.exit(f"FAIL: no exit-status table found in {readme}")
failed = False
for status in sorted(set(manual) | set(role)):
    if manual.get(status) != role.get(status):
        print(f"FAIL: status {status}\n  manual: {manual.get(status)}\n  role:   {role.get(status)}", file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
PYTHON
}

# ---------------------------------------------------------------- lint

lint() {  # SOURCE_DIR
    local home status=0
    home=$(mktemp -d /tmp/ansible-lint.XXXXXX)
    (cd "$1" && HOME=$home XDG_CACHE_HOME=$home/.cache ansible-lint --nocolor) || status=$?
    rm -rf "$home"
    return "$status"
}

# ---------------------------------------------------------------- playbooks

sandbox=
ansible_dir=
work=
states=()

cleanup() {
    local state
    for state in "${states[@]}"; do "$sandbox" clean "$state"; done
    rm -rf "$work"
}

# A sandbox whose system has System V runlevel directories, udev rules and
# CAPI files of its own: a library in the 32-bit directory and a header.
new_sandbox() {  # NAME
    local state=$work/$1 level
    "$sandbox" init "$state"
    states+=("$state")
    local fixture=$state/fixture
    for level in 0 1 2 3 4 5 6; do mkdir -p "$fixture/etc/rc$level.d"; done
    mkdir -p "$fixture/etc/init.d" "$fixture/etc/udev/rules.d" "$fixture/usr/lib32" "$fixture/usr/include"
    mknod "$fixture/etc/rc.d" c 0 0
    mknod "$fixture/etc/inittab" c 0 0
    echo 'system library 3' >"$fixture/usr/lib32/libcapi20.so.3"
    echo '/* system capi20.h */' >"$fixture/usr/include/capi20.h"
    # Hidden, so that anything written there shows among the changes.
    mknod "$fixture/root/.ansible" c 0 0
}

# The environment ansible-playbook gets inside the sandbox (besides its HOME
# and PATH): a UTF-8 locale, which it requires, no byte-code files written
# below /usr, no configuration but the test's own. Its temporary files on the
# "target" go to the sandbox's HOME too, not below ~root.
ANSIBLE_ENV=(--env LC_ALL=C.UTF-8 --env PYTHONDONTWRITEBYTECODE=1 --env ANSIBLE_NOCOLOR=1)

# Runs a playbook inside the sandbox STATE for the inventory host HOST; the
# output is left in $out and $err, the host's recap ("ok=N changed=N
# failed=N") in $recap.
play() {  # STATE HOST [SANDBOX-RUN-OPTION...] -- PLAYBOOK [ANSIBLE-PLAYBOOK-ARGUMENT...]
    local state=$work/$1 host=$2
    shift 2
    local -a options=()
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    local playbook=$1
    shift
    "$sandbox" run "$state" "${options[@]}" "${ANSIBLE_ENV[@]}" --env "ANSIBLE_CONFIG=$work/ansible.cfg" \
        --env "ANSIBLE_REMOTE_TEMP=$state/home/.ansible/tmp" -- \
        ansible-playbook -i "$work/hosts" "$ansible_dir/$playbook" --limit "$host" \
        -e "vandor_capi_log_dir=$work/logs" -e vandor_capi_lock_retries=2 -e vandor_capi_lock_delay=1 "$@" \
        >"$work/out" 2>"$work/err" 9>&- || true
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    recap=$(sed -n "s/^$host *: ok=\([0-9]*\) *changed=\([0-9]*\) *unreachable=[0-9]* *failed=\([0-9]*\).*/ok=\1 changed=\2 failed=\3/p" "$work/out")
}

expect_recap() {  # "ok=N changed=N failed=N"
    [ "$recap" = "$1" ] || fail "recap '$recap', expected '$1'"
    [ -z "$err" ] || fail "standard error: $err"
    if [ "$recap" != "$1" ] || [ -n "$err" ]; then
        printf '%s\n' "$out" | sed 's/^/  | /' >&2
    fi
}

expect_output() {  # TEXT
    grep -qF -- "$1" <<<"$out" || fail "the output lacks '$1'"
}

# The host failed with TEXT, which the role follows with where the log is.
expect_failure() {  # HOST TEXT
    local json
    json=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$2. Its log: $work/logs/$1.setup.log")
    expect_output "fatal: [$1]: FAILED! => {\"changed\": false, \"msg\": $json}"
}

changes() {  # NAME
    "$sandbox" changes "$work/$1"
}

expect_changes() {  # NAME EXPECTED-CHANGES
    local actual
    actual=$(changes "$1")
    [ "$actual" = "$2" ] || { fail "the system changed:"; diff <(printf '%s\n' "$2") <(printf '%s\n' "$actual") >&2 || true; }
}

# Outside /dev, where the driver script made its device nodes.
changes_outside_dev() {  # NAME
    changes "$1" | grep -v ' /dev/' || true
}

# Installed by the role from the package PACKAGE with the setup options
# OPTIONS for RELEASE: the installation and its stamp, the system's CAPI
# files in its backup, the staging directory gone.
expect_installed() {  # NAME PACKAGE RELEASE OPTIONS
    local state=$work/$1 stamp
    stamp=$(
        echo "# vandor_capi role: the package, options and kernel of the last complete installation"
        cd "$2" && sha1sum setup data.zip oeminfo.dat de/setup.mo en/setup.mo | sed 's/^/package /'
        echo "options $4"
        echo "release $3"
    )
    [ "$(cat "$state/upper/usr/lib/vandor/ansible.stamp" 2>/dev/null)" = "$stamp" ] \
        || fail "stamp '$(cat "$state/upper/usr/lib/vandor/ansible.stamp" 2>&1)', expected '$stamp'"
    local now
    now=$(changes "$1")
    grep -qxF 'changed link      /usr/lib32/libcapi20.so.3 -> /usr/lib/vandor/libcapi20.so.3' <<<"$now" \
        || fail "the system's library is not linked to the package's: $now"
    cmp -s "$state/upper/usr/lib/vandor/backup/lib/libcapi20.so.3" "$state/fixture/usr/lib32/libcapi20.so.3" \
        || fail "the system's library is not in the backup"
    grep -q 'added   file 0755 /usr/lib/vandor/uninstall ' <<<"$now" || fail "no uninstaller installed: $now"
    if grep -q '/var/tmp/' <<<"$now"; then fail "the package's copy stayed: $now"; fi
}

expect_no_stamp() {  # NAME
    [ ! -e "$work/$1/upper/usr/lib/vandor/ansible.stamp" ] || fail "a stamp was written"
}

# The log that came back to the controller for HOST holds TEXT.
expect_log() {  # HOST TEXT
    grep -qF -- "$2" "$work/logs/$1.setup.log" 2>/dev/null \
        || fail "the log that came back ($work/logs/$1.setup.log) lacks '$2': $(tail -n 5 "$work/logs/$1.setup.log" 2>&1)"
}

begin() {  # CASE
    current=$1
    rm -rf "$work/logs"
}

meaning() {  # STATUS
    python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["vandor_capi_status_meanings"][int(sys.argv[2])])' \
        "$ansible_dir/roles/vandor_capi/vars/main.yml" "$1"
}

run_playbooks() {
    package=$ansible_dir/../package
    [ -x "$package/setup" ] || { echo "FAIL: no package beside $ansible_dir" >&2; exit 1; }
    work=$(mktemp -d /tmp/ansible-test.XXXXXX)
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    unset SANDBOX_EMULATOR
    # The sh-only host has no Python the modules could use: any module run
    # there fails.
    cat >"$work/hosts" <<HOSTS
[isdn_servers]
box ansible_connection=local ansible_python_interpreter=/usr/bin/python3 ansible_become=false

[isdn_servers_sh_only]
box-sh ansible_connection=local ansible_python_interpreter=/nonexistent/python ansible_become=false
HOSTS
    printf '[defaults]\nretry_files_enabled = False\n' >"$work/ansible.cfg"
    local x86=(--machine x86_64 --release 3.2.0-4-amd64)

    # ------------------------------------------------ install, again, update, lock, removal
    new_sandbox a
    "$sandbox" kernel-tree "$work/a" 3.2.0-4-amd64 ok
    "$sandbox" kernel-tree "$work/a" 3.2.0-5-amd64 ok

    begin "a fresh install"
    play a box "${x86[@]}" -- site.yml
    expect_recap "ok=20 changed=1 failed=0"
    expect_installed a "$package" 3.2.0-4-amd64 -q
    expect_log box 'PostInstall finished'
    expect_log box 'make'

    begin "the same again"
    local installed
    installed=$(changes a)
    play a box "${x86[@]}" -- site.yml
    expect_recap "ok=9 changed=0 failed=0"
    expect_changes a "$installed"
    [ ! -e "$work/logs" ] || fail "a log came back from a run that did not start the installer"

    begin "check mode with another data.zip"
    local other=$work/other-package
    cp -a "$package" "$other"
    mkdir -p "$work/zip/3/7/0"
    echo 'one more readme' >"$work/zip/3/7/0/extra.txt"
    (cd "$work/zip" && zip -q "$other/data.zip" 3/7/0/extra.txt)
    cp "$work/a/home/setup.log" "$work/setup.log.before"
    play a box "${x86[@]}" -- site.yml --check -e "vandor_capi_package_x86_64=$other"
    expect_recap "ok=20 changed=1 failed=0"
    expect_changes a "$installed"
    cmp -s "$work/a/home/setup.log" "$work/setup.log.before" || fail "the target's log was written"
    expect_log box 'Installer started on'

    begin "a new kernel release"
    play a box --machine x86_64 --release 3.2.0-5-amd64 -- site.yml
    expect_recap "ok=20 changed=1 failed=0"
    expect_installed a "$package" 3.2.0-5-amd64 -q
    expect_log box '/usr/lib/modules/3.2.0-5-amd64/build'

    begin "the lock held by another run"
    installed=$(changes a)
    local lock=$work/a/run/vandor-setup.lock
    install -m 600 /dev/null "$lock"
    exec 9<>"$lock"
    flock -n 9
    echo $$ >"$lock"
    play a box --machine x86_64 --release 3.2.0-5-amd64 -- site.yml -e vandor_capi_console=true
    exec 9>&-
    expect_recap "ok=20 changed=0 failed=1"
    [ "$(grep -c 'FAILED - RETRYING: \[box\]: Run the installer' <<<"$out")" = 2 ] \
        || fail "not retried twice: $(grep RETRYING <<<"$out")"
    expect_failure box "The installer ended with status 9: $(meaning 9)"
    expect_log box "Another run holds /run/vandor-setup.lock (pid $$); nothing was changed"
    # The installer took the stamp away: the next run installs again.
    [ "$(changes a)" = "$(grep -v ansible.stamp <<<"$installed")" ] || fail "the system changed: $(changes a)"

    begin "removal"
    play a box "${x86[@]}" -- site.yml -e vandor_capi_state=absent
    expect_recap "ok=8 changed=1 failed=0"
    [ -z "$(changes_outside_dev a)" ] || fail "left behind: $(changes_outside_dev a)"
    expect_log box 'Exec(/usr/lib/vandor/runcapi.rc stop)'

    begin "removal again"
    play a box "${x86[@]}" -- site.yml -e vandor_capi_state=absent
    expect_recap "ok=4 changed=0 failed=0"
    [ ! -e "$work/logs" ] || fail "a log came back from a run that did not start the uninstaller"

    # ------------------------------------------------ a kernel the driver cannot be built for
    new_sandbox b
    "$sandbox" kernel-tree "$work/b" 4.19.0-6-amd64 ok

    # "false" from the command line is a string, which counts as true unless read as a boolean.
    begin "check mode on a kernel the driver cannot be built for"
    play b box --machine x86_64 --release 4.19.0-6-amd64 -- site.yml --check -e vandor_capi_force=false
    expect_recap "ok=20 changed=0 failed=1"
    expect_failure box "The installer asked whether it would install ended with status 2: $(meaning 2)"
    expect_changes b ""
    expect_log box 'Installer started on'

    begin "check mode on that kernel, forced"
    play b box --machine x86_64 --release 4.19.0-6-amd64 -- site.yml --check -e vandor_capi_force=true
    expect_recap "ok=20 changed=1 failed=0"
    expect_changes b ""

    # ------------------------------------------------ a kernel tree whose build fails
    new_sandbox c
    "$sandbox" kernel-tree "$work/c" 3.2.0-4-amd64 fail

    begin "a kernel tree whose build fails"
    play c box "${x86[@]}" -- site.yml
    expect_recap "ok=20 changed=1 failed=1"
    expect_failure box "The installer ended with status 6: $(meaning 6)"
    expect_log box 'fixture kernel tree: simulated build error'
    expect_no_stamp c
    grep -q 'added   file 0755 /usr/lib/vandor/uninstall ' <<<"$(changes c)" || fail "the installation did not stay"

    # ------------------------------------------------ the sh-only playbook
    new_sandbox d
    "$sandbox" kernel-tree "$work/d" 3.2.0-4-amd64 ok

    begin "sh only: install"
    play d box-sh "${x86[@]}" -- site-sh-only.yml
    expect_recap "ok=19 changed=1 failed=0"
    expect_installed d "$package" 3.2.0-4-amd64 -q
    expect_log box-sh 'PostInstall finished'

    begin "sh only: the same again"
    installed=$(changes d)
    play d box-sh "${x86[@]}" -- site-sh-only.yml
    expect_recap "ok=9 changed=0 failed=0"
    expect_changes d "$installed"

    begin "sh only: removal"
    play d box-sh "${x86[@]}" -- site-sh-only.yml -e vandor_capi_state=absent
    expect_recap "ok=10 changed=1 failed=0"
    [ -z "$(changes_outside_dev d)" ] || fail "left behind: $(changes_outside_dev d)"
    expect_log box-sh 'Exec(/usr/lib/vandor/runcapi.rc stop)'

    # ------------------------------------------------ the package for the processor
    # Stand-in packages whose setup records which one ran.
    local kind
    for kind in i686 x86_64; do
        mkdir -p "$work/stand-in-$kind"
        printf '#!/bin/sh\necho %s >>/var/tmp/package-that-ran\nexit 3\n' "$kind" >"$work/stand-in-$kind/setup"
        chmod 755 "$work/stand-in-$kind/setup"
    done
    local stand_ins=(-e "vandor_capi_package_i686=$work/stand-in-i686" -e "vandor_capi_package_x86_64=$work/stand-in-x86_64")
    new_sandbox e

    begin "a 32-bit target gets the i686 package"
    play e box --machine i686 -- site.yml --check "${stand_ins[@]}"
    expect_recap "ok=20 changed=1 failed=0"
    begin "a 64-bit target gets the i686 package when there is no x86_64 one"
    play e box --machine x86_64 -- site.yml --check "${stand_ins[@]}" -e vandor_capi_package_x86_64=
    expect_recap "ok=20 changed=1 failed=0"
    current="the package for the processor"
    [ "$(cat "$work/e/upper/var/tmp/package-that-ran" 2>&1)" = $'i686\ni686' ] \
        || fail "the packages that ran: $(cat "$work/e/upper/var/tmp/package-that-ran" 2>&1)"

    [ "$failures" = 0 ]
}

case ${1:-} in
    meanings) check_meanings "${2:?README}" "${3:?vars file}" ;;
    lint) lint "${2:?source directory}" ;;
    playbooks)
        sandbox=${2:?sandbox.sh}
        ansible_dir=$(cd "${3:?shipped ansible directory}" && pwd)
        [ "$(id -u)" = 0 ] || { echo "ansible_test.sh: needs root (sandboxes)" >&2; exit 1; }
        run_playbooks
        ;;
    *) echo "usage: ansible_test.sh playbooks SANDBOX_SCRIPT ANSIBLE_DIR | meanings README VARS_FILE | lint SOURCE_DIR" >&2; exit 2 ;;
esac
