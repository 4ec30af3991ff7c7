#!/usr/bin/env bash
# Runs the sandbox tests against the i686 package (BUILD_DIR/package-i686)
# under qemu-i386 (scripts/fetch-qemu.sh): every i386 program of a run goes
# through the emulator, registered in a private binfmt_misc (see sandbox.sh).
# The emulator must keep a thread's identity across signals, which qemu-user
# has done since 8.0 (EmulationTest checks it).
#
#   tests/i386/emulated_tests.sh BUILD_DIR JOBS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build directory}" && pwd)
jobs=${2:-2}

qemu=$("$here/../../scripts/fetch-qemu.sh")
version=$("$qemu" --version | sed -n '1s/^qemu-i386 version \([0-9][0-9.]*\).*/\1/p')
if [ -z "$version" ] || [ "${version%%.*}" -lt 8 ]; then
    echo "emulated tests: $qemu is version '${version:-unknown}'; before 8.0 an i386 thread loses its identity on return from a signal handler" >&2
    exit 1
fi
echo "emulated tests: i686 package under qemu-i386 $version"

# The tests that do not run here, by ctest name, and why.
not_emulated=(
    # They run the test drivers (x86_64 programs linked with the installer's
    # code), not the package's setup: nothing of the i686 build in them.
    '^CheckSystemTest\.' '^AskYesNoTest\.' '^PreInstallTest\.' '^EarlierInstallationTest\.'
    '^PostInstallTest\.' '^RemovalSequenceTest\.' '^InterruptHandlersTest\.'
    # They test the sandbox itself.
    '^Sandbox[A-Za-z]*\.'
)
exclude=$(IFS='|'; echo "${not_emulated[*]}")
cd "$build"
SANDBOX_EMULATOR=$qemu SETUP_TEST_PACKAGE_DIR=$build/package-i686 \
    ctest -j"$jobs" --output-on-failure -L '^sandbox$' -E "$exclude"
