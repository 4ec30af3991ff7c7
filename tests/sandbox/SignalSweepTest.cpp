// SIGINT, SIGTERM and SIGHUP sent to the installer at moments spread over a whole
// installation, from the first question to the final message. Whatever the
// moment, the run ends in one of three ways: untouched (8), rolled back (5) or
// installed (0), and an uninstallation afterwards gives the system back
// exactly its own files.
//
// The moments come from a seed: SIGNAL_SWEEP_SEED=N repeats a sweep (the seed
// is printed with every failure). They are delays after the first question
// appears, spread over the measured length of an installation. The package
// carries one larger file, so that the payload copy, where a signal leads to
// the rollback, takes a fair share of that length.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/Checks.h"
#include "tests/support/InstallerInvariant.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <iterator>
#include <random>

namespace {

using namespace complete;
using Clock = std::chrono::steady_clock;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kRuns = 56;          // over all chunks
constexpr int kChunks = 4;         // tests of their own, so that they run side by side
constexpr int kAnswerDelayMs = 250;   // a user who reads the question first
constexpr size_t kLargeFileSize = 16u << 20;

enum Outcome { Untouched = 8, RolledBack = 5, Installed = 0 };

const std::string kPrompt = " [Y/n] ";
const std::string kInterrupted = "\n\n" + dialogue::kAborted;

unsigned SweepSeed()
{
    static const unsigned seed = [] {
        const char* given = getenv("SIGNAL_SWEEP_SEED");
        return given && *given ? static_cast<unsigned>(strtoul(given, nullptr, 10)) : std::random_device{}();
    }();
    return seed;
}

struct Moment {
    int run;            // 0 .. kRuns-1
    int signalNumber;   // SIGINT, SIGTERM or SIGHUP
    double fraction;    // of an installation's length, after the first question
};

// A jittered grid: run i lies somewhere in the i-th of kRuns equal slices, so
// every chunk (every kChunks-th run) covers the whole installation.
std::vector<Moment> Moments(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::vector<Moment> moments;
    for (int run = 0; run < kRuns; ++run) {
        const double fraction = (run + within(random)) / kRuns;
        const int signalNumber = kSignals[random() % std::size(kSignals)];
        moments.push_back({run, signalNumber, fraction});
    }
    return moments;
}

// A German administrator who reads each question and presses Enter.
RunOptions Typing()
{
    RunOptions options = InstallerInvariant::Options();
    options.env = {"LANG=de_DE.UTF-8"};
    options.stdinText = "\n\n";
    options.promptText = kPrompt;
    options.promptDelayMs = kAnswerDelayMs;
    options.timeoutSeconds = 30;
    return options;
}

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How long an installation takes from its first question to its end: a whole
// run less one that ends at the first question.
int MeasureInstallationMs(const std::string& setup)
{
    long long whole = 0;
    {
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        const Clock::time_point start = Clock::now();
        const RunResult result = system.Run({setup}, {Installed}, Typing());
        whole = MillisecondsSince(start);
        EXPECT_TRUE(EndsWith(result.out, dialogue::kInstalled)) << result.out;
    }
    long long untilQuestion = 0;
    {
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        RunOptions options = Typing();
        options.signalOnOutput = dialogue::kConsoleTools;
        const Clock::time_point start = Clock::now();
        const RunResult result = system.Run({setup}, {Untouched}, options);
        untilQuestion = MillisecondsSince(start);
        EXPECT_EQ(result.out, dialogue::kBanner + dialogue::kConsoleTools + kInterrupted);
    }
    return static_cast<int>(std::max<long long>(whole - untilQuestion, 2 * kAnswerDelayMs));
}

class SignalSweepTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        REQUIRE_GERMAN_LOCALE();
        setup = PackageWithLargeFile(packages, kLargeFileSize) + "/setup";
    }

    // One run with its signal; returns how it ended.
    int RunWith(const Moment& moment, int delayMs)
    {
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        RunOptions options = Typing();
        options.signalOnOutput = dialogue::kConsoleTools;
        options.signalNumber = moment.signalNumber;
        options.signalDelayMs = delayMs;
        const RunResult result = system.Run({setup}, {Untouched, RolledBack, Installed}, options);
        const std::string& out = result.out;

        switch (result.exitStatus) {
        case Untouched:
            // Also while a question waits: nobody answers after the signal.
            EXPECT_TRUE(EndsWith(out, kInterrupted)) << out;
            EXPECT_EQ(out.find(dialogue::kPreparing), std::string::npos) << out;
            EXPECT_EQ(sandbox.Log().find("PreInstall"), std::string::npos) << sandbox.Log();
            EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
            break;
        case RolledBack:
            EXPECT_TRUE(EndsWith(out, dialogue::kRollback)) << out;
            EXPECT_NE(out.find(dialogue::kCopying), std::string::npos) << out;
            system.ExpectSystemBack();
            EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
            break;
        case Installed:
            EXPECT_TRUE(EndsWith(out, dialogue::kFinishing + dialogue::kInstalled)) << out;
            EXPECT_EQ(sandbox.Calls("insmod").size(), 1u);
            system.UninstallAndExpectSystemBack(InstallerInvariant::Options());
            break;
        }
        return result.exitStatus;
    }

    Sandbox packages;   // only holds the package
    std::string setup;
};

TEST_P(SignalSweepTest, EveryRunEndsUntouchedRolledBackOrInstalled)
{
    const unsigned seed = SweepSeed();
    const int lengthMs = MeasureInstallationMs(setup);
    std::map<int, int> outcomes;
    for (const Moment& moment : Moments(seed)) {
        if (moment.run % kChunks != GetParam())
            continue;
        // Past the end too: a signal after the last step has no effect either.
        // Half as long again, since a run beside the others of a loaded
        // machine (or under emulation) may take longer than the measured one.
        const int delayMs = static_cast<int>(moment.fraction * lengthMs * 1.5);
        SCOPED_TRACE("SIGNAL_SWEEP_SEED=" + std::to_string(seed) + ", run " + std::to_string(moment.run) + ": " +
                     "SIG" + sigabbrev_np(moment.signalNumber) + " " + std::to_string(delayMs) +
                     " ms after the first question (installation measured at " + std::to_string(lengthMs) + " ms)");
        const int outcome = RunWith(moment, delayMs);
        ++outcomes[outcome];
        std::printf("run %2d: SIG%-4s after %4d ms: %d\n", moment.run, sigabbrev_np(moment.signalNumber), delayMs,
                    outcome);
    }
    std::printf("seed %u, installation %d ms: %d untouched, %d rolled back, %d installed\n", seed, lengthMs,
                outcomes[Untouched], outcomes[RolledBack], outcomes[Installed]);
    // The slices of every chunk reach from the questions to the last step.
    EXPECT_GT(outcomes[Untouched], 0) << "seed " << seed;
    EXPECT_GT(outcomes[Installed], 0) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Chunks, SignalSweepTest, ::testing::Range(0, kChunks),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Chunk" + std::to_string(info.param);
                         });

// Holds the installer for a moment after each flush of its output, as a busy
// machine may between showing a question and starting to wait for the answer.
const char* const kPauseAfterFlush = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int fflush(FILE* stream)
{
    int (*flush)(FILE*) = (int (*)(FILE*))dlsym(RTLD_NEXT, "fflush");
    int result = flush(stream);
    int error = errno;
    if (stream == stdout && strcmp(program_invocation_short_name, "setup") == 0) {
        struct timespec left = {0, 300 * 1000 * 1000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    errno = error;
    return result;
}
)";

// A signal that arrives after the question is shown but before the installer
// waits for the answer must end the run as one during the wait does, not be
// noticed only after an answer nobody will type.
TEST(SignalMomentTest, ASignalJustAsTheQuestionAppearsEndsTheRun)
{
    REQUIRE_GERMAN_LOCALE();
    const std::string pause = PreloadLibrary("pause_after_flush", kPauseAfterFlush);
    ASSERT_FALSE(pause.empty());
    for (const auto& [question, signalNumber] :
         {std::pair{dialogue::kConsoleTools, SIGINT}, std::pair{dialogue::kConfirm, SIGTERM}}) {
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        RunOptions options = Typing();
        options.env.push_back("LD_PRELOAD=" + pause);
        options.signalOnOutput = question;
        options.signalNumber = signalNumber;
        options.timeoutSeconds = 15;
        const RunResult result = system.Run({dialogue::kSetup}, {Untouched}, options);
        EXPECT_TRUE(EndsWith(result.out, question + kInterrupted)) << result.out;
        EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
    }
}

// Holds the installer for a moment at its very end, after main has returned.
const char* const kPauseAtExit = R"(
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>
#include <time.h>

__attribute__((destructor)) static void PauseAtExit(void)
{
    if (strcmp(program_invocation_short_name, "setup") != 0)
        return;
    struct timespec left = {0, 500 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
)";

// Once the run has its result, a late signal must not replace it: the caller
// of a completed installation would take it for a failed one.
TEST(SignalMomentTest, ASignalAfterTheFinalMessageLeavesTheResult)
{
    REQUIRE_GERMAN_LOCALE();
    const std::string pause = PreloadLibrary("pause_at_exit", kPauseAtExit);
    ASSERT_FALSE(pause.empty());
    for (int signalNumber : kSignals) {
        Sandbox sandbox;
        InstallerInvariant system(sandbox);
        RunOptions options = InstallerInvariant::Options();
        options.env = {"LANG=de_DE.UTF-8", "LD_PRELOAD=" + pause};
        options.signalOnOutput = dialogue::kInstalled;
        options.signalNumber = signalNumber;
        options.signalDelayMs = 200;
        const RunResult result = system.Run({dialogue::kSetup, "-s", "-c"}, {Installed}, options);
        EXPECT_TRUE(EndsWith(result.out, dialogue::kInstalled)) << result.out;
    }
}

} // namespace
