// Asks the question "Frage" COUNT times (default 1) with the console front-end's
// AskYesNo and prints each answer as "=yes" or "=no" right after the prompt.
// Runs in the C locale, where any byte above 127 is undecodable. Writes its
// log to HOME, so tests run it inside a sandbox.
#include <cstdlib>

#include <wx/crt.h>
#include <wx/init.h>

#include "app/ConsoleSetup.h"

int main(int argc, char** argv)
{
    wxInitializer library(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    SetupFlags flags;
    flags.install = 1;
    ConsoleSetup setup(flags);
    for (int i = 0; i < count; ++i)
        wxPuts(setup.AskYesNo("Frage") ? "=yes" : "=no");
    return 0;
}
