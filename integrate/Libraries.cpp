// The package's CAPI headers, libraries and console tools made available
// system-wide; what the system had of its own is kept in the backup.
#include <wx/filefn.h>
#include <wx/filename.h>

#include "integrate/Backup.h"
#include "integrate/DirectoryWalk.h"
#include "integrate/FileTools.h"
#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/Setup.h"

namespace {

// The library names in libraryDir, pointing at the package's library whose
// name starts with libraryBase. The development name goes to the .so.2 library.
void LinkLibraryNames(const wxString& libraryDir, const wxString& libraryBase)
{
    CreateSymlink(libraryBase + ".so.2", libraryDir + "/libcapi20.so");
    CreateSymlink(libraryBase + ".so.2", libraryDir + "/libcapi20.so.2");
    CreateSymlink(libraryBase + ".so.3", libraryDir + "/libcapi20.so.3");
}

// The system's own library names in libraryDir go into the backup, and the
// names then lead to the package's library.
void BackUpAndLink(const wxString& installDir, BackupPlace place, const wxString& libraryDir,
                   const wxString& libraryBase)
{
    BackUpInto(installDir, place, libraryDir, kLibraryPattern);
    LinkLibraryNames(libraryDir, libraryBase);
}

bool ExistsAsAnything(const wxString& path)
{
    return wxFileName::Exists(path, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW);
}

// The names of the system's CAPI headers (links included, directories not).
wxArrayString SystemHeaderNames()
{
    return MatchingNames(kIncludeDir, kHeaderPattern);
}

} // namespace

// Runs before the driver script marks the headers in /usr/include as the
// package's: from then on a run killed at any point leaves the system's own
// headers in the backup, also one that reads like the package's. They stay in
// /usr/include until the package's take their place.
void Setup::KeepSystemHeaders()
{
    for (const wxString& name : SystemHeaderNames())
        KeepCopyIn(installDir, BackupPlace::Include, kIncludeDir, name);
}

// A header of the system's leaves /usr/include only as the package's headers
// come in: each of the package's replaces the system's of its name in one
// rename, and the system's others go once their copies are kept. Without the
// driver script (the removal could not tell the package's headers from the
// system's) nothing is put in, the system's headers stay and their copies go.
void Setup::InstallHeaders()
{
    const wxString kept = BackupDir(installDir, BackupPlace::Include);
    const bool integrated = wxFileExists(DriverScriptPath(installDir));
    if (!integrated) {
        for (const wxString& name : SystemHeaderNames())
            if (ExistsAsAnything(kept + "/" + name))
                wxRemoveFile(kept + "/" + name);
        return;
    }

    wxArrayString packaged;
    for (const PackageHeader& header : ListPackageHeaders(installDir + "/build")) {
        const wxString name = wxFileName(header.installed).GetFullName();
        packaged.Add(name);
        // A header of the system's whose copy could not be kept (the backup's
        // disk is full) stays: overwriting it would lose it.
        if (!ExistsAsAnything(header.installed) || ExistsAsAnything(kept + "/" + name))
            CopyIfExists(header.packaged, header.installed);
    }
    for (const wxString& name : SystemHeaderNames())
        if (packaged.Index(name) == wxNOT_FOUND && ExistsAsAnything(kept + "/" + name))
            wxRemoveFile(wxString(kIncludeDir) + "/" + name);
}

void Setup::LinkLibraries()
{
    const wxString libraryDir = Get32BitLibraryDir();
    const wxString base32 = installDir + "/libcapi20";
    const wxString base64 = installDir + "/libcapi20_64";
    if (!wxDirExists(kLib64Dir)) {
        BackUpAndLink(installDir, BackupPlace::Lib, libraryDir, base32);
        return;
    }
    // Where /usr/lib64 and the 32-bit directory are one directory (/usr/lib64
    // -> lib), a second backup would take the links just made for the system's
    // own files. It is backed up and linked once, with the names of the
    // machine's own word size: on x86_64 that directory holds 64-bit libraries.
    // The backup goes to lib64, which every version puts back into /usr/lib64,
    // the same directory still; lib would go to a /usr/lib32 made meanwhile.
    if (SameDirectory(libraryDir, kLib64Dir)) {
        BackUpAndLink(installDir, BackupPlace::Lib64, kLib64Dir, (platform & PlatformX86_64) ? base64 : base32);
        return;
    }
    BackUpAndLink(installDir, BackupPlace::Lib, libraryDir, base32);
    BackUpAndLink(installDir, BackupPlace::Lib64, kLib64Dir, base64);
}

// Only the tools that were extracted (the console tools are optional) are linked.
void Setup::LinkTools()
{
    for (const char* tool : kConsoleTools) {
        const wxString path = installDir + "/" + tool;
        if (wxFileExists(path))
            CreateSymlink(path, ToolLinkPath(tool));
    }
}
