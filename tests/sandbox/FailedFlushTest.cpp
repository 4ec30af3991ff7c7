// A flush to disk that fails (a failing or pulled disk, a network file system
// that lost its server): the run must not say that it is done. The installer
// is run with a preloaded library that makes every syncfs it calls fail.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/InstallerInvariant.h"

#include <string>

namespace {

using namespace complete;

// The installer (setup) and its installed copy (uninstall) get EIO from every
// syncfs, and flush nothing; every other program, and every other call, is left alone.
const char* const kSyncfsFails = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/syscall.h>

long syscall(long number, ...)
{
    va_list arguments;
    long a[6];
    va_start(arguments, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(arguments, long);
    va_end(arguments);
    if (number == SYS_syncfs && (strcmp(program_invocation_short_name, "setup") == 0 ||
                                 strcmp(program_invocation_short_name, "uninstall") == 0)) {
        errno = EIO;
        return -1;
    }
    long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
)";

// The installer's first syncfs gets EIO, every later one succeeds: as from
// Linux 5.8 on, where a file system's write error is reported to one flush
// only. With a large payload the first is a flush of the copy's write-back.
const char* const kFirstSyncfsFails = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/syscall.h>

static int told;

long syscall(long number, ...)
{
    va_list arguments;
    long a[6];
    va_start(arguments, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(arguments, long);
    va_end(arguments);
    if (number == SYS_syncfs && strcmp(program_invocation_short_name, "setup") == 0 &&
        !__atomic_exchange_n(&told, 1, __ATOMIC_SEQ_CST)) {
        errno = EIO;
        return -1;
    }
    long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
)";

// In the sandbox /usr and /etc are file systems of their own; a run flushes
// each once, through the first of its places that lies on it.
std::vector<std::string> FailedFlushes(const std::string& usrPlace)
{
    return {"Couldn't flush the file system of " + usrPlace + " to disk: Input/output error",
            "Couldn't flush the file system of /etc/init.d to disk: Input/output error"};
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What a complete installation logs before its flush at the end.
std::vector<std::string> InstallationSteps()
{
    return {"PreInstall started", "PreInstall finished", "PostInstall started",
            "Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:", "Exec(make)",
            "Exec(make) returned 0:", "Exec(" + kInstall + "/runcapi.rc start)",
            "Exec(" + kInstall + "/runcapi.rc start) returned 0:", "PostInstall finished"};
}

// The output with its copy lines ("    Kopiere Datei 1/7/0/NAME") taken out,
// each checked for its form; none at all counts as a fault.
std::string WithoutCopyLines(const std::string& out)
{
    const std::string copy = "    Kopiere Datei ";
    std::string rest;
    int copies = 0;
    for (std::size_t start = 0; start < out.size();) {
        std::size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(start, end - start);
        if (line.compare(0, copy.size(), copy) == 0 && line.size() > copy.size() + 1 && line.back() == '\n') {
            ++copies;
        } else {
            rest += line;
        }
        start = end;
    }
    return copies ? rest : rest + "(no copy line)\n";
}

// The whole output of an installation whose files may not be on disk, but for
// its copy lines.
std::string NotOnDiskOutput(const Sandbox& sandbox)
{
    return dialogue::kBanner + dialogue::kPreparing + dialogue::kCopying + dialogue::kFinishing +
           "Vandor ISDN 3.6.5274 wurde installiert, aber die Dateien konnten nicht auf den Datenträger "
           "geschrieben werden und sind möglicherweise nicht vollständig gespeichert.\n"
           "Genauere Informationen finden Sie in der Datei " +
           sandbox.Home() + "/setup.log.\n\n";
}

RunOptions GermanWithFailingFlush()
{
    const std::string library = PreloadLibrary("syncfs_fails", kSyncfsFails);
    RunOptions options = InstallerInvariant::Options();
    options.env = {"LANG=de_DE.UTF-8", "LD_PRELOAD=" + library};
    return options;
}

// The installation is complete and started, but not on disk for sure: the run
// says so and ends with 6, and the installation stays for the uninstaller.
TEST(FailedFlushTest, InstallationEndsWith6AndSaysTheFilesMayNotBeOnDisk)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);

    const RunResult result = invariant.Run({dialogue::kSetup, "-s", "-c"}, {6}, GermanWithFailingFlush());

    EXPECT_EQ(WithoutCopyLines(result.out), NotOnDiskOutput(sandbox));
    EXPECT_EQ(result.err, "");
    const auto runs = LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
    EXPECT_EQ(Lines(runs[0]), Lines(Joined(InstallationSteps(), FailedFlushes(kInstall))));

    // Installed, hooked into the boot and started.
    EXPECT_TRUE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
    EXPECT_TRUE(sandbox.Exists("/etc/init.d/runcapi.rc"));
    EXPECT_EQ(sandbox.Calls("insmod"), std::vector<std::string>{kInstall + "/driver/lcapi.o"});
    invariant.UninstallAndExpectSystemBack();
}

// The write-back flushes the file system during the copy, after every
// 128 MiB of short files; the error its flush was told of is not told again
// to the flush at the end, yet the run must end as if it had been.
TEST(FailedFlushTest, FailedFlushDuringTheCopyEndsWith6)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string package = PackageWithLargeFile(sandbox, 1 << 20, 192);   // short files, 192 MiB
    RunOptions options = InstallerInvariant::Options();
    options.env = {"LANG=de_DE.UTF-8", "LD_PRELOAD=" + PreloadLibrary("first_syncfs_fails", kFirstSyncfsFails)};

    const RunResult result = invariant.Run({package + "/setup", "-s", "-c"}, {6}, options);

    EXPECT_EQ(WithoutCopyLines(result.out), NotOnDiskOutput(sandbox));
    EXPECT_EQ(result.err, "");
    const auto runs = LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
    // Named once, after the flush at the end, with the directory of the file
    // the write-back's flush was made after.
    EXPECT_EQ(Lines(runs[0]),
              Lines(Joined(InstallationSteps(),
                           {"Couldn't flush the file system of " + kInstall + " to disk: Input/output error"})));
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/" + kLargeFile + ".192"), std::string(1 << 20, '\0'));
    invariant.UninstallAndExpectSystemBack();
}

// The removal has taken everything out, but not on disk for sure: it says so
// and ends with 7, the status of a removal that failed.
TEST(FailedFlushTest, RemovalEndsWith7AndSaysTheChangesMayNotBeOnDisk)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    RunOptions german = InstallerInvariant::Options();
    german.env = {"LANG=de_DE.UTF-8"};
    invariant.Run({dialogue::kSetup, "-s", "-c"}, {0}, german);

    const RunResult result = invariant.Run({kInstall + "/uninstall"}, {7}, GermanWithFailingFlush());

    EXPECT_EQ(result.out, dialogue::kBanner +
                              "Vandor ISDN 3.6.5274 wurde entfernt, aber die Änderungen konnten nicht auf den "
                              "Datenträger geschrieben werden und sind möglicherweise nicht vollständig gespeichert.\n"
                              "Genauere Informationen finden Sie in der Datei " +
                              sandbox.Home() + "/setup.log.\n\n");
    EXPECT_EQ(result.err, "");
    const auto runs = LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 2u) << sandbox.Log();
    // The installation directory is gone: its file system is flushed through /usr/lib.
    EXPECT_EQ(Lines(runs[1]),
              Lines(Joined({"PreInstall started", "Exec(" + kInstall + "/runcapi.rc stop)",
                            "Exec(" + kInstall + "/runcapi.rc stop) returned 0:", "Exec(udevcontrol reload_rules)",
                            "Exec(udevcontrol reload_rules) returned 0:", "PreInstall finished"},
                           FailedFlushes("/usr/lib"))));
    invariant.ExpectSystemBack();
}

} // namespace
