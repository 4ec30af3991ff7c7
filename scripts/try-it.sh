#!/usr/bin/env bash
# Builds the x86_64 package, then installs the sample package and uninstalls it again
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

# The build's lines worth showing: the steps with names of their own (the
# shipped program, the package's files), the links, and a compile line at
# every tenth of the build; each with the build's percentage.
progress_lines() {
    awk '
        match($0, /^\[ *[0-9]+%\] /) {
            percent = substr($0, 2, RLENGTH - 4) + 0
            step = substr($0, RLENGTH + 1); sub(/ .*/, "", step)
            if (step == "Built" || step == "Scanning" || step == "Sample") next
            if (step == "Building" && seen && percent < shown + 10) next
            seen = 1; shown = percent
            print "  " $0; fflush()
            next
        }
        /^build-old-root: / { print "  " $0; fflush() }
    '
}

# The x86_64 package directory alone (build/package/): the i686 one and the
# tests are the test command's. The whole output goes to a log, shown when the
# build fails.
build_package() {
    local log=build/try-it-build.log started=$SECONDS status=0
    mkdir -p build
    echo "try-it: building the installer for x86_64 (in the Debian 11 root) and the sample package;" \
        "the build's whole output goes to $log"
    { cmake -S . -B build && cmake --build build -j"$(nproc)" --target package_dir_x86_64; } 2>&1 \
        | tee "$log" | progress_lines || status=$?
    if [ "$status" != 0 ]; then
        cat "$log" >&2
        echo "try-it: the build failed (its whole output is above, and in $log)" >&2
        exit 1
    fi
    echo "try-it: built in $((SECONDS - started)) s"
}

# Shows what a command writes into DIR/output and types Enter into
# DIR/answers at each of its questions (output that ends in "[Y/n] " and
# waits), as a terminal shows it: each Enter as the line end after its
# question. Ends with the output, or once DIR/done says that the command has
# ended (whatever it left running may hold its output open).
show_and_answer() {  # DIR
    local line pending='' read_status from to
    exec {to}>"$1/answers" {from}<"$1/output"
    for (( ; ; )); do
        read_status=0
        IFS= read -r -t 0.5 -u "$from" line || read_status=$?
        if [ "$read_status" = 0 ]; then
            printf '%s\n' "$pending$line"
            pending=''
        elif [ "$read_status" -gt 128 ]; then   # timed out, with what came of the line so far
            pending+=$line
            if [[ $pending == *'[Y/n] ' ]]; then
                printf '%s\n' "$pending"
                pending=''
                # The command waits for the answer; should it be gone all the
                # same, the answer is dropped.
                (trap '' PIPE; printf '\n' >&"$to") 2>/dev/null || true
            elif [ -e "$1/done" ]; then
                printf '%s' "$pending"
                break
            fi
        else   # the end of the output
            printf '%s' "$pending$line"
            break
        fi
    done
}

# Runs COMMAND in the foreground (Ctrl-C reaches it as at a terminal) with
# Enter typed at each of its questions; its standard output and error are
# shown together, in their order, and all of them.
run_answering() {  # COMMAND...
    local dir status=0 shower
    dir=$(mktemp -d /tmp/try-it-dialogue.XXXXXX)
    mkfifo "$dir/answers" "$dir/output"
    show_and_answer "$dir" &
    shower=$!
    "$@" <"$dir/answers" >"$dir/output" 2>&1 || status=$?
    touch "$dir/done"
    wait "$shower" || true
    rm -r "$dir"
    return "$status"
}

./scripts/install-deps.sh x86_64
build_package

before=$(installer_places)

state=$(mktemp -d /tmp/try-it.XXXXXX)
trap '"$sandbox" clean "$state"' EXIT
"$sandbox" init "$state"
"$sandbox" kernel-tree "$state" "$release" ok

banner() { printf '\n===== %s =====\n' "$*"; }

banner "Installing (uname -r: $release, uname -m: $machine; Enter is typed at every question)"
run_answering "$sandbox" run "$state" --release "$release" --machine "$machine" -- "$PWD/build/package/setup" || true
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
