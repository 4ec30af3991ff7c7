// Where the package's CAPI headers go, and which of them the package brings.
#include "integrate/PackageHeaders.h"

#include <wx/filefn.h>

#include "integrate/DirectoryWalk.h"

const char* const kIncludeDir = "/usr/include";
const char* const kHeaderPattern = "capi*.h";

std::vector<PackageHeader> ListPackageHeaders(const wxString& buildDir)
{
    std::vector<PackageHeader> headers;
    if (!wxDirExists(buildDir))
        return headers;
    for (const wxString& name : MatchingNames(buildDir, kHeaderPattern))
        headers.push_back({buildDir + "/" + name, wxString(kIncludeDir) + "/" + name});
    return headers;
}
