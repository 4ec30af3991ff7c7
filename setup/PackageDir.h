// Where the unpacked package lies, and the paths of its files.
#pragma once

#include <wx/string.h>

// The directory of the unpacked package: the installer, data.zip, oeminfo.dat
// and the catalogs. Settled once at start-up, before anything reads it.

// From the -p value, or from the running program's own path when it is empty;
// the last path component is always dropped.
void InitPackageDir(const wxString& path);
wxString GetPackageDir();
wxString GetPackageFilePath(const wxString& name);
