// The payload check before the point of no return, on sandboxed systems: a
// damaged medium or a data.zip that is no file changes nothing on the system,
// and an interrupt during the check ends the run as any interrupt before that
// point does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

namespace {

using dialogue::kAborted;
using dialogue::kBanner;

const std::string kInstall = "/usr/lib/vandor";

RunOptions GermanSilent()
{
    RunOptions options = InstallerInvariant::Options();
    options.env = {"LANG=de_DE.UTF-8"};
    options.timeoutSeconds = 60;
    return options;
}

std::vector<std::string> Silent(const std::string& package)
{
    return {package + "/setup", "-s", "-c"};
}

// An upgrade from a medium with one damaged library: the check finds it before
// the previous installation is taken out, so the driver that was installed
// stays installed and running, and nothing else changes either.
TEST(PayloadCheckSandboxTest, DamagedEntryInAnUpgradeLeavesThePreviousInstallation)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant system(sandbox);
    system.Run({dialogue::kSetup, "-s", "-c"}, {0}, GermanSilent());
    const std::string installed = DescribeChanges(sandbox.Changes());
    const size_t rmmodCalls = sandbox.Calls("rmmod").size();
    const size_t logged = sandbox.Log().size();

    std::string archive = fault::ReadHostFile(PackageDir() + "/data.zip");
    const fault::EntryLayout library = fault::FindEntry(archive, "1/7/0/libcapi20.so.3");
    ASSERT_NE(library.data, std::string::npos);
    archive[library.data + 700] ^= 0x5a;
    const std::string package = fault::PackageWith(sandbox, "damaged", "data.zip", archive);

    const RunResult result = system.Run(Silent(package), {5}, GermanSilent());

    EXPECT_EQ(result.out, kBanner + kAborted);
    EXPECT_EQ(result.err, "");
    const std::string log = sandbox.Log().substr(logged);
    EXPECT_NE(log.find(": Couldn't read archive entry 1/7/0/libcapi20.so.3\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("PreInstall"), std::string::npos) << log;
    EXPECT_EQ(DescribeChanges(sandbox.Changes()), installed);
    EXPECT_EQ(sandbox.Calls("rmmod").size(), rmmodCalls);
    system.UninstallAndExpectSystemBack(GermanSilent());
}

// A FIFO in place of data.zip made a Silent run wait for a writer for ever,
// with interrupts deferred. Now it is refused without being opened for reading.
TEST(PayloadCheckSandboxTest, FifoInPlaceOfThePayloadEndsASilentRunPromptly)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant system(sandbox);
    const std::string package = sandbox.CopyPackage();
    const std::string archive = package + "/data.zip";
    ASSERT_EQ(std::remove(archive.c_str()), 0);
    ASSERT_EQ(mkfifo(archive.c_str(), 0644), 0);
    RunOptions options = GermanSilent();
    options.timeoutSeconds = 30;

    const RunResult result = system.Run(Silent(package), {5}, options);

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, kBanner + kAborted);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(sandbox.Log().find(": Couldn't read archive " + archive + ": not a regular file\n"), std::string::npos)
        << sandbox.Log();
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
}

// Holds every large read of the installer for a moment, so that the check of a
// payload of some megabytes lasts seconds.
const char* const kSlowReads = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset)
{
    ssize_t (*real)(int, void*, size_t, off_t) = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    int error = errno;
    if (size >= 65536 && strcmp(program_invocation_short_name, "setup") == 0) {
        struct timespec left = {0, 50 * 1000 * 1000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    errno = error;
    return real(fd, buffer, size, offset);
}
)";

TEST(PayloadCheckSandboxTest, InterruptDuringTheCheckEndsTheRunUnchanged)
{
    REQUIRE_GERMAN_LOCALE();
    const std::string slowReads = complete::PreloadLibrary("slow_reads", kSlowReads);
    ASSERT_FALSE(slowReads.empty());
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        // 24 MiB stored: about a hundred slowed reads.
        const std::string package = fault::PackageWith(
            sandbox, "large", "data.zip", fault::Archive({{"1/7/0/large.dat", fault::Noise(24u << 20, 1), 0100644, true}}));
        RunOptions options = GermanSilent();
        options.env.push_back("LD_PRELOAD=" + slowReads);
        options.signalOnOutput = kBanner;
        options.signalNumber = signalNumber;
        options.signalDelayMs = 500;

        const RunResult result = system.Run(Silent(package), {8}, options);

        EXPECT_EQ(result.out, kBanner + "\n\n" + kAborted);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(sandbox.Log().find(": Payload check stopped\n"), std::string::npos) << sandbox.Log();
        EXPECT_EQ(sandbox.Log().find("PreInstall"), std::string::npos) << sandbox.Log();
        EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
    }
}

} // namespace
