// Runs before the payload is extracted, and as the first half of uninstalling:
// takes a previous installation of the driver out of the system and puts back
// the CAPI libraries and headers it had moved aside. Every item is tried on its
// own; a missing or stubborn one is skipped. Only a backup that cannot be put
// back makes the step fail.
#include <unistd.h>

#include <cstring>

#include <wx/buffer.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "integrate/Backup.h"
#include "integrate/Exec.h"
#include "integrate/FileTools.h"
#include "integrate/Inittab.h"
#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/Log.h"
#include "setup/RegularFile.h"
#include "setup/Setup.h"

namespace {

// True for a symbolic link whose target lies inside directory.
bool PointsInto(const wxString& link, const wxString& directory)
{
    if (!IsSymlink(link))
        return false;
    wxFileName target = wxFileName(link).ResolveLink();
    target.Normalize(wxPATH_NORM_DOTS);
    const wxString targetPath = target.GetFullPath();
    const wxString inside = wxFileName::DirName(directory).GetPath();
    return targetPath == inside || targetPath.StartsWith(inside + "/");
}

// A link is removed as a link, whether or not what it points to still exists.
void RemoveLinkOrFile(const wxString& path)
{
    if (IsSymlink(path) || wxFileExists(path))
        wxRemoveFile(path);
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

void RemoveRunlevelLinks()
{
    for (const wxString& link : RunlevelLinkPaths())
        RemoveLinkOrFile(link);
}

// The package's headers were copied in as regular files. Those still byte for
// byte the package's own copy are ours; whatever the system had of its own
// comes back from the backup, and a header the user changed stays.
void RemovePackageHeaders(const wxString& buildDir)
{
    for (const PackageHeader& header : ListPackageHeaders(buildDir)) {
        if (!IsSymlink(header.installed) && wxFileExists(header.installed) &&
            SameContent(header.packaged, header.installed))
            wxRemoveFile(header.installed);
    }
}

// Library names linked into the installation directory are ours. A link with no
// counterpart in the backup would otherwise outlive the installation, and on
// the next installation be taken for one of the system's own and backed up.
void RemovePackageLibraryLinks(const wxString& installDir)
{
    for (const char* dir : kLibraryDirs) {
        if (!wxDirExists(dir))
            continue;
        wxArrayString entries;
        wxDir::GetAllFiles(dir, &entries, kLibraryPattern, wxDIR_FILES | wxDIR_NO_FOLLOW);
        for (const wxString& entry : entries)
            if (PointsInto(entry, installDir))
                wxRemoveFile(entry);
    }
}

// Only the links that lead to the installed tools: a file or link of the same
// name that belongs to something else stays.
void RemoveToolLinks(const wxString& installDir)
{
    for (const wxString& link : AllToolLinkPaths())
        if (PointsInto(link, installDir))
            wxRemoveFile(link);
}

void RemoveUdevRules(FILE* log)
{
    if (!wxFileExists(UdevRulesPath()))
        return;
    wxRemoveFile(UdevRulesPath());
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

    RemoveIfExists(kRcDScriptPath);
    RemoveIfExists(kInitDScriptPath);

    RemoveInittabEntry(kInittabPath);
    RemoveRunlevelLinks();

    bool restored = true;
    if (haveInstallDir) {
        if (integrated)
            RemovePackageHeaders(installDir + "/build");
        RemoveIfExists(driverScript);
        restored = RestoreBackup(installDir, logFile);
        RemovePackageLibraryLinks(installDir);

        RemoveIfExists(installDir + "/libcapi20.so");
        RemoveTree(installDir + "/driver");
        RemoveTree(installDir + "/build");

        RemoveToolLinks(installDir);
    }

    RemoveUdevRules(logFile);
    WriteLog(logFile, "PreInstall finished");
    return restored;
}
