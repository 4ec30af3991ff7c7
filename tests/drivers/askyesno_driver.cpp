// Asks the question "Frage" COUNT times (default 1) with the console front-end's
// AskYesNo and prints each answer as "=yes" or "=no" right after the prompt.
// With PACKAGE_DIR it takes the language from the environment the way the
// installer does (catalogs from that directory); without it, it runs in the C
// locale. Writes its log to HOME only, so a test gives it a temporary HOME.
#include <cstdlib>

#include <wx/crt.h>
#include <wx/init.h>
#include <wx/intl.h>

#include "app/ConsoleSetup.h"
#include "app/Locale.h"

int main(int argc, char** argv)
{
    wxInitializer library(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    wxLocale locale;
    if (argc > 2)
        InitLocale(locale, argv[2]);
    SetupFlags flags;
    flags.install = 1;
    ConsoleSetup setup(flags);
    for (int i = 0; i < count; ++i)
        wxPuts(setup.AskYesNo("Frage") ? "=yes" : "=no");
    return 0;
}
