// Where the package's CAPI headers go, and which of them the package brings.
#include "integrate/PackageHeaders.h"

#include <wx/dir.h>
#include <wx/filename.h>

const char* const kIncludeDir = "/usr/include";
const char* const kHeaderPattern = "capi*.h";

std::vector<PackageHeader> ListPackageHeaders(const wxString& buildDir)
{
    std::vector<PackageHeader> headers;
    if (!wxDirExists(buildDir))
        return headers;
    wxArrayString found;
    wxDir::GetAllFiles(buildDir, &found, kHeaderPattern, wxDIR_FILES);
    for (const wxString& packaged : found)
        headers.push_back({packaged, wxString(kIncludeDir) + "/" + wxFileName(packaged).GetFullName()});
    return headers;
}
