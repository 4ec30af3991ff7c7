#!/usr/bin/env bash
# scripts/add-deb-src.sh against the apt sources a machine may have: one-line
# or deb822 entries, source entries of its own, none at all. Each case runs in
# its own sandbox whose /etc/apt holds only the case's files, with a fake
# apt-get that records its arguments; the case checks the exit status, the
# output, the files written under /etc/apt and the apt-get calls (needs root).
#
#   add_deb_src_test.sh SCRIPT SANDBOX_SCRIPT
set -euo pipefail

script=${1:?add-deb-src.sh}
sandbox=${2:?sandbox.sh}
failures=0
state=

# A sandbox whose /etc/apt has none of the host's entries.
new_state() {
    state=$(mktemp -d /tmp/add-deb-src-test.XXXXXX)
    "$sandbox" init "$state"
    local apt=$state/fixture/etc/apt name
    mkdir -p "$apt/sources.list.d"
    for name in sources.list sources.list.d/debian.sources sources.list.d/vandor-setup-src.sources \
        sources.list.d/vandor-setup-src.list; do
        mknod "$apt/$name" c 0 0
    done
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%q\n' "$state/records/apt-get.log" >"$state/fixture/usr/bin/apt-get"
    chmod 755 "$state/fixture/usr/bin/apt-get"
}

fixture_file() {  # PATH-BELOW-/etc/apt, text on standard input
    rm -f "$state/fixture/etc/apt/$1"
    cat >"$state/fixture/etc/apt/$1"
}

# Runs the script and compares everything it did with the expectation on
# standard input.
expect() {  # CASE
    local status=0 output actual expected
    output=$("$sandbox" run "$state" -- "$script" 2>&1) || status=$?
    actual=$(
        echo "status $status"
        printf '%s\n' "$output" | sed '/^$/d'
        sed 's/^/apt-get /' "$state/records/apt-get.log" 2>/dev/null || true
        if cd "$state/upper/etc/apt" 2>/dev/null; then
            find . -type f | sort | while read -r file; do
                echo "wrote ${file#./}:"
                sed 's/^/| /' "$file"
            done
        fi
    )
    expected=$(cat)
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: $1" >&2
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
        failures=$((failures + 1))
    fi
    "$sandbox" clean "$state"
}

new_state
fixture_file sources.list <<'EOF'
# deb http://old.invalid/debian buster main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.invalid/debian bookworm main

  deb http://security.invalid/debian-security bookworm-security main
EOF
expect "one-line entries" <<'EOF'
status 0
apt-get update -qq
wrote sources.list.d/vandor-setup-src.list:
| deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://archive.invalid/debian bookworm main
| deb-src http://security.invalid/debian-security bookworm-security main
EOF

new_state
fixture_file sources.list <<'EOF'
# The entries are in sources.list.d/debian.sources.
EOF
fixture_file sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://archive.invalid/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main
EOF
expect "deb822 entries" <<'EOF'
status 0
apt-get update -qq
wrote sources.list.d/vandor-setup-src.sources:
| Types: deb-src
| URIs: http://archive.invalid/debian
| Suites: bookworm bookworm-updates
| Components: main
| 
| Types: deb-src
| URIs: http://security.invalid/debian-security
| Suites: bookworm-security
| Components: main
EOF

# The machine's own source entries: nothing to add, no refresh.
new_state
fixture_file sources.list <<'EOF'
deb http://archive.invalid/debian bookworm main
deb-src http://archive.invalid/debian bookworm main
EOF
expect "one-line source entries of its own" <<'EOF'
status 0
EOF

new_state
fixture_file sources.list.d/debian.sources <<'EOF'
Types: deb deb-src
URIs: http://archive.invalid/debian
Suites: bookworm
Components: main
EOF
expect "deb822 source entries of its own" <<'EOF'
status 0
EOF

new_state
fixture_file sources.list.d/vandor-setup-src.list <<'EOF'
deb-src http://archive.invalid/debian bookworm main
EOF
fixture_file sources.list <<'EOF'
deb http://archive.invalid/debian bookworm main
EOF
expect "entries added before" <<'EOF'
status 0
EOF

new_state
fixture_file sources.list <<'EOF'
# deb cdrom:[Debian GNU/Linux 12]/ bookworm main
EOF
expect "no entries" <<'EOF'
status 1
add-deb-src: no Debian entries found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list
EOF

[ "$failures" = 0 ]
