// Where the unpacked package lies, settled once at start-up.
#include "setup/PackageDir.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace {
// Empty until InitPackageDir runs; GetPackageFilePath would then return a bare relative name.
wxString packageDir;
}

void InitPackageDir(const wxString& path)
{
    wxString value = path;
    if (value.empty())
        value = wxStandardPaths::Get().GetExecutablePath();
    // Text after the last slash is dropped: "/opt/pkg/setup" and "/opt/pkg/" both give "/opt/pkg".
    packageDir = wxFileName(value).GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
}

wxString GetPackageDir()
{
    return packageDir;
}

wxString GetPackageFilePath(const wxString& name)
{
    return wxFileName(packageDir, name).GetFullPath(wxPATH_NATIVE);
}
