// The package's CAPI headers, libraries and console tools made available
// system-wide; what the system had of its own is kept in the backup.
#include <wx/filefn.h>
#include <wx/filename.h>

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

// The system's own library names in libraryDir go into the backup, which
// remembers the directory, and the names then lead to the package's library.
void BackUpAndLink(const wxString& installDir, const wxString& libraryDir, const wxString& libraryBase)
{
    BackupFiles(libraryDir, BackupDirFor(installDir + "/backup", libraryDir), kLibraryPattern);
    LinkLibraryNames(libraryDir, libraryBase);
}

} // namespace

void Setup::InstallHeaders()
{
    // The removal tells the package's headers from the system's by the driver
    // script, written just before: without it (a full disk) they could never
    // be taken out again, so they are not put in.
    if (!wxFileExists(DriverScriptPath(installDir)))
        return;
    BackupFiles(kIncludeDir, BackupDirFor(installDir + "/backup", kIncludeDir), kHeaderPattern);

    for (const PackageHeader& header : ListPackageHeaders(installDir + "/build")) {
        // A header of the system's that could not be moved aside (the backup's
        // disk is full) stays: overwriting it would lose it.
        if (!wxFileName::Exists(header.installed, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW))
            CopyIfExists(header.packaged, header.installed);
    }
}

void Setup::LinkLibraries()
{
    const wxString libraryDir = Get32BitLibraryDir();
    const wxString base32 = installDir + "/libcapi20";
    const wxString base64 = installDir + "/libcapi20_64";
    if (!wxDirExists(kLib64Dir)) {
        BackUpAndLink(installDir, libraryDir, base32);
        return;
    }
    // Where /usr/lib64 and the 32-bit directory are one directory (/usr/lib64
    // -> lib), a second backup would take the links just made for the system's
    // own files. It is backed up and linked once, with the names of the
    // machine's own word size: on x86_64 that directory holds 64-bit libraries.
    if (SameDirectory(libraryDir, kLib64Dir)) {
        BackUpAndLink(installDir, libraryDir, (platform & PlatformX86_64) ? base64 : base32);
        return;
    }
    BackUpAndLink(installDir, libraryDir, base32);
    BackUpAndLink(installDir, kLib64Dir, base64);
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
