// SIGINT, SIGTERM and SIGHUP during a run: before the point of no return the
// run ends at once with status 8 and changes nothing; afterwards the run goes on.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"

#include <csignal>

namespace {

using namespace dialogue;

const std::string kInterrupted = "\n\n" + kAborted;

using complete::LoggedRuns;

// A uname that interrupts the installer (its parent) while the system check
// waits for the kernel release, then answers normally.
std::string InterruptingUname(int signalNumber)
{
    return "#!/bin/sh\n"
           "# Test fake: sends the installer a signal while it waits for this command.\n"
           "case \"$1\" in\n"
           "    -r) kill -" + std::to_string(signalNumber) + " \"$PPID\"; sleep 1; echo " + kRelease + " ;;\n"
           "    -m) echo i686 ;;\n"
           "esac\n";
}

class InterruptTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { REQUIRE_GERMAN_LOCALE(); }

    RunOptions SignalOn(const std::string& output, int delayMs = 200)
    {
        RunOptions options = German();
        options.signalOnOutput = output;
        options.signalNumber = GetParam();
        options.signalDelayMs = delayMs;
        options.timeoutSeconds = 60;
        return options;
    }

    Sandbox sandbox;
};

TEST_P(InterruptTest, WhileAQuestionWaitsTheRunEndsAtOnce)
{
    sandbox.AddKernelTree(kRelease);
    RunResult result = sandbox.Run(WaitingForInput(kSetup, ""), SignalOn(kConsoleTools));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 8);
    EXPECT_EQ(result.out, kBanner + kConsoleTools + kInterrupted);
    EXPECT_EQ(result.err, "");

    result = sandbox.Run(WaitingForInput(kSetup, "\n"), SignalOn(kConfirm));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 8);
    const std::string tail = kConfirm + kInterrupted;
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
    EXPECT_EQ(result.err, "");

    EXPECT_TRUE(sandbox.Changes().empty());
    // Two runs that logged nothing but their start.
    EXPECT_EQ(LoggedRuns(sandbox.Log()), "\n\n") << sandbox.Log();
}

TEST_P(InterruptTest, DuringTheSystemCheckTheRunEndsBeforeTheBanner)
{
    sandbox.AddKernelTree(kRelease);
    sandbox.AddFile("/usr/bin/uname", InterruptingUname(GetParam()), 0755);
    RunOptions options = German();
    options.timeoutSeconds = 60;

    RunResult result = sandbox.Run({kSetup}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 8);
    EXPECT_EQ(result.out, kInterrupted);
    EXPECT_EQ(result.err, "");

    for (const char* mode : {"-q", "-s"}) {
        result = sandbox.Run({kSetup, mode, "-c"}, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 8) << mode;
        EXPECT_EQ(result.out, mode == std::string("-q") ? "" : kInterrupted) << mode;
        EXPECT_EQ(result.err, "") << mode;
    }
    // The removal does not start either.
    sandbox.AddFile("/usr/lib/vandor/oeminfo.dat", "[OEM]\n");
    const std::string uninstall = sandbox.CopyPackage() + "/setup";
    ASSERT_EQ(rename(uninstall.c_str(), (uninstall + "-uninstall").c_str()), 0);
    result = sandbox.Run({uninstall + "-uninstall", "-q"}, options);
    EXPECT_EQ(result.exitStatus, 8);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    EXPECT_TRUE(sandbox.Changes().empty());
    // Four runs that logged nothing but their start.
    EXPECT_EQ(LoggedRuns(sandbox.Log()), "\n\n\n\n") << sandbox.Log();
}

TEST_P(InterruptTest, AfterThePointOfNoReturnTheRunGoesOn)
{
    // The build sleeps a few seconds: the signal arrives while make runs.
    sandbox.AddKernelTree(kRelease, "slow");
    sandbox.AddDirectory("/etc/udev/rules.d");
    const RunResult result = sandbox.Run({kSetup, "-s", "-c"}, SignalOn(kFinishing, 1500));
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out.substr(result.out.size() - kInstalled.size()), kInstalled);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(sandbox.Exists("/usr/lib/vandor/driver/lcapi.o"));
    EXPECT_EQ(sandbox.Calls("insmod").size(), 1u);
    // The whole installation, make and the driver's start included.
    EXPECT_EQ(LoggedRuns(sandbox.Log()), "PreInstall started|PreInstall finished|PostInstall started|"
                                         "Exec(udevcontrol reload_rules)|Exec(udevcontrol reload_rules) returned 0:|"
                                         "Exec(make)|Exec(make) returned 0:|Exec(/usr/lib/vandor/runcapi.rc start)|"
                                         "Exec(/usr/lib/vandor/runcapi.rc start) returned 0:|PostInstall finished|\n")
        << sandbox.Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// After the run the program's own handlers are in force again, also after an
// interrupted run, and the signals are blocked: one that arrives while the
// program winds down must not turn the run's result into a death by signal.
TEST(InterruptHandlersTest, ThePreviousHandlersComeBack)
{
    const std::string driver = std::string(DRIVERS_DIR) + "/run_driver";
    Sandbox sandbox;
    RunOptions unprivileged;
    unprivileged.unprivileged = true;
    RunResult result = sandbox.Run({driver}, unprivileged);
    EXPECT_EQ(result.out, "result 1 handlers restored mask blocked\n") << result.err;

    sandbox.AddFile("/usr/bin/uname", InterruptingUname(SIGINT), 0755);
    result = sandbox.Run({driver});
    EXPECT_EQ(result.out, "result 8 handlers restored mask blocked\n") << result.err;
    EXPECT_TRUE(sandbox.Changes().empty());
}

} // namespace
