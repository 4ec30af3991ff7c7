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

# Every sandbox test runs here but these, each for its reason:
not_emulated=(
    # They test the sandbox itself, not the installer.
    '^Sandbox[A-Za-z]*\.'
    # The test drives an x86_64 program of its own (tests/drivers) that
    # loads toolkit libraries, and under emulation these are i386 ones, made
    # for the i686 installer (the installer's own toolkit detection runs in
    # PayloadInstallTest and the complete installations).
    '^CheckSystemTest\.ToolkitsAndProcessorGiveThePlatform$'
    # The driver script's device node: mknod of a device is refused in the
    # user namespace the emulator is registered in, so /dev/capi20 is never
    # made, and the fixture of the third test makes one itself.
    '^PostInstallTest\.StartedDriverKeepsTheDevicesFromOtherUsers$'
    '^CompleteInstallFailureTest\.DriverThatDoesNotStartStaysInstalledAndHookedIntoTheBoot$'
    '^InstallationDirectoryLinksTest\.ReinstallationReplacesFifosAndDevicesWhereItWritesFiles$'
)
# The x86_64 drivers' tests (AskYesNoTest, PreInstallTest and others) run
# too: the drivers are native, and they check that the emulated sandbox
# leaves a native program as it was.

# The i386 loader and the libraries the program needs, outside the sandbox's
# overlays: the fixtures that remove or replace /usr/lib32 leave them be.
runtime=$build/tests/i386/runtime
rm -rf "$runtime"
mkdir -p "$runtime/lib" "$runtime/lib32"
cp -L /usr/lib32/ld-linux.so.2 "$runtime/lib/"
for library in ld-linux.so.2 libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 libgcc_s.so.1; do
    cp -L "/usr/lib32/$library" "$runtime/lib32/"
done
export SANDBOX_I386_RUNTIME=$runtime

exclude=$(IFS='|'; echo "${not_emulated[*]}")
cd "$build"
SANDBOX_EMULATOR=$qemu SETUP_TEST_PACKAGE_DIR=$build/package-i686 \
    ctest -j"$jobs" --output-on-failure -L '^sandbox$' -E "$exclude"
