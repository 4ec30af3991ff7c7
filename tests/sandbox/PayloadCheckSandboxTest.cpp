// The payload check before the point of no return, on sandboxed systems: a
// damaged medium or a data.zip that is no file changes nothing on the system,
// and an interrupt during the check ends the run as any interrupt before that
// point does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <ostream>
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

// An upgrade of a Silent German installation from a medium whose data.zip is
// archive: the check refuses it with logLine before the previous installation
// is taken out, so the driver that was installed stays installed and running,
// and nothing else changes either.
void ExpectTheUpgradeRefusedByTheCheck(const std::string& name, const std::string& archive,
                                       const std::string& logLine)
{
    Sandbox sandbox;
    InstallerInvariant system(sandbox);
    system.Run({dialogue::kSetup, "-s", "-c"}, {0}, GermanSilent());
    const std::string installed = DescribeChanges(sandbox.Changes());
    const size_t rmmodCalls = sandbox.Calls("rmmod").size();
    const size_t logged = sandbox.Log().size();
    const std::string package = fault::PackageWith(sandbox, name, "data.zip", archive);

    const RunResult result = system.Run(Silent(package), {5}, GermanSilent());

    EXPECT_EQ(result.out, kBanner + kAborted);
    EXPECT_EQ(result.err, "");
    const std::string log = sandbox.Log().substr(logged);
    EXPECT_NE(log.find(": " + logLine + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("PreInstall"), std::string::npos) << log;
    EXPECT_EQ(DescribeChanges(sandbox.Changes()), installed);
    EXPECT_EQ(sandbox.Calls("rmmod").size(), rmmodCalls);
    system.UninstallAndExpectSystemBack(GermanSilent());
}

// One damaged library.
TEST(PayloadCheckSandboxTest, DamagedEntryInAnUpgradeLeavesThePreviousInstallation)
{
    REQUIRE_GERMAN_LOCALE();
    std::string archive = fault::ReadHostFile(PackageDir() + "/data.zip");
    const fault::EntryLayout library = fault::FindEntry(archive, "1/7/0/libcapi20.so.3");
    ASSERT_NE(library.data, std::string::npos);
    archive[library.data + 700] ^= 0x5a;
    ExpectTheUpgradeRefusedByTheCheck("damaged", archive, "Couldn't read archive entry 1/7/0/libcapi20.so.3");
}

// Entries the copy refuses, made from the sample's library entry by giving it
// another name of the same length in both of its headers.
struct RefusedEntry {
    const char* name;
    std::string entryName;   // the name's bytes, as long as "1/7/0/libcapi20.so.3"
    bool markedUtf8;
    std::string logLine;     // what the check writes to the log
};

void PrintTo(const RefusedEntry& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kLibraryEntry = "1/7/0/libcapi20.so.3";

std::string SampleWithEntryRenamed(const RefusedEntry& refused)
{
    std::string archive = fault::ReadHostFile(PackageDir() + "/data.zip");
    const fault::EntryLayout layout = fault::FindEntry(archive, kLibraryEntry);
    if (layout.central == std::string::npos || refused.entryName.size() != kLibraryEntry.size()) {
        ADD_FAILURE() << "no entry " << kLibraryEntry << " to rename";
        return archive;
    }
    archive.replace(layout.local + 30, kLibraryEntry.size(), refused.entryName);
    archive.replace(layout.central + 46, kLibraryEntry.size(), refused.entryName);
    const std::uint16_t utf8Flag = 0x0800;
    for (const size_t flags : {layout.local + 6, layout.central + 8}) {
        const std::uint16_t value = static_cast<unsigned char>(archive[flags]) |
                                    static_cast<unsigned char>(archive[flags + 1]) << 8;
        fault::Put16(archive, flags, refused.markedUtf8 ? value | utf8Flag : value & ~utf8Flag);
    }
    return archive;
}

class RefusedEntryTest : public ::testing::TestWithParam<RefusedEntry> {};

// An entry the copy would refuse: the check refuses it first.
TEST_P(RefusedEntryTest, UpgradeLeavesThePreviousInstallation)
{
    REQUIRE_GERMAN_LOCALE();
    ExpectTheUpgradeRefusedByTheCheck("refused", SampleWithEntryRenamed(GetParam()), GetParam().logLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEntryTest,
    ::testing::Values(
        RefusedEntry{"FileNamedDotDot", "1/7/0/../../../../..", false,
                     "Archive entry 1/7/0/../../../../.. has no place to be installed: " + kInstall + "/.."},
        RefusedEntry{"DirectoryIndexPastTheTable", "5/7/0/libcapi20.so.3", false,
                     "Archive entry 5/7/0/libcapi20.so.3 has no place to be installed: 5/7/0/libcapi20.so.3"},
        RefusedEntry{"MarkedUtf8ButNotUtf8", "1/7/0/libcapi20.so\xff" "3", true,
                     "Couldn't read the name of archive entry 6"},
        RefusedEntry{"Latin1Unmarked", "1/7/0/libcapi20.so\xe9" "3", false,
                     "Archive entry 1/7/0/libcapi20.so\\xe93 has no place to be installed: " + kInstall +
                         "/libcapi20.so\\xe93"}),
    [](const ::testing::TestParamInfo<RefusedEntry>& info) { return std::string(info.param.name); });

// A fake rmmod that, on its first call, puts a damaged archive at the name of
// the package's data.zip, as a swapped medium would, once the check is over.
std::string SwappingRmmod(const std::string& damaged, const std::string& archive)
{
    return "#!/bin/sh\n"
           "# Test fixture: replaces the payload while the previous driver is stopped.\n"
           "[ -e '" + damaged + "' ] && mv -f '" + damaged + "' '" + archive + "'\n"
           "exit 0\n";
}

// The copy reads the archive the check read: a file put at its name after the
// check never reaches the copy.
TEST(PayloadCheckSandboxTest, ArchiveReplacedAfterTheCheckIsNotRead)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant system(sandbox);
    system.Run({dialogue::kSetup, "-s", "-c"}, {0}, GermanSilent());
    const std::string library = sandbox.ReadFile(kInstall + "/libcapi20.so.3");
    ASSERT_FALSE(library.empty());
    const std::string installed = DescribeChanges(sandbox.Changes());
    const size_t logged = sandbox.Log().size();

    const std::string package = sandbox.CopyPackage("swapped");
    std::string damaged = fault::ReadHostFile(package + "/data.zip");
    const fault::EntryLayout layout = fault::FindEntry(damaged, kLibraryEntry);
    ASSERT_NE(layout.data, std::string::npos);
    damaged[layout.data + 700] ^= 0x5a;
    fault::WriteHostFile(package + "/damaged.zip", damaged);
    sandbox.AddFile("/usr/sbin/rmmod", SwappingRmmod(package + "/damaged.zip", package + "/data.zip"), 0755);

    const RunResult result = system.Run(Silent(package), {0}, GermanSilent());

    std::string copied;
    for (const char* entry : {"4/1/0/linux.c", "4/1/0/linux.h", "4/1/0/lcapibase.o", "4/1/0/capi20.h",
                              "4/1/0/capiutil.h", "1/7/0/libcapi20.so.2", "1/7/0/libcapi20.so.3", "1/1/0/rmtcapi",
                              "1/2/0/capicfg", "1/2/0/tracer", "2/7/0/liesmich.txt", "3/7/0/readme.txt"})
        copied += std::string("    Kopiere Datei ") + entry + "\n";
    EXPECT_EQ(result.out, kBanner + dialogue::kPreparing + dialogue::kCopying + copied + dialogue::kFinishing +
                              dialogue::kInstalled);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fault::ReadHostFile(package + "/data.zip"), damaged) << "the archive was not replaced";
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/libcapi20.so.3"), library);
    EXPECT_EQ(DescribeChanges(sandbox.Changes()), installed);
    const std::string log = sandbox.Log().substr(logged);
    EXPECT_EQ(log.find("Couldn't"), std::string::npos) << log;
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

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    ssize_t (*real)(int, void*, size_t, off64_t) = (ssize_t (*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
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
        EXPECT_EQ(complete::LoggedRuns(sandbox.Log()), "Payload check stopped|\n") << sandbox.Log();
        EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
    }
}

} // namespace
