// Runs one whole console run (ConsoleSetup::Run, output mode Quiet) between
// SIGINT and SIGTERM handlers of its own, then prints the run's result and
// whether its own handlers and an open signal mask are in force again:
// "result 1 handlers restored mask open". Runs the installation sequence, so
// tests run it inside a sandbox.
#include <csignal>

#include <wx/crt.h>
#include <wx/init.h>

#include "app/ConsoleSetup.h"

namespace {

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
    sigaction(SIGINT, &own, nullptr);
    sigaction(SIGTERM, &own, nullptr);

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
    const bool restored = OwnHandlerInForce(SIGINT) && OwnHandlerInForce(SIGTERM);
    const bool open = !sigismember(&blocked, SIGINT) && !sigismember(&blocked, SIGTERM);
    wxPrintf("result %d handlers %s mask %s\n", result, restored ? "restored" : "changed", open ? "open" : "blocked");
    return 0;
}
