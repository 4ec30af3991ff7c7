// The package's CAPI headers, libraries and console tools made available
// system-wide; what the system had of its own is kept in the backup.
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "integrate/FileTools.h"
#include "integrate/PackageHeaders.h"
#include "setup/Setup.h"

namespace {

const char* const kLib64Dir = "/usr/lib64";
const char* const kConsoleTools[] = {"capicfg", "tracer"};

// A name that already exists stays as it is (the backup normally clears it first).
bool CreateSymlink(const wxString& target, const wxString& path)
{
    return symlink(target.fn_str(), path.fn_str()) == 0;
}

// The library names in libraryDir, pointing at the package's library whose
// name starts with libraryBase. The development name goes to the .so.2 library.
void LinkLibraryNames(const wxString& libraryDir, const wxString& libraryBase)
{
    CreateSymlink(libraryBase + ".so.2", libraryDir + "/libcapi20.so");
    CreateSymlink(libraryBase + ".so.2", libraryDir + "/libcapi20.so.2");
    CreateSymlink(libraryBase + ".so.3", libraryDir + "/libcapi20.so.3");
}

} // namespace

void Setup::InstallHeaders()
{
    // The removal tells the package's headers from the system's by the driver
    // script, written just before: without it (a full disk) they could never
    // be taken out again, so they are not put in.
    if (!wxFileExists(installDir + "/runcapi.rc"))
        return;
    BackupFiles(kIncludeDir, installDir + "/backup/include", "capi*.h");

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
    BackupFiles(libraryDir, installDir + "/backup/lib", "libcapi*");
    LinkLibraryNames(libraryDir, installDir + "/libcapi20");

    if (!wxDirExists(kLib64Dir))
        return;
    BackupFiles(kLib64Dir, installDir + "/backup/lib64", "libcapi*");
    LinkLibraryNames(kLib64Dir, installDir + "/libcapi20_64");
}

// Only the tools that were extracted (the console tools are optional) are linked.
void Setup::LinkTools()
{
    for (const char* tool : kConsoleTools) {
        const wxString path = installDir + "/" + tool;
        if (wxFileExists(path))
            CreateSymlink(path, wxString("/usr/bin/") + tool);
    }
}
