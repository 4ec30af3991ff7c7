#include "integrate/PackageHeaders.h"

#include <wx/dir.h>
#include <wx/filename.h>

const char* const kIncludeDir = "/usr/include";

std::vector<PackageHeader> ListPackageHeaders(const wxString& buildDir)
{
    std::vector<PackageHeader> headers;
    if (!wxDirExists(buildDir))
        return headers;
    wxArrayString found;
    wxDir::GetAllFiles(buildDir, &found, "capi*.h", wxDIR_FILES);
    for (const wxString& packaged : found)
        headers.push_back({packaged, wxString(kIncludeDir) + "/" + wxFileName(packaged).GetFullName()});
    return headers;
}
