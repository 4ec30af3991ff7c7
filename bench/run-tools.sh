#!/usr/bin/env bash
# Part of extract-bench.sh; runs inside the test sandbox (never on the host).
#
#   run-tools.sh RESULTS PACKAGE_DIR DRIVER TOOL...
#
# Extracts PACKAGE_DIR/data.zip into /usr/lib/vandor once with each TOOL (copy,
# setup, bsdtar, bsdtar+sync, unzip), in the order given; the tool check only
# reads it, as the installer's payload check does. bsdtar+sync is bsdtar
# followed by sync -f on the target: its files on disk before it ends, as the
# installer's are before its final message. Before each one /usr/lib/vandor is
# removed, the writes of the one before are synced and data.zip is read into
# the page cache. An untimed extraction with bsdtar comes first: the first
# writes into a fresh sandbox, after the last one's files were deleted, cost
# the file system much more system time than later ones, and that would fall
# on whichever tool the order puts first. Appends to RESULTS one line per tool:
#   TOOL SECONDS PEAK_KIB STATUS FILES BYTES CPU_SECONDS USER_SECONDS SYSTEM_SECONDS
# FILES and BYTES count the payload files found afterwards; CPU_SECONDS is user
# and system time together.
set -u

results=$1 package=$2 driver=$3
shift 3
target=/usr/lib/vandor
scratch=$(dirname "$results")

mkdir -p "$target"
bsdtar -xf "$package/data.zip" -C "$target"
rm -rf "$target"

for tool in "$@"; do
    case $tool in
        copy) command=("$driver" "$package" copy) ;;
        check) command=("$driver" "$package" check) ;;
        setup) command=("$package/setup" -s -f -c) ;;
        bsdtar) command=(bsdtar -xf "$package/data.zip" -C "$target") ;;
        bsdtar+sync) command=(sh -c 'bsdtar -xf "$1" -C "$2" && sync -f "$2"' sh "$package/data.zip" "$target") ;;
        unzip) command=(unzip -o -q "$package/data.zip" -d "$target") ;;
        *) echo "run-tools: unknown tool $tool" >&2; exit 2 ;;
    esac
    rm -rf "$target"
    case $tool in bsdtar*) mkdir -p "$target" ;; esac
    sync
    cat "$package/data.zip" >/dev/null

    start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$scratch/usage" "${command[@]}" >"$scratch/$tool.out" 2>&1
    status=$?
    end=$EPOCHREALTIME

    # The payload files, wherever the tool put them (bsdtar and unzip keep the
    # entry's path, 1/2/0/NAME).
    found=$(find "$target" -type f \( -name big.txt -o -name stored.txt -o -name 'f[0-9][0-9][0-9][0-9][0-9]' \) \
                -printf '%s\n' 2>/dev/null | awk '{ n++; s += $1 } END { print n + 0, s + 0 }')
    read -r rss user system < <(tail -n 1 "$scratch/usage")
    echo "$tool $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $rss $status $found" \
        "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }') $user $system" >>"$results"
done
rm -rf "$target"
