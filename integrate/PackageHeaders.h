// The package's CAPI headers: where they go, and which of them the package brings.
#pragma once

#include <vector>

#include <wx/string.h>

// Where the system's CAPI headers are, and where the package's go.
extern const char* const kIncludeDir;
// The names of the CAPI headers, the system's and the package's alike.
extern const char* const kHeaderPattern;

// One of the package's headers: its copy in the installation's build
// directory, and the name it has once installed.
struct PackageHeader {
    wxString packaged;
    wxString installed;
};

// The package's headers (kHeaderPattern in buildDir); none when buildDir is missing.
std::vector<PackageHeader> ListPackageHeaders(const wxString& buildDir);
