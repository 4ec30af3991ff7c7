// Runs before the payload is extracted, and as the first half of uninstalling:
// takes a previous installation of the driver out of the system and puts back
// the CAPI libraries and headers it had moved aside. Every item is tried on its
// own; a missing one is skipped, one that cannot be removed is named in the
// log. Only a backup that cannot be put back makes the step fail.
#include <unistd.h>

#include <cstring>

#include <wx/buffer.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "integrate/Backup.h"
#include "integrate/DirectoryWalk.h"
#include "integrate/Exec.h"
#include "integrate/FileTools.h"
#include "integrate/Inittab.h"
#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/Log.h"
#include "setup/RegularFile.h"
#include "setup/Setup.h"

namespace {

// A link is removed as a link, whether or not what it points to still exists.
void RemoveLinkOrFile(const wxString& path, FILE* log)
{
    if (IsSymlink(path) || wxFileExists(path))
        RemoveEntry(path, log);
}

// Only two regular files compare: whatever else stands at either name (a
// FIFO, a device) is never read, and the installed header counts as not ours.
bool SameContent(const wxString& first, const wxString& second)
{
    wxMemoryBuffer a;
    wxMemoryBuffer b;
    return ReadRegularFile(first, a) && ReadRegularFile(second, b) && a.GetDataLen() == b.GetDataLen() &&
           memcmp(a.GetData(), b.GetData(), a.GetDataLen()) == 0;
}

void RemoveRunlevelLinks(FILE* log)
{
    for (const wxString& link : RunlevelLinkPaths())
        RemoveLinkOrFile(link, log);
}

// The package's headers were copied in as regular files. Those still byte for
// byte the package's own copy are ours; whatever the system had of its own
// comes back from the backup, and a header the user changed stays.
void RemovePackageHeaders(const wxString& buildDir, FILE* log)
{
    for (const PackageHeader& header : ListPackageHeaders(buildDir)) {
        if (!IsSymlink(header.installed) && wxFileExists(header.installed) &&
            SameContent(header.packaged, header.installed))
            RemoveEntry(header.installed, log);
    }
}

// Library names linked into the installation directory are ours. A link with no
// counterpart in the backup would otherwise outlive the installation, and on
// the next installation be taken for one of the system's own and backed up.
void RemovePackageLibraryLinks(const wxString& installDir, FILE* log)
{
    for (const char* dir : kLibraryDirs) {
        if (!wxDirExists(dir))
            continue;
        for (const wxString& name : MatchingNames(dir, kLibraryPattern, LinksToDirectories::AreEntries)) {
            const wxString entry = wxString(dir) + "/" + name;
            if (PointsInto(entry, installDir))
                RemoveEntry(entry, log);
        }
    }
}

// Only the links that lead to the installed tools: a file or link of the same
// name that belongs to something else stays.
void RemoveToolLinks(const wxString& installDir, FILE* log)
{
    for (const wxString& link : AllToolLinkPaths())
        if (PointsInto(link, installDir))
            RemoveEntry(link, log);
}

void RemoveUdevRules(FILE* log)
{
    if (!wxFileExists(UdevRulesPath()))
        return;
    RemoveEntry(UdevRulesPath(), log);
    Exec("udevcontrol reload_rules", log);
}

} // namespace

bool Setup::PreInstall()
{
    WriteLog(logFile, "PreInstall started");
    const bool haveInstallDir = IsUsableInstallDir(installDir);
    const wxString driverScript = DriverScriptPath(installDir);
    // The driver script is written by the same PostInstall that copies the
    // headers in, and removed only once they are out again: while it exists,
    // the headers are ours, also after a run that was killed half-way.
    const bool integrated = haveInstallDir && wxFileExists(driverScript);

    if (integrated)
        Exec(driverScript + " stop", logFile);

    RemoveIfExists(kRcDScriptPath, logFile);
    RemoveIfExists(kInitDScriptPath, logFile);

    RemoveInittabEntry(kInittabPath);
    RemoveRunlevelLinks(logFile);

    bool restored = true;
    if (haveInstallDir) {
        if (integrated)
            RemovePackageHeaders(installDir + "/build", logFile);
        RemoveIfExists(driverScript, logFile);
        restored = RestoreBackup(installDir, logFile);
        RemovePackageLibraryLinks(installDir, logFile);

        RemoveIfExists(installDir + "/libcapi20.so", logFile);
        RemoveTree(installDir + "/driver", logFile);
        RemoveTree(installDir + "/build", logFile);

        RemoveToolLinks(installDir, logFile);
    }

    RemoveUdevRules(logFile);
    WriteLog(logFile, "PreInstall finished");
    return restored;
}
