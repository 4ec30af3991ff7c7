// The program: reads the command line, sets up the language and runs the installer or uninstaller once.
#include <memory>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "app/CommandLine.h"
#include "app/ConsoleSetup.h"
#include "app/Locale.h"
#include "app/Process.h"
#include "setup/PackageDir.h"

// The application: one installer run inside the start-up hook, its result the
// exit status.
class SetupApp : public wxAppConsole {
public:
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    wxLocale locale;
    int result = 0;
};

bool SetupApp::OnInit()
{
    wxLog::SetActiveTarget(new wxLogStderr(stderr));

    const CommandLine line = ParseCommandLine(argv.GetArguments());
    if (line.helpRequested)
        return true;

    InitPackageDir(line.packagePath);
    const wxString localeNote = InitLocale(locale, GetPackageDir());
    auto setup = std::make_unique<ConsoleSetup>(line.flags);
    if (!localeNote.empty())
        setup->WriteToLog(localeNote);
    result = setup->Run(line.oemDir);
    return true;
}

int SetupApp::OnRun()
{
    return result;
}

int SetupApp::OnExit()
{
    delete wxLog::SetActiveTarget(nullptr);
    return wxAppConsole::OnExit();
}

wxIMPLEMENT_APP_NO_MAIN(SetupApp);

int main(int argc, char** argv)
{
    PrepareProcess();
    return wxEntry(argc, argv);
}
