#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test; then
# builds everything again with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage instrumentation (build-sanitized/) and runs every test
# there too; then runs each fuzz target of that same build for FUZZ_SECONDS
# (default 30). After the plain tests, the sandbox tests run again against the
# i686 package under emulation (tests/i386/emulated_tests.sh; EMULATE=0 leaves
# them out). The sanitized build is made while the plain tests run: those
# mostly wait. The sanitized tests keep both processors busy: fuzzing beside
# them would get too little processor time to be worth as much. SANITIZE=0
# leaves out the sanitized tests, FUZZ_SECONDS=0 the fuzzing (quicker runs
# while working). TEST_JOBS sets how many tests run at once. With ccache
# installed, compiling goes through it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Busy and idle clock ticks of all processors together, from /proc/stat.
processor_ticks() {
    awk '/^cpu / { print $2 + $3 + $4 + $7 + $8, $5 + $6 }' /proc/stat
}

# Runs a stage and prints how long it took and how busy the processors were
# meanwhile (the whole machine: a stage beside another counts both).
stage() {  # NAME COMMAND...
    local name=$1 started=$SECONDS status=0 busy idle
    shift
    read -r busy idle < <(processor_ticks)
    "$@" || status=$?
    echo "test: $name took $((SECONDS - started)) s," \
        "processors $(processor_ticks | awk -v b="$busy" -v i="$idle" '{ t = $1 - b + $2 - i; printf "%d", t ? 100 * ($1 - b) / t : 0 }') % busy"
    return "$status"
}

# The sandbox tests spend most of their time waiting (namespace start-up,
# answers typed after a delay, slow fakes), so three of them share a core.
test_jobs() {
    echo "${TEST_JOBS:-$(($(nproc) * 3))}"
}

# A machine that built this code before (another clone included) compiles
# only what changed.
LAUNCHER=()
if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    # The tests use precompiled headers, which ccache caches only with these.
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi

PLAIN_BUILD=${BUILD_DIR:-build}

plain_build() {
    cmake -S . -B "$PLAIN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" >/dev/null
    cmake --build "$PLAIN_BUILD" -j"$(nproc)"
}

plain_tests() {
    (cd "$PLAIN_BUILD" && ctest -j"$(test_jobs)" --output-on-failure)
}

emulated_tests() {
    tests/i386/emulated_tests.sh "$PLAIN_BUILD" "$(test_jobs)"
}

# One clang build serves the sanitized tests and the fuzz targets.
SANITIZED_BUILD=${SANITIZED_BUILD_DIR:-build-sanitized}

# -O1 with line tables only: enough for the sanitizers' reports, and quicker
# to compile than -O2 with full debug information.
sanitized_build() {
    CC=clang CXX=clang++ cmake -S . -B "$SANITIZED_BUILD" -DSETUP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        "${LAUNCHER[@]}" >/dev/null
    cmake --build "$SANITIZED_BUILD" -j"$(nproc)"
}

# The sanitized build in the background, its output in a log that is shown
# when it fails.
BUILDER=
start_sanitized_build() {
    mkdir -p "$SANITIZED_BUILD"
    stage "sanitized build (beside the plain tests)" sanitized_build >"$SANITIZED_BUILD/build.log" 2>&1 &
    BUILDER=$!
}

finish_sanitized_build() {
    local status=0
    wait "$BUILDER" || status=$?
    BUILDER=
    grep '^test: ' "$SANITIZED_BUILD/build.log" || true
    if [ "$status" != 0 ]; then
        cat "$SANITIZED_BUILD/build.log" >&2
        echo "test: the sanitized build failed" >&2
    fi
    return "$status"
}

# A sanitizer report aborts the program that made it. The sanitizers write
# theirs to build-sanitized/sanitizer-reports/ (standard error stays as the
# tests expect it): any report there fails the run as well, also one from a
# program whose exit status no test looks at.
sanitized_tests() {
    local build=$SANITIZED_BUILD
    local reports=$build/sanitizer-reports status=0
    rm -f "$reports"/*
    (cd "$build" && ctest -j"$(test_jobs)" --output-on-failure) || status=$?
    local found
    found=$(grep -l -E '^==[0-9]+==ERROR: |runtime error: ' "$reports"/* 2>/dev/null || true)
    if [ -n "$found" ]; then
        echo "test: sanitizer reports in $reports:" >&2
        local report
        for report in $found; do
            cat "$report" >&2
        done
        status=1
    fi
    return "$status"
}

# Once per machine: the Debian packages, the static libraries, the Debian 11
# root and its libraries for both architectures, the emulator.
stage "dependencies" ./scripts/install-deps.sh
./scripts/make-locales.sh

stage "build" plain_build
if [ "${SANITIZE:-1}" != 0 ] || [ "${FUZZ_SECONDS:-30}" != 0 ]; then
    start_sanitized_build
fi
tests_status=0
stage "tests" plain_tests || tests_status=$?
if [ "$tests_status" = 0 ] && [ "${EMULATE:-1}" != 0 ]; then
    stage "i686 tests under emulation" emulated_tests || tests_status=$?
fi
if [ -n "$BUILDER" ]; then
    finish_sanitized_build
fi
[ "$tests_status" = 0 ] || exit "$tests_status"
status=0
if [ "${SANITIZE:-1}" != 0 ]; then
    stage "sanitized tests" sanitized_tests || status=$?
fi
if [ "$status" = 0 ] && [ "${FUZZ_SECONDS:-30}" != 0 ]; then
    stage "fuzzing" env FUZZ_BUILD_DIR="$SANITIZED_BUILD" FUZZ_BUILT=1 ./fuzz/run.sh "${FUZZ_SECONDS:-30}" || status=$?
fi
# The README's first command on a new Debian 12 machine; FRESH_ROOT=0 leaves
# it out.
if [ "$status" = 0 ] && [ "${FRESH_ROOT:-1}" != 0 ]; then
    stage "fresh root (try-it.sh on a new Debian 12)" ./scripts/fresh-root-check.sh || status=$?
fi
[ "$status" = 0 ] || exit "$status"
echo "test: all stages took $SECONDS s"
