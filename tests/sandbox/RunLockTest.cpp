// One run at a time: a second installer started while an installation or a
// removal is under way must refuse, name the run that holds the lock, change
// nothing, and leave the first run to finish as if it had been alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/InstallerInvariant.h"

namespace {

const std::string kLockFile = "/run/lock/vandor-setup.lock";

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

    const std::string gate = sandbox.StateDir() + "/gate";
    ASSERT_EQ(mkdir(gate.c_str(), 0755), 0);
    sandbox.AddFile(std::string("/usr/sbin/") + c.gatedFake, GateFake(gate), 0755);

    RunResult first;
    std::thread firstRun([&] {
        first = sandbox.Run({c.firstRemoves ? "/usr/lib/vandor/uninstall" : setup, "-s", "-c"}, options);
    });
    const bool held = WaitFor(gate + "/reached", std::chrono::seconds(60));
    const std::string changesBefore = DescribeChanges(sandbox.Changes());
    RunResult second;
    if (held)
        second = invariant.Run({setup, "-s", "-c"}, {9}, options);
    const std::string changesAfter = DescribeChanges(sandbox.Changes());
    std::ofstream(gate + "/go").close();
    firstRun.join();

    ASSERT_TRUE(held) << "the first run never reached " << c.gatedFake << "\n" << first.out << first.err;
    EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
    const std::string pid = std::to_string(first.pid);
    EXPECT_EQ(second.out, "Vandor ISDN 3.6.5274 Installer\n\n"
                          "Another installation or removal is already running (process " + pid +
                              "). Start the application again when it has finished.\n");
    EXPECT_EQ(second.err, "");
    EXPECT_NE(sandbox.Log().find(": Another run holds " + kLockFile + " (pid " + pid + "); nothing was changed\n"),
              std::string::npos)
        << sandbox.Log();
    EXPECT_EQ(changesAfter, changesBefore) << "the second run changed the system";

    if (c.firstRemoves)
        invariant.ExpectSystemBack();
    else
        invariant.UninstallAndExpectSystemBack(options);
}

INSTANTIATE_TEST_SUITE_P(Concurrent, RunLockTest,
                         ::testing::Values(ConcurrentCase{"InstallDuringInstall", false, "insmod"},
                                           ConcurrentCase{"InstallDuringUninstall", true, "rmmod"}),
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

// The lock directory is writable by everyone: a link planted at the lock
// file's name is never followed. The run goes on without the lock and says so
// in the log; what the link points to stays as it was.
TEST(RunLockFileTest, ALinkAtTheLockFilesNameIsNeverFollowed)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddFile("/etc/precious", "keep me\n");
    const std::string planted = sandbox.StateDir() + kLockFile;
    ASSERT_EQ(symlink("/etc/precious", planted.c_str()), 0);

    invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {0});

    EXPECT_EQ(sandbox.ReadFile("/etc/precious"), "keep me\n");
    EXPECT_NE(sandbox.Log().find(": Couldn't lock " + kLockFile + "; going on without the lock\n"), std::string::npos)
        << sandbox.Log();
    invariant.UninstallAndExpectSystemBack();
}

}  // namespace
