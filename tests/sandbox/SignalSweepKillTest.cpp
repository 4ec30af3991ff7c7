// The installer killed outright (SIGKILL: no handler, no clean-up) inside
// PreInstall, the payload copy, PostInstall and the removal. Running it again
// to completion and uninstalling must still give the system back its own
// libraries and headers byte for byte and leave nothing of the package.
//
// Besides its own libcapi20.so.3 and capi20.h the system has a capiutil.h
// that is byte for byte the package's: the installer cannot tell it from its
// own copy by its content.
//
// Two ways to choose the moment: a signal once a step has been made slow
// enough to be caught in (a fake command that sleeps, a kernel tree whose make
// sleeps, a large payload file held half written by a preloaded library),
// checked against the log of the killed run; or a preloaded library that kills
// the installer right after one given file operation, for moments between two
// system calls.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace complete;

// KILL_AFTER="OPERATION PATH": the installer is killed right after it has
// removed (remove, unlink, unlinkat), removed a directory (rmdir, unlinkat),
// renamed something to (rename), made a link at (symlink) or set the mode of
// (chmod) PATH. Commands it starts are left alone.
const char* const kKillAfter = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void After(const char* operation, const char* path)
{
    const char* wanted = getenv("KILL_AFTER");
    size_t length = strlen(operation);
    if (!wanted || strncmp(wanted, operation, length) != 0 || wanted[length] != ' ' ||
        strcmp(wanted + length + 1, path) != 0)
        return;
    if (strcmp(program_invocation_short_name, "setup") == 0 || strcmp(program_invocation_short_name, "uninstall") == 0)
        kill(getpid(), SIGKILL);
}

static int OnePath(const char* name, const char* operation, const char* path)
{
    int result = ((int (*)(const char*))dlsym(RTLD_NEXT, name))(path);
    int error = errno;
    After(operation, path);
    errno = error;
    return result;
}

static int TwoPaths(const char* name, const char* first, const char* second)
{
    int result = ((int (*)(const char*, const char*))dlsym(RTLD_NEXT, name))(first, second);
    int error = errno;
    After(name, second);
    errno = error;
    return result;
}

int remove(const char* path) { return OnePath("remove", "remove", path); }
int unlink(const char* path) { return OnePath("unlink", "remove", path); }
int rmdir(const char* path) { return OnePath("rmdir", "rmdir", path); }
int rename(const char* from, const char* to) { return TwoPaths("rename", from, to); }

// A name in an open directory: the directory's path, found through /proc, and the name.
int unlinkat(int dir, const char* name, int flags)
{
    int result = ((int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat"))(dir, name, flags);
    int error = errno;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    ssize_t length = dir == AT_FDCWD || name[0] == '/' ? 0 : readlink(link, path, sizeof path - 1);
    if (length >= 0 && (size_t)length + strlen(name) + 2 <= sizeof path) {
        path[length] = '\0';
        if (length > 0)
            strcat(path, "/");
        strcat(path, name);
        After(flags & AT_REMOVEDIR ? "rmdir" : "remove", path);
    }
    errno = error;
    return result;
}
int symlink(const char* target, const char* path) { return TwoPaths("symlink", target, path); }

int chmod(const char* path, mode_t mode)
{
    int result = ((int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "chmod"))(path, mode);
    int error = errno;
    After("chmod", path);
    errno = error;
    return result;
}
)";

// HOLD_IN=PATH: once the installer has written the first piece of PATH, it
// leaves HOLD_MARKER and waits there, so that a kill on the marker catches it
// in the middle of that file, however fast the copy or loaded the machine.
const char* const kHoldInFile = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int held = -1;

static int Open(const char* name, const char* path, int flags, va_list arguments)
{
    mode_t mode = (flags & O_CREAT) ? va_arg(arguments, mode_t) : 0;
    int fd = ((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name))(path, flags, mode);
    const char* wanted = getenv("HOLD_IN");
    if (fd >= 0 && wanted && strcmp(wanted, path) == 0 && strcmp(program_invocation_short_name, "setup") == 0)
        held = fd;
    return fd;
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    ssize_t written = ((ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write"))(fd, buffer, size);
    if (fd == held && written > 0) {
        held = -1;
        fclose(fopen(getenv("HOLD_MARKER"), "w"));
        struct timespec left = {60, 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return written;
}
)";

const std::string kPreparing = "Preparing the system for the installation...\n";
const std::string kFinishing = "Finishing the installation...\n";
const std::string kStop = "Exec(" + kInstall + "/runcapi.rc stop)";
const std::string kStart = "Exec(" + kInstall + "/runcapi.rc start)";
const std::string kReload = "Exec(udevcontrol reload_rules)";
const std::string kMake = "Exec(make)";

// What slows the killed run down where it is to be caught.
enum class Slow { Nothing, Rmmod, Udevcontrol, Insmod, Make, Copy };

struct KillCase {
    const char* name;
    bool installedBefore;        // the killed run finds a complete installation
    bool uninstalling;           // the killed run is the installed uninstaller
    Slow slow;
    std::string afterOutput;     // SIGKILL this long after this output (with a slowed fake: once it runs)...
    int delayMs;
    std::string killAfter;       // ...or by the preloaded library after this operation
    // The killed run's log entries, each given by its beginning; "-> " marks
    // one that must be complete (a command still running when the kill came).
    std::vector<std::string> log;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

// A recorder like the sandbox's own that sleeps while the test wants it slow,
// leaving StartedMarker(name) behind when it starts sleeping.
std::string StartedMarker(const Sandbox& sandbox, const std::string& name)
{
    return sandbox.StateDir() + "/started-" + name;
}

std::string SleepingFake(const Sandbox& sandbox, const std::string& name)
{
    const std::string state = sandbox.StateDir();
    return "#!/bin/sh\n"
           "# Test fake: records its arguments; sleeps while " + state + "/slow-" + name + " exists.\n"
           "printf '%s\\n' \"$*\" >>'" + state + "/records/" + name + ".log'\n"
           "[ -e '" + state + "/slow-" + name + "' ] && : >'" + StartedMarker(sandbox, name) + "' && exec sleep 60\n"
           "exit 0\n";
}

std::vector<std::string> KilledRunLog(const Sandbox& sandbox)
{
    const auto runs = LogRuns(sandbox.Log());
    return runs.empty() ? std::vector<std::string>() : runs.back();
}

bool Matches(const std::vector<std::string>& entries, const std::vector<std::string>& expected)
{
    if (entries.size() != expected.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool whole = expected[i].rfind("-> ", 0) == 0;
        if (whole ? entries[i] != expected[i].substr(3) : entries[i].rfind(expected[i], 0) != 0)
            return false;
    }
    return true;
}

class KillTest : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override
    {
        sandbox.AddFile("/usr/include/capiutil.h", fault::ReadHostFile(std::string(SOURCE_DIR) + "/sample/include/capiutil.h"));
        for (const char* fake : {"rmmod", "udevcontrol", "insmod"})
            sandbox.AddFile(std::string("/usr/sbin/") + fake, SleepingFake(sandbox, fake), 0755);
        package = GetParam().slow == Slow::Copy ? PackageWithLargeFile(sandbox, 32u << 20)
                                                : sandbox.CopyPackage();
    }

    std::vector<std::string> Install() const { return {package + "/setup", "-s", "-c"}; }

    static const char* SlowFake(Slow slow)
    {
        return slow == Slow::Rmmod ? "rmmod" : slow == Slow::Udevcontrol ? "udevcontrol"
             : slow == Slow::Insmod ? "insmod" : nullptr;
    }

    void MakeSlow(Slow slow, bool on)
    {
        const char* fake = SlowFake(slow);
        if (fake) {
            const std::string marker = sandbox.StateDir() + "/slow-" + fake;
            if (on)
                std::ofstream(marker) << "\n";
            else
                unlink(marker.c_str());
        }
        if (slow == Slow::Make)
            sandbox.AddKernelTree(InstallerInvariant::kRelease, on ? "slow" : "ok");
    }

    RunResult RunKilled(const KillCase& c)
    {
        RunOptions options = InstallerInvariant::Options();
        if (const char* fake = SlowFake(c.slow); fake && c.killAfter.empty()) {
            // The kill comes once the slow command runs, however loaded the machine.
            options.signalOnFile = StartedMarker(sandbox, fake);
            options.signalNumber = SIGKILL;
        } else if (c.slow == Slow::Copy) {
            const std::string library = PreloadLibrary("hold_in_file", kHoldInFile + kOpenThroughOpen);
            EXPECT_FALSE(library.empty());
            options.env = {"LD_PRELOAD=" + library, "HOLD_IN=" + kInstall + "/" + kLargeFile,
                           "HOLD_MARKER=" + StartedMarker(sandbox, "copy")};
            options.signalOnFile = StartedMarker(sandbox, "copy");
            options.signalNumber = SIGKILL;
        } else if (c.killAfter.empty()) {
            options.signalOnOutput = c.afterOutput;
            options.signalNumber = SIGKILL;
            options.signalDelayMs = c.delayMs;
        } else {
            const std::string library = PreloadLibrary("kill_after", kKillAfter);
            EXPECT_FALSE(library.empty());
            options.env = {"LD_PRELOAD=" + library, "KILL_AFTER=" + c.killAfter};
        }
        return sandbox.Run(c.uninstalling ? std::vector<std::string>{kInstall + "/uninstall"} : Install(), options);
    }

    Sandbox sandbox;
    InstallerInvariant system{sandbox};
    std::string package;
};

TEST_P(KillTest, RunAgainAndUninstalledTheSystemIsBack)
{
    const KillCase& c = GetParam();
    if (c.installedBefore)
        system.Run(Install(), {0});

    MakeSlow(c.slow, true);
    const RunResult killed = RunKilled(c);
    MakeSlow(c.slow, false);
    ASSERT_EQ(killed.termSignal, SIGKILL) << "the run was not killed\n" << killed.out << killed.err;
    if (!c.log.empty()) {
        ASSERT_TRUE(Matches(KilledRunLog(sandbox), c.log))
            << "the kill did not come where intended; the killed run logged:\n" << Lines(KilledRunLog(sandbox));
    }

    if (!c.uninstalling) {
        system.Run(Install(), {0});
        EXPECT_TRUE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
        EXPECT_EQ(sandbox.Calls("insmod").back(), kInstall + "/driver/lcapi.o");
    }
    system.UninstallAndExpectSystemBack();
}

const std::vector<std::string> kFirstPreInstall = {"PreInstall started", "PreInstall finished"};

std::vector<std::string> Then(std::vector<std::string> entries, const std::vector<std::string>& more)
{
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// Commands still running when the kill came.
std::string Running(const std::string& entry)
{
    return "-> " + entry;
}

const std::vector<std::string> kEarlierInstallationRemoved = {
    "PreInstall started", kStop, kStop + " returned", kReload, kReload + " returned", "PreInstall finished"};

INSTANTIATE_TEST_SUITE_P(
    Moments, KillTest,
    ::testing::Values(
        // Caught in a slow step.
        KillCase{"PreInstallStoppingTheDriver", true, false, Slow::Rmmod, kPreparing, 500, "",
                 {"PreInstall started", Running(kStop)}},
        KillCase{"PreInstallReloadingRulesAfterTheRestore", true, false, Slow::Udevcontrol, kPreparing, 500, "",
                 {"PreInstall started", kStop, kStop + " returned", Running(kReload)}},
        KillCase{"CopyInTheMiddleOfAFile", false, false, Slow::Copy, "", 0, "", kFirstPreInstall},
        KillCase{"PostInstallReloadingRules", false, false, Slow::Udevcontrol, kFinishing, 500, "",
                 Then(kFirstPreInstall, {"PostInstall started", Running(kReload)})},
        KillCase{"PostInstallBuilding", false, false, Slow::Make, kFinishing, 1500, "",
                 Then(kFirstPreInstall, {"PostInstall started", kReload, kReload + " returned", Running(kMake)})},
        KillCase{"PostInstallStartingTheDriver", false, false, Slow::Insmod, kFinishing, 3000, "",
                 Then(kFirstPreInstall, {"PostInstall started", kReload, kReload + " returned", kMake,
                                         kMake + " returned 0:", Running(kStart)})},
        KillCase{"ReinstallationBuilding", true, false, Slow::Make, kFinishing, 1500, "",
                 Then(kEarlierInstallationRemoved,
                      {"PostInstall started", kReload, kReload + " returned", Running(kMake)})},
        KillCase{"UninstallerStoppingTheDriver", true, true, Slow::Rmmod, "Installer\n", 500, "",
                 {"PreInstall started", Running(kStop)}},
        // Between two file operations.
        KillCase{"PreInstallRightAfterRemovingTheDriverScript", true, false, Slow::Nothing, "", 0,
                 "remove " + kInstall + "/runcapi.rc", {}},
        // The restore renames over the package's names (it removes none
        // first): the first moments after each system file came back.
        KillCase{"PreInstallRightAfterTheHeaderCameBack", true, false, Slow::Nothing, "", 0,
                 "rename /usr/include/capi20.h", {}},
        KillCase{"PreInstallRightAfterTheLibraryCameBack", true, false, Slow::Nothing, "", 0,
                 "rename /usr/lib32/libcapi20.so.3", {}},
        KillCase{"PostInstallRightAfterWritingTheDriverScript", false, false, Slow::Nothing, "", 0,
                 "chmod " + kInstall + "/runcapi.rc", {}},
        KillCase{"PostInstallRightAfterTheHeaderWentIntoTheBackup", false, false, Slow::Nothing, "", 0,
                 "rename " + kInstall + "/backup/include/capi20.h", {}},
        KillCase{"PostInstallRightAfterThePackagesHeaderTookTheSystemsPlace", false, false, Slow::Nothing, "", 0,
                 "rename /usr/include/capi20.h", {}},
        KillCase{"PostInstallRightAfterTheLibraryWentIntoTheBackup", false, false, Slow::Nothing, "", 0,
                 "rename " + kInstall + "/backup/lib/libcapi20.so.3", {}},
        KillCase{"UninstallerRightAfterRemovingItself", true, true, Slow::Nothing, "", 0,
                 "remove " + kInstall + "/uninstall", {}}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

} // namespace
