// Uninstalling, and the rollback of an installation whose payload copy failed:
// the driver is taken out of the system, then the installation directory goes.
#include <wx/filefn.h>

#include "integrate/DirectoryWalk.h"
#include "integrate/FileTools.h"
#include "integrate/SystemPaths.h"
#include "setup/Setup.h"

namespace {

// Whether anything the integration made outside the installation directory is
// still there: what the removal before could not take away (and named in the
// log), judged as that removal judges it.
bool IntegrationLeft(const wxString& installDir)
{
    for (const char* script : {kInitDScriptPath, kRcDScriptPath})
        if (wxFileExists(script))
            return true;
    if (wxFileExists(UdevRulesPath()))
        return true;
    for (const wxString& link : RunlevelLinkPaths())
        if (IsSymlink(link) || wxFileExists(link))
            return true;
    for (const wxString& link : AllToolLinkPaths())
        if (PointsInto(link, installDir))
            return true;
    for (const char* dir : kLibraryDirs)
        for (const wxString& name : MatchingNames(dir, kLibraryPattern, LinksToDirectories::AreEntries))
            if (PointsInto(wxString(dir) + "/" + name, installDir))
                return true;
    return false;
}

} // namespace

bool Setup::Uninstall()
{
    if (IsUsableInstallDir(installDir))
        RemoveIfExists(installDir + "/oeminfo.dat", logFile);
    return PreInstall();
}

// A run that says the driver is gone must leave nothing of it: what cannot be
// removed is named in the log, and the removal has failed.
bool Setup::RemoveInstallation()
{
    const bool usable = IsUsableInstallDir(installDir);
    bool removed = !usable || RemoveTree(installDir, logFile);
    if (!RemoveEntry(wxString("/etc/.") + kProductWord + ".config", logFile))
        removed = false;
    return removed && !(usable && IntegrationLeft(installDir));
}
