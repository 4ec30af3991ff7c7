#pragma once

#include <vector>

#include <wx/string.h>

// Where the system's CAPI headers are, and where the package's go.
extern const char* const kIncludeDir;

// One of the package's headers: its copy in the installation's build
// directory, and the name it has once installed.
struct PackageHeader {
    wxString packaged;
    wxString installed;
};

// The package's headers (capi*.h in buildDir); none when buildDir is missing.
std::vector<PackageHeader> ListPackageHeaders(const wxString& buildDir);
