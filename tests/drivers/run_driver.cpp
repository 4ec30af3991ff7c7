// Runs one whole console run (ConsoleSetup::Run, output mode Quiet) between
// SIGINT, SIGTERM and SIGHUP handlers of its own, then prints the run's result,
// whether its own handlers are in force again and whether the three signals
// are blocked: "result 1 handlers restored mask blocked". Runs the
// installation sequence, so tests run it inside a sandbox.
#include <csignal>

#include <wx/crt.h>
#include <wx/init.h>

#include "app/ConsoleSetup.h"

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OwnHandler(int) {}

bool OwnHandlerInForce(int signalNumber)
{
    struct sigaction action;
    sigaction(signalNumber, nullptr, &action);
    return action.sa_handler == OwnHandler && (action.sa_flags & SA_RESTART);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer library(argc, argv);
    struct sigaction own = {};
    own.sa_handler = OwnHandler;
    own.sa_flags = SA_RESTART;
    sigemptyset(&own.sa_mask);
    for (int signalNumber : kSignals)
        sigaction(signalNumber, &own, nullptr);

    SetupFlags flags;
    flags.install = 1;
    flags.outputMode = Quiet;
    int result;
    {
        ConsoleSetup setup(flags);
        result = setup.Run("");
    }

    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    bool restored = true, allBlocked = true, noneBlocked = true;
    for (int signalNumber : kSignals) {
        restored = restored && OwnHandlerInForce(signalNumber);
        allBlocked = allBlocked && sigismember(&blocked, signalNumber);
        noneBlocked = noneBlocked && !sigismember(&blocked, signalNumber);
    }
    wxPrintf("result %d handlers %s mask %s\n", result, restored ? "restored" : "changed",
             allBlocked ? "blocked" : noneBlocked ? "open" : "partly blocked");
    return 0;
}
