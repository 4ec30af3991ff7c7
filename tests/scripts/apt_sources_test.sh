#!/usr/bin/env bash
# scripts/apt-sources.sh against the apt sources a machine may have: deb822
# files, the one-line sources.list and .list files, none at all. Each case
# runs in its own sandbox whose /etc/apt holds only the case's files, asks for
# every entry and for the URIs of bookworm and bookworm-security, and compares
# the exit statuses and the whole output with its expectation (needs root).
#
#   apt_sources_test.sh SCRIPT SANDBOX_SCRIPT
set -euo pipefail

script=${1:?apt-sources.sh}
sandbox=${2:?sandbox.sh}
failures=0
state=

# A sandbox whose /etc/apt has none of the host's entries.
new_state() {
    state=$(mktemp -d /tmp/apt-sources-test.XXXXXX)
    "$sandbox" init "$state"
    local apt=$state/fixture/etc/apt
    mkdir -p "$apt/sources.list.d"
    setfattr -n trusted.overlay.opaque -v y "$apt/sources.list.d"
    mknod "$apt/sources.list" c 0 0
}

fixture_file() {  # PATH-BELOW-/etc/apt, text on standard input
    rm -f "$state/fixture/etc/apt/$1"
    cat >"$state/fixture/etc/apt/$1"
}

# Runs each query and compares what it printed and how it ended with the
# expectation on standard input.
expect() {  # CASE
    local actual expected query
    actual=$(
        for query in entries "uri bookworm" "uri bookworm-security"; do
            echo "\$ $query"
            # shellcheck disable=SC2086  # the query's words are the arguments
            "$sandbox" run "$state" -- "$script" $query 2>&1 && echo "status 0" || echo "status $?"
        done
    )
    expected=$(cat)
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: $1" >&2
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
        failures=$((failures + 1))
    fi
    "$sandbox" clean "$state"
}

# deb822: several URIs and suites per stanza, source and disabled stanzas, an
# inline key whose lines go on with white space, field names in any case.
new_state
fixture_file sources.list.d/archive.sources <<'EOF'
# The main archive.
Types: deb deb-src
URIs: http://mirror-a.invalid/debian http://mirror-b.invalid/debian/
Suites: bookworm
  bookworm-updates
Components: main contrib

types: deb
uris: http://disabled.invalid/debian
suites: bookworm-security
components: main
enabled: no

Types: deb-src
URIs: http://sources-only.invalid/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 URIs: http://inside-the-key.invalid/debian
 -----END PGP PUBLIC KEY BLOCK-----
EOF
expect "deb822 entries" <<'EOF'
$ entries
deb http://mirror-a.invalid/debian bookworm main contrib
deb http://mirror-a.invalid/debian bookworm-updates main contrib
deb http://mirror-b.invalid/debian/ bookworm main contrib
deb http://mirror-b.invalid/debian/ bookworm-updates main contrib
deb http://security.invalid/debian-security bookworm-security main
status 0
$ uri bookworm
http://mirror-a.invalid/debian
status 0
$ uri bookworm-security
http://security.invalid/debian-security
status 0
EOF

# One-line entries: options, comments, source lines; an entry without main
# does not count, and sources.list comes before sources.list.d.
new_state
fixture_file sources.list <<'EOF'
# deb http://commented.invalid/debian bookworm main
deb-src http://sources-only.invalid/debian bookworm main
deb [ arch=amd64 signed-by=/usr/share/keyrings/fixture.gpg ] http://other.invalid/repo bookworm stable
  deb [signed-by=/usr/share/keyrings/fixture.gpg] http://archive.invalid/debian bookworm main # trailing comment
EOF
fixture_file sources.list.d/security.list <<'EOF'
deb http://security.invalid/debian-security bookworm-security main non-free-firmware
deb http://later.invalid/debian bookworm main
EOF
fixture_file sources.list.d/ignored.list.save <<'EOF'
deb http://ignored.invalid/debian bookworm-security main
EOF
expect "one-line entries" <<'EOF'
$ entries
deb http://other.invalid/repo bookworm stable
deb http://archive.invalid/debian bookworm main
deb http://security.invalid/debian-security bookworm-security main non-free-firmware
deb http://later.invalid/debian bookworm main
status 0
$ uri bookworm
http://archive.invalid/debian
status 0
$ uri bookworm-security
http://security.invalid/debian-security
status 0
EOF

# No binary entry anywhere: the message names what was read and what to add.
new_state
fixture_file sources.list <<'EOF'
# deb cdrom:[Debian GNU/Linux 12]/ bookworm main
deb-src http://sources-only.invalid/debian bookworm main
EOF
fixture_file sources.list.d/extra.sources <<'EOF'
Types: deb
URIs: http://other.invalid/repo
Suites: nodistro
Components: main
EOF
expect "no archive entry" <<'EOF'
$ entries
deb http://other.invalid/repo nodistro main
status 0
$ uri bookworm
apt-sources: no entry for bookworm main among the machine's apt sources; read: /etc/apt/sources.list /etc/apt/sources.list.d/extra.sources
apt-sources: add the machine's Debian archive, for example this line to /etc/apt/sources.list, with the address of a Debian mirror you can reach: deb MIRROR-URI bookworm main
status 1
$ uri bookworm-security
apt-sources: no entry for bookworm-security main among the machine's apt sources; read: /etc/apt/sources.list /etc/apt/sources.list.d/extra.sources
apt-sources: add the machine's Debian archive, for example this line to /etc/apt/sources.list, with the address of a Debian mirror you can reach: deb MIRROR-URI bookworm-security main
status 1
EOF

# No source files at all.
new_state
expect "no source files" <<'EOF'
$ entries
status 0
$ uri bookworm
apt-sources: no entry for bookworm main among the machine's apt sources; read: nothing (none of /etc/apt/sources.list, /etc/apt/sources.list.d/*.list, /etc/apt/sources.list.d/*.sources exists)
apt-sources: add the machine's Debian archive, for example this line to /etc/apt/sources.list, with the address of a Debian mirror you can reach: deb MIRROR-URI bookworm main
status 1
$ uri bookworm-security
apt-sources: no entry for bookworm-security main among the machine's apt sources; read: nothing (none of /etc/apt/sources.list, /etc/apt/sources.list.d/*.list, /etc/apt/sources.list.d/*.sources exists)
apt-sources: add the machine's Debian archive, for example this line to /etc/apt/sources.list, with the address of a Debian mirror you can reach: deb MIRROR-URI bookworm-security main
status 1
EOF

[ "$failures" = 0 ]
