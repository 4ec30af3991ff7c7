#!/usr/bin/env bash
# The machine's own apt sources, read from their files in apt's order: the
# one-line /etc/apt/sources.list, then /etc/apt/sources.list.d/*.list and the
# deb822 /etc/apt/sources.list.d/*.sources by name. The build scripts take
# every archive address from here; none is written into them.
#
#   apt-sources.sh entries
#       prints each enabled binary entry as one line, "deb URI SUITE
#       COMPONENT...", one line per URI and suite (options such as
#       [signed-by=...] and Signed-By: are left out)
#   apt-sources.sh uri SUITE
#       prints the URI of the first entry for SUITE with the component main;
#       without one, fails with a message that names the files it read and
#       the entry to add
set -euo pipefail

apt_dir=/etc/apt

say() { echo "apt-sources: $*" >&2; }

source_files() {
    [ -f "$apt_dir/sources.list" ] && echo "$apt_dir/sources.list"
    local file
    for file in "$apt_dir"/sources.list.d/*; do
        case $file in
            *.list | *.sources) [ -f "$file" ] && echo "$file" ;;
        esac
    done
    return 0
}

one_line_entries() {  # FILE
    awk '
        { sub(/#.*/, "") }
        $1 != "deb" { next }
        {
            line = $0
            sub(/^[ \t]*deb[ \t]+/, "", line)
            sub(/^\[[^]]*\][ \t]*/, "", line)
            n = split(line, field)
            if (n < 2) next
            out = "deb"
            for (i = 1; i <= n; i++) out = out " " field[i]
            print out
        }
    ' "$1"
}

# Stanzas separated by blank lines; field names in any letter case, a value
# may go on in lines that start with white space.
deb822_entries() {  # FILE
    awk '
        function stanza(   nu, ns, i, j, u, s, t, nt, binary) {
            nt = split(types, t)
            for (i = 1; i <= nt; i++) if (t[i] == "deb") binary = 1
            if (binary && tolower(enabled) != "no") {
                nu = split(uris, u); ns = split(suites, s)
                for (i = 1; i <= nu; i++)
                    for (j = 1; j <= ns; j++)
                        print "deb " u[i] " " s[j] (components == "" ? "" : " " components)
            }
            types = uris = suites = components = enabled = field = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { stanza(); next }
        /^[ \t]/ {
            value = $0; gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (field == "types") types = types " " value
            else if (field == "uris") uris = uris " " value
            else if (field == "suites") suites = suites " " value
            else if (field == "components") components = components " " value
            next
        }
        {
            colon = index($0, ":")
            if (colon == 0) { field = ""; next }
            field = tolower(substr($0, 1, colon - 1))
            value = substr($0, colon + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "components") components = value
            else if (field == "enabled") enabled = value
        }
        END { stanza() }
    ' "$1"
}

entries() {
    local file
    while read -r file; do
        case $file in
            *.sources) deb822_entries "$file" ;;
            *) one_line_entries "$file" ;;
        esac
    done < <(source_files)
}

uri() {  # SUITE
    local suite=$1 found
    found=$(entries | awk -v suite="$suite" '
        $3 == suite { for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit } }')
    if [ -n "$found" ]; then
        echo "$found"
        return 0
    fi
    local read_files
    read_files=$(source_files | paste -sd ' ')
    say "no entry for $suite main among the machine's apt sources;" \
        "read: ${read_files:-nothing (none of $apt_dir/sources.list, $apt_dir/sources.list.d/*.list, $apt_dir/sources.list.d/*.sources exists)}"
    say "add the machine's Debian archive, for example this line to $apt_dir/sources.list," \
        "with the address of a Debian mirror you can reach: deb MIRROR-URI $suite main"
    return 1
}

case ${1:-} in
    entries) entries ;;
    uri) uri "${2:?suite}" ;;
    *) say "usage: $0 entries | uri SUITE"; exit 2 ;;
esac
