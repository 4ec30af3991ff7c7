// The language the installer speaks, and its catalogs.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

// The language the installer speaks: the system language when the package
// carries a catalog directory for it (PKG/de for de_DE), else English. A system
// language the library does not know (its C library locale is not generated on
// this machine) counts as one without a directory.
wxLanguage ChooseLanguage(const wxLanguageInfo* systemLanguage, const wxString& packageDir);

// Sets up the locale for the chosen language and loads the package's catalogs.
// Where the machine has no C library locale for it, the texts are English and
// nothing is printed; the result is then a line for the log, else empty.
wxString InitLocale(wxLocale& locale, const wxString& packageDir);
