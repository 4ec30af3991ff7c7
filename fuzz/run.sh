#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-sanitized/ (the build that also
# runs the sanitized tests; FUZZ_BUILD_DIR names another) and runs each of them
# for SECONDS (default 30) on a copy of its seed corpus in fuzz/corpus/ (the copy
# may grow; the repository's corpus does not), as many runs at once as there
# are cores (FUZZ_JOBS), so that each has a core of its own. Prints the
# executions of each target; fails when any of them finds a crash, a hang or a
# leak, whose input is then kept in BUILD/artifacts/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
targets=(entry_name expand inittab oeminfo payload)
build=${FUZZ_BUILD_DIR:-build-sanitized}
parallel=${FUZZ_JOBS:-$(nproc)}

# FUZZ_BUILT=1: the targets are built already (scripts/test.sh runs the tests
# of the same build meanwhile).
if [ "${FUZZ_BUILT:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DSETUP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target fuzz_targets >/dev/null
fi

# The targets write files on every execution: a file system in memory keeps
# that from turning into disk traffic.
scratch_parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Reports on standard error, into each target's log: the build's own default
# sends them to its sanitizer-reports directory, which belongs to the tests.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=0:log_path=stderr
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1

# Five whole runs on two cores would leave one core idle while the last one
# runs alone. Where the targets do not divide evenly among the cores, the
# first target (entry_name: its corpus is small, so a run of it starts at
# once) runs instead as two halves of its time side by side, last, on one
# corpus: the same processor time, and every core busy to the end.
runs=()   # TARGET:PART:SECONDS
split=
if ((${#targets[@]} % parallel != 0 && seconds >= 2)); then
    split=${targets[0]}
fi
for target in "${targets[@]}"; do
    [ "$target" = "$split" ] || runs+=("$target:whole:$seconds")
done
if [ -n "$split" ]; then
    runs+=("$split:1:$((seconds - seconds / 2))" "$split:2:$((seconds / 2))")
fi

for target in "${targets[@]}"; do
    mkdir -p "$scratch/corpus/$target" "$scratch/tmp/$target" "$PWD/$build/artifacts/$target"
    cp fuzz/corpus/"$target"/* "$scratch/corpus/$target"/
done

# Runs one part of a target and leaves its exit status in SCRATCH/TARGET.PART.status.
fuzz_run() {  # TARGET PART SECONDS
    local target=$1 part=$2 status=0
    TMPDIR=$scratch/tmp/$target "$build/fuzz/fuzz_$target" \
        -max_total_time="$3" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$PWD/$build/artifacts/$target/" "$scratch/corpus/$target" \
        >"$scratch/$target.$part.log" 2>&1 || status=$?
    echo "$status" >"$scratch/$target.$part.status"
}

for run in "${runs[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do
        wait -n || true
    done
    IFS=: read -r target part run_seconds <<<"$run"
    fuzz_run "$target" "$part" "$run_seconds" &
done
wait

failed=()
for target in "${targets[@]}"; do
    status=0 executions=0
    for status_file in "$scratch/$target".*.status; do
        part=${status_file%.status}
        part_status=$(cat "$status_file")
        [ "$part_status" = 0 ] || [ "$status" != 0 ] || status=$part_status
        part_executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$part.log" | tail -n1)
        executions=$((executions + ${part_executions:-0}))
    done
    if [ "$status" -eq 0 ]; then
        printf 'fuzz: %-10s %10s executions in %s s, clean\n' "$target" "$executions" "$seconds"
    else
        printf 'fuzz: %-10s FAILED (exit status %s) after %s executions; inputs in %s\n' \
            "$target" "$status" "$executions" "$build/artifacts/$target" >&2
        cat "$scratch/$target".*.log | grep -E 'ERROR|SUMMARY|fuzz check failed|library assertion|outside the scratch|runtime error|Test unit written' \
            | head -n 20 >&2 || true
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
