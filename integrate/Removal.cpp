// Uninstalling, and the rollback of an installation whose payload copy failed:
// the driver is taken out of the system, then the installation directory goes.
#include "integrate/FileTools.h"
#include "integrate/SystemPaths.h"
#include "setup/Setup.h"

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
