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

# The tests run here, by ctest name: the i686 program's whole dialogue, its
# installation, uninstaller copy, rollback, lock, log and console cases, and
# the emulator's own check. Each passed under emulation as it does natively.
emulated=(
    '^EmulationTest\.' '^DialogueTest\.' '^CompleteInstallFailureTest\.' '^LostConsoleTest\.'
    '^PayloadInstallTest\.(DamagedPayloadIsRolledBack|PackageWithoutPayloadInstallsWithoutFiles)$'
    '^FaultMatrixHome\.' '^RunLockReleaseTest\.' '^UmaskTest\.' '^LibraryLinkTest\.'
    '^InstallationDirectoryLinksTest\.ReinstallationReplacesLinksAndNeverFollowsThemOut$'
    '^PayloadCheckSandboxTest\.DamagedEntryInAnUpgradeLeavesThePreviousInstallation$'
)
# Not run here, and why:
# - the fixture makes a device node (mknod is refused in a user namespace):
#   InstallationDirectoryLinksTest.ReinstallationReplacesFifosAndDevicesWhereItWritesFiles
#   (the installer's own /dev/capi20 is not made there either);
# - the fixture removes /usr/lib32, where this machine keeps the i386 C
#   library, so no i386 program starts (status 255):
#   PayloadInstallTest.I686SystemGetsTheThirtyTwoBitLibraries,
#   PayloadInstallTest.X86_64SystemWithGtk2GetsBothLibrariesAndTheGraphicalTool,
#   the Lib32 cases of LibraryLayoutTest and FaultMatrixStorageTest;
# - the test drivers (CheckSystemTest, AskYesNoTest, PreInstallTest,
#   EarlierInstallationTest, PostInstallTest, RemovalSequenceTest,
#   InterruptHandlersTest) are x86_64 programs: nothing of the i686 build;
#   the Sandbox* tests test the sandbox itself;
# - signals sent at measured moments and runs held to a time limit
#   (SignalMomentTest,
#   PayloadCheckSandboxTest.InterruptDuringTheCheckEndsTheRunUnchanged,
#   PayloadCheckSandboxTest.FifoInPlaceOfThePayloadEndsASilentRunPromptly)
#   failed under emulation, which runs the program several times slower, and
#   are not yet examined; the signal sweep's chunks take over 8 minutes each;
# - the rest of the suite is not yet run under emulation: a whole run takes
#   about 35 minutes on 2 cores.
include=$(IFS='|'; echo "${emulated[*]}")
cd "$build"
SANDBOX_EMULATOR=$qemu SETUP_TEST_PACKAGE_DIR=$build/package-i686 \
    ctest -j"$jobs" --output-on-failure -L '^sandbox$' -R "$include"
