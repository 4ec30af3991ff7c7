// One run at a time: a second installer started while an installation or a
// removal is under way must refuse, name the run that holds the lock, change
// nothing, and leave the first run to finish as if it had been alone. The lock
// lies where only root can write: an ordinary user can neither hold it nor
// switch it off, and what root cannot trust there ends the run unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "tests/sandbox/CompleteInstall.h"
#include "tests/support/InstallerInvariant.h"

namespace {

const std::string kLockFile = "/run/vandor-setup.lock";
// Where the lock used to be: /run/lock, writable by everyone (mode 1777).
const std::string kOldLockFile = "/run/lock/vandor-setup.lock";
const int kNobody = 65534;

// Runs a shell command inside the sandbox as the ordinary user 65534.
RunResult RunAsUser(Sandbox& sandbox, const std::string& command, int timeoutSeconds = 30)
{
    RunOptions options;
    options.unprivileged = true;
    options.timeoutSeconds = timeoutSeconds;
    return sandbox.Run({"/bin/sh", "-c", command}, options);
}

// A fake for insmod or rmmod whose first call reports that the run got there
// and then holds the run until the test creates GATE/go (60 s at most).
std::string GateFake(const std::string& gate)
{
    return "#!/bin/sh\n"
           "# Test fixture: stops the first run that calls it until the test lets it go.\n"
           "if mkdir '" + gate + "/reached' 2>/dev/null; then\n"
           "    i=0\n"
           "    while [ ! -e '" + gate + "/go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
           "fi\n"
           "exit 0\n";
}

bool WaitFor(const std::string& path, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct ConcurrentCase {
    const char* name;
    bool firstRemoves;      // the first run is the installed uninstaller
    const char* gatedFake;  // where the first run is held: the driver's start or stop
    const char* planted;    // what an ordinary user put at the old lock's name first ("" nothing)
};

void PrintTo(const ConcurrentCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunLockTest : public ::testing::TestWithParam<ConcurrentCase> {};

TEST_P(RunLockTest, SecondInstallationRefusesNamesTheHolderAndChangesNothing)
{
    const ConcurrentCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string setup = PackageDir() + "/setup";
    const RunOptions options = InstallerInvariant::Options();
    if (c.firstRemoves)
        invariant.Run({setup, "-s", "-c"}, {0}, options);
    if (*c.planted) {
        const RunResult planting = RunAsUser(sandbox, c.planted);
        ASSERT_EQ(planting.exitStatus, 0) << planting.out << planting.err;
    }

    const std::string gate = sandbox.StateDir() + "/gate";
    ASSERT_EQ(mkdir(gate.c_str(), 0755), 0);
    sandbox.AddFile(std::string("/usr/sbin/") + c.gatedFake, GateFake(gate), 0755);

    RunResult first;
    std::thread firstRun([&] {
        first = sandbox.Run({c.firstRemoves ? "/usr/lib/vandor/uninstall" : setup, "-s", "-c"}, options);
    });
    const bool held = WaitFor(gate + "/reached", std::chrono::seconds(60));
    const std::string changesBefore = DescribeChanges(sandbox.Changes());
    // The first run, held in its fake, writes nothing to the log meanwhile:
    // what the log gains is the second run's.
    const size_t logged = sandbox.Log().size();
    RunResult second;
    if (held)
        second = invariant.Run({setup, "-s", "-c"}, {9}, options);
    const std::string changesAfter = DescribeChanges(sandbox.Changes());
    const std::string secondLog = sandbox.Log().substr(logged);
    std::ofstream(gate + "/go").close();
    firstRun.join();

    ASSERT_TRUE(held) << "the first run never reached " << c.gatedFake << "\n" << first.out << first.err;
    EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
    const std::string pid = std::to_string(first.pid);
    EXPECT_EQ(second.out, "Vandor ISDN 3.6.5274 Installer\n\n"
                          "Another installation or removal is already running (process " + pid +
                              "). Start the application again when it has finished.\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(complete::LogRuns(secondLog),
              (std::vector<std::vector<std::string>>{
                  {"Another run holds " + kLockFile + " (pid " + pid + "); nothing was changed"}}))
        << secondLog;
    EXPECT_EQ(changesAfter, changesBefore) << "the second run changed the system";

    if (c.firstRemoves)
        invariant.ExpectSystemBack();
    else
        invariant.UninstallAndExpectSystemBack(options);
}

INSTANTIATE_TEST_SUITE_P(Concurrent, RunLockTest,
                         ::testing::Values(ConcurrentCase{"InstallDuringInstall", false, "insmod", ""},
                                           ConcurrentCase{"InstallDuringUninstall", true, "rmmod", ""},
                                           // Either made the old lock's open fail, and both runs went on.
                                           ConcurrentCase{"UserLinkAtOldLockName", false, "insmod",
                                                          "ln -s /etc/passwd /run/lock/vandor-setup.lock"},
                                           ConcurrentCase{"UserDirectoryAtOldLockName", true, "rmmod",
                                                          "mkdir /run/lock/vandor-setup.lock"}),
                         [](const ::testing::TestParamInfo<ConcurrentCase>& info) { return info.param.name; });

// The lock goes with its holder, however it ends: after a run killed while
// holding it, the next one installs.
TEST(RunLockReleaseTest, ARunKilledWhileHoldingTheLockDoesNotBlockTheNext)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string setup = PackageDir() + "/setup";
    RunOptions killed = InstallerInvariant::Options();
    // Normal mode, nothing typed: the run holds the lock at its first question.
    killed.promptText = "[Y/n] ";
    killed.signalOnOutput = "[Y/n] ";
    killed.signalNumber = SIGKILL;
    const RunResult first = sandbox.Run({setup}, killed);
    EXPECT_EQ(first.termSignal, SIGKILL) << first.out << first.err;

    invariant.Run({setup, "-s", "-c"}, {0});
    invariant.UninstallAndExpectSystemBack();
}

// An ordinary user takes what flock he can get: the file at the old lock's
// name (made by him, or root's own made readable to all), and root's lock file
// itself. Neither keeps root from installing and removing while he holds on.
TEST(RunLockUserTest, AnOrdinaryUserCannotHoldTheLock)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string setup = PackageDir() + "/setup";
    invariant.Run({setup, "-s", "-c"}, {0});   // root's lock file now exists
    struct stat lockFile;
    ASSERT_EQ(lstat((sandbox.StateDir() + kLockFile).c_str(), &lockFile), 0);
    EXPECT_TRUE(S_ISREG(lockFile.st_mode));
    EXPECT_EQ(lockFile.st_mode & 07777, 0600u);
    EXPECT_EQ(lockFile.st_uid, 0u);

    const std::string gate = sandbox.StateDir() + "/gate";
    ASSERT_EQ(mkdir(gate.c_str(), 0777), 0);
    ASSERT_EQ(chmod(gate.c_str(), 0777), 0);
    // For each name N: gate/N.held while the user holds a lock on it (until
    // the test creates gate/go, 60 s at most), else gate/N.refused.
    std::string attack;
    int n = 0;
    for (const std::string& name : {kOldLockFile, kLockFile}) {
        const std::string mark = gate + "/" + std::to_string(n++);
        attack += "{ flock -n " + name + " sh -c 'touch " + mark + ".held; i=0; while [ ! -e " + gate +
                  "/go ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done' 2>/dev/null || touch " + mark +
                  ".refused; } &\n";
    }
    attack += "wait\n";
    RunResult user;
    std::thread userRun([&] { user = RunAsUser(sandbox, attack, 90); });
    const bool settled = WaitFor(gate + "/0.held", std::chrono::seconds(60)) &&
                         WaitFor(gate + "/1.refused", std::chrono::seconds(60));

    RunResult upgrade;
    if (settled) {
        upgrade = invariant.Run({setup, "-s", "-c"}, {0});
        invariant.UninstallAndExpectSystemBack();
    }
    std::ofstream(gate + "/go").close();
    userRun.join();

    ASSERT_TRUE(settled) << "the user's flocks did not turn out as set up\n" << user.out << user.err;
    EXPECT_EQ(user.exitStatus, 0) << user.err;
    const std::string done = "Vandor ISDN 3.6.5274 has been installed completely and started\n";
    EXPECT_EQ(upgrade.out.substr(upgrade.out.size() - std::min(upgrade.out.size(), done.size())), done)
        << upgrade.out;
    EXPECT_EQ(sandbox.Log().find("Another run holds"), std::string::npos) << sandbox.Log();
}

// What root finds at the lock's name and cannot trust ends the run before
// anything is changed, with a message that says so: the run never goes on
// without the lock. A link is never followed.
struct UntrustedLockCase {
    const char* name;
    void (*plant)(const std::string& path);
    const char* problem;   // as the log gives it
};

void PrintTo(const UntrustedLockCase& c, std::ostream* os)
{
    *os << c.name;
}

void PlantFile(const std::string& path, mode_t mode, uid_t owner)
{
    std::ofstream(path) << "4711\n";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

const UntrustedLockCase kUntrustedLocks[] = {
    {"Link", [](const std::string& p) { ASSERT_EQ(symlink("/etc/precious", p.c_str()), 0); },
     "Too many levels of symbolic links"},
    {"Directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "Is a directory"},
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "not a regular file of root's that only root may open (mode 0600, owner 0)"},
    {"FileOfAnotherUser", [](const std::string& p) { PlantFile(p, 0600, kNobody); },
     "not a regular file of root's that only root may open (mode 0600, owner 65534)"},
    {"FileReadableByAll", [](const std::string& p) { PlantFile(p, 0644, 0); },
     "not a regular file of root's that only root may open (mode 0644, owner 0)"},
};

class RunLockFileTest : public ::testing::TestWithParam<UntrustedLockCase> {};

TEST_P(RunLockFileTest, AnUntrustedLockFileEndsTheRunUnchanged)
{
    const UntrustedLockCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddFile("/etc/precious", "keep me\n");
    c.plant(sandbox.StateDir() + kLockFile);

    const RunResult run = invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {9});

    EXPECT_EQ(run.out, "Vandor ISDN 3.6.5274 Installer\n\n"
                       "The lock file " + kLockFile + ", which keeps two installations from running at once, "
                       "cannot be created or checked. Nothing was changed.\n"
                       "You will find more detailed information in the file " + sandbox.Home() + "/setup.log.\n\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(complete::LogRuns(sandbox.Log()),
              (std::vector<std::vector<std::string>>{
                  {"Couldn't lock " + kLockFile + ": " + c.problem + "; nothing was changed"}}))
        << sandbox.Log();
    EXPECT_EQ(DescribeChanges(sandbox.Changes()), "");
    EXPECT_EQ(sandbox.ReadFile("/etc/precious"), "keep me\n");
    invariant.ExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(Planted, RunLockFileTest, ::testing::ValuesIn(kUntrustedLocks),
                         [](const ::testing::TestParamInfo<UntrustedLockCase>& info) { return info.param.name; });

}  // namespace
