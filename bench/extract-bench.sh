#!/usr/bin/env bash
# Extraction benchmark: the installer's payload extraction against bsdtar and
# unzip on the same archives, in the same place.
#
#   sudo bench/extract-bench.sh [--scale N] [--rounds R]
#
# Builds three payloads (data.zip) in the installer's entry-name scheme, every
# entry "1/2/0/NAME" (installation directory, console tools, any platform):
#   big     one entry of 1 GiB of text-like data, deflated to about a third
#   many    20 000 entries of 4 to 64 KiB, deflated
#   stored  one stored entry of 512 MiB
# --scale N divides the big and stored sizes and the number of the many entries
# by N (default 1); --rounds R runs every measurement R times (default 5).
#
# Each round, for each payload, one after the other in a fresh sandbox, in an
# order that turns from round to round:
#   copy     tests/drivers/payload_driver: the installer's CopyFiles alone
#   check    tests/drivers/payload_driver: the installer's CheckPayload alone,
#            which reads and inflates every entry and writes nothing
#   setup    the whole installer run, `setup -s -f -c`, kernel 4.9.0 (no module
#            is built), copy lines to a file; it checks the payload before it
#            copies it
#   bsdtar   bsdtar -xf data.zip -C /usr/lib/vandor
#   bsdtar+sync  the same, then sync -f /usr/lib/vandor: the files on disk when
#            it ends, as the installer's are when it says it is done
#   unzip    unzip -o -q data.zip -d /usr/lib/vandor
# (bench/run-tools.sh). All of them write through the same overlay on /usr into
# the same file system; the host is never written. Each fresh sandbox first
# gets one untimed extraction (the first writes after the last sandbox's files
# were deleted cost much more system time). Before each run
# /usr/lib/vandor is removed, earlier writes are synced and data.zip is read
# into the page cache. Wall time is taken around the tool's own process inside
# the sandbox (the sandbox's set-up is not counted); peak memory is its maximum
# resident set size (GNU time %M). Every run must extract every file whole.
#
# Prints per payload and tool the median wall time and its ratio to bsdtar's,
# the median processor time (user and system) and its ratio to bsdtar's, the
# medians of user and of system time on their own (on a virtual machine the
# system time of the writes varies most from run to run), the median peak
# memory, and the median time of GetPayloadSize on the "many"
# payload. Processor time is the steadier figure on a machine that is busy
# with other work; wall time is what a user waits. BUILD_DIR (default build)
# is the CMake build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --scale) scale=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "usage: $0 [--scale N] [--rounds R]" >&2; exit 2 ;;
    esac
done
case $scale$rounds in *[!0-9]*) echo "extract-bench: --scale and --rounds take whole numbers" >&2; exit 2 ;; esac
((scale >= 1 && rounds >= 1)) || { echo "extract-bench: --scale and --rounds must be at least 1" >&2; exit 2; }
if [ "$(id -u)" != 0 ]; then
    echo "extract-bench needs root: the sandbox is a private mount namespace with overlay mounts." >&2
    exit 1
fi

build=${BUILD_DIR:-build}
sandbox=$PWD/tests/sandbox/sandbox.sh
release=4.9.0            # no supported kernel: the installer builds no module
shapes=(big many stored)
tools=(copy check setup bsdtar bsdtar+sync unzip)

./scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target package_dir makepayload payload_driver >/dev/null
build=$(cd "$build" && pwd)

work=$(mktemp -d /tmp/extract-bench.XXXXXX)
state=$work/state
cleanup() {
    "$sandbox" clean "$state" 2>/dev/null || true
    rm -rf --one-file-system -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log() { printf '%s\n' "$*" >&2; }

# ---------------------------------------------------------------- payloads

cc -O2 -o "$work/gendata" bench/gendata.c

# make_package SHAPE: $work/SHAPE holds a package directory whose data.zip is the payload.
make_package() {
    local shape=$1 package=$work/$1 source=$work/source-$1
    mkdir -p "$package" "$source"
    cp -a "$build/package/setup" "$build/package/oeminfo.dat" "$build/package/de" "$build/package/en" "$package/"
    case $shape in
        big)
            "$work/gendata" text $(((1 << 30) / scale)) 1 >"$source/big.txt"
            echo "1 2 0 big.txt" >"$source/manifest"
            "$build/tools/makepayload" "$package/data.zip" "$source/manifest" ;;
        many)
            "$work/gendata" files "$source" $((20000 / scale)) 4096 65536 2 >"$source/manifest"
            "$build/tools/makepayload" "$package/data.zip" "$source/manifest" ;;
        stored)
            "$work/gendata" text $(((512 << 20) / scale)) 3 >"$source/stored.txt"
            echo "1 2 0 stored.txt" >"$source/manifest"
            "$build/tools/makepayload" -0 "$package/data.zip" "$source/manifest" ;;
    esac
    # What a complete extraction writes: number of files and bytes.
    find "$source" -type f ! -name manifest -printf '%s\n' |
        awk '{ n++; s += $1 } END { print n, s }' >"$work/$shape.expected"
    rm -rf -- "$source"
    log "payload $shape: $(cat "$work/$shape.expected") (files, bytes), data.zip $(stat -c %s "$package/data.zip") bytes"
}

for shape in "${shapes[@]}"; do
    make_package "$shape"
done

# ---------------------------------------------------------------- measuring

# fresh_sandbox: a sandbox with nothing installed.
fresh_sandbox() {
    "$sandbox" clean "$state"
    "$sandbox" init "$state"
}

# check_runs SHAPE RESULTS: every run succeeded and extracted every file whole.
check_runs() {
    local tool seconds rss status files bytes
    while read -r tool seconds rss status files bytes _; do
        if [ "$status" != 0 ]; then
            log "extract-bench: $tool on $1 ended with status $status:"
            tail -n 20 "$work/$tool.out" >&2
            exit 1
        fi
        local expected
        expected=$(cat "$work/$1.expected")
        [ "$tool" != check ] || expected="0 0"
        if [ "$files $bytes" != "$expected" ]; then
            log "extract-bench: $tool on $1 wrote $files files of $bytes bytes, expected $expected"
            exit 1
        fi
    done <"$2"
}

# time_size: seconds GetPayloadSize takes on the "many" payload.
time_size() {
    local step bytes seconds
    read -r step bytes seconds < <("$sandbox" run "$state" --release "$release" -- \
        "$build/tests/drivers/payload_driver" "$work/many" size)
    [ "$bytes" = "$(cut -d' ' -f2 "$work/many.expected")" ] || { log "extract-bench: size $bytes is wrong"; exit 1; }
    echo "$seconds"
}

results=$work/results.txt   # lines: SHAPE TOOL ROUND SECONDS KIB CPU_SECONDS USER_SECONDS SYSTEM_SECONDS
: >"$results"
for ((round = 1; round <= rounds; round++)); do
    # The order of the tools turns from round to round.
    order=()
    for ((k = 0; k < ${#tools[@]}; k++)); do
        order+=("${tools[(k + round - 1) % ${#tools[@]}]}")
    done
    for shape in "${shapes[@]}"; do
        fresh_sandbox
        : >"$work/round.txt"
        "$sandbox" run "$state" --release "$release" -- "$PWD/bench/run-tools.sh" \
            "$work/round.txt" "$work/$shape" "$build/tests/drivers/payload_driver" "${order[@]}"
        check_runs "$shape" "$work/round.txt"
        while read -r tool seconds rss _ _ _ cpu user system; do
            echo "$shape $tool $round $seconds $rss $cpu $user $system" >>"$results"
            log "round $round: $shape $tool $seconds s, $rss KiB, cpu $cpu s (user $user, system $system)"
        done <"$work/round.txt"
    done
    echo "size - $round $(time_size) 0 0 0 0" >>"$results"
done

# ---------------------------------------------------------------- report

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pick() {  # SHAPE TOOL FIELD
    awk -v s="$1" -v t="$2" -v f="$3" '$1 == s && $2 == t { print $f }' "$results" | median
}

echo
echo "Extraction, medians of $rounds round(s), scale 1/$scale, $(nproc) cores"
printf '%-8s %-11s %9s %9s %9s %9s %9s %9s %10s\n' payload tool "wall s" "/bsdtar" "cpu s" "/bsdtar" "user s" "system s" "peak MiB"
for shape in "${shapes[@]}"; do
    wall_reference=$(pick "$shape" bsdtar 4)
    cpu_reference=$(pick "$shape" bsdtar 6)
    for tool in "${tools[@]}"; do
        awk -v s="$shape" -v t="$tool" -v w="$(pick "$shape" "$tool" 4)" -v wr="$wall_reference" \
            -v c="$(pick "$shape" "$tool" 6)" -v cr="$cpu_reference" -v m="$(pick "$shape" "$tool" 5)" \
            -v u="$(pick "$shape" "$tool" 7)" -v y="$(pick "$shape" "$tool" 8)" \
            'BEGIN { printf "%-8s %-11s %9.3f %9s %9.2f %9s %9.2f %9.2f %10.1f\n", s, t, w, ratio(w, wr), c, ratio(c, cr), u, y, m / 1024 }
             # Processor time is counted in hundredths: too short a run has none.
             function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }'
    done
done
printf 'GetPayloadSize on %s entries: %.4f s (median)\n' "$(cut -d' ' -f1 "$work/many.expected")" "$(pick size - 4)"
