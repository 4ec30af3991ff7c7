// Uninstalling, and the rollback of an installation whose payload copy failed:
// the driver is taken out of the system, then the installation directory goes.
#include <wx/filename.h>

#include "integrate/FileTools.h"
#include "setup/Setup.h"

namespace {

// The paths removed here are formed from the installation directory; an unset
// one (or the root) must never turn them into paths of the system.
bool IsUsableInstallDir(const wxString& installDir)
{
    const wxFileName dir = wxFileName::DirName(installDir);
    return dir.IsAbsolute() && dir.GetDirCount() > 0;
}

} // namespace

bool Setup::Uninstall()
{
    if (IsUsableInstallDir(installDir))
        RemoveIfExists(installDir + "/oeminfo.dat");
    return PreInstall();
}

bool Setup::RemoveInstallation()
{
    if (IsUsableInstallDir(installDir))
        RemoveTree(installDir);
    RemoveIfExists(wxString("/etc/.") + kProductWord + ".config");
    return true;
}
