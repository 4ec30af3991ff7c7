#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test; then
# builds everything again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs every test there too; then runs each fuzz target for
# FUZZ_SECONDS (default 30). SANITIZE=0 leaves out the sanitized build,
# FUZZ_SECONDS=0 the fuzzing (quicker runs while working).
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {  # NAME COMMAND...
    local name=$1 started=$SECONDS
    shift
    "$@"
    echo "test: $name took $((SECONDS - started)) s"
}

plain_tests() {
    local build=${BUILD_DIR:-build}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)"
    (cd "$build" && ctest -j"$(nproc)" --output-on-failure)
}

# A sanitizer report aborts the program that made it. AddressSanitizer and
# LeakSanitizer write theirs to build-asan/sanitizer-reports/ (standard error
# stays as the tests expect it): any report there fails the run as well, also
# one from a program whose exit status no test looks at.
sanitized_tests() {
    local build=${ASAN_BUILD_DIR:-build-asan}
    cmake -S . -B "$build" -DSETUP_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)"
    local reports=$build/sanitizer-reports status=0
    rm -f "$reports"/*
    (cd "$build" && ctest -j"$(nproc)" --output-on-failure) || status=$?
    local found
    found=$(grep -l -E '^==[0-9]+==ERROR: ' "$reports"/* 2>/dev/null || true)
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

./scripts/install-deps.sh
./scripts/make-locales.sh

stage "build and tests" plain_tests
if [ "${SANITIZE:-1}" != 0 ]; then
    stage "sanitized build and tests" sanitized_tests
fi
if [ "${FUZZ_SECONDS:-30}" != 0 ]; then
    stage "fuzzing" ./fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi
echo "test: all stages took $SECONDS s"
