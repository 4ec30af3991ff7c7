// Chooses the installer's language and loads the package's catalogs for it.
#include "app/Locale.h"

#include <wx/filefn.h>
#include <wx/strconv.h>

wxLanguage ChooseLanguage(const wxLanguageInfo* systemLanguage, const wxString& packageDir)
{
    if (!systemLanguage)
        return wxLANGUAGE_ENGLISH;
    const wxString shortName = systemLanguage->CanonicalName.BeforeFirst('_');
    return wxDirExists(packageDir + "/" + shortName) ? wxLANGUAGE_DEFAULT : wxLANGUAGE_ENGLISH;
}

void InitLocale(wxLocale& locale, const wxString& packageDir)
{
    const wxLanguage language = ChooseLanguage(wxLocale::GetLanguageInfo(wxLANGUAGE_DEFAULT), packageDir);
    wxLocale::AddCatalogLookupPathPrefix(packageDir);
    locale.Init(language, wxLOCALE_LOAD_DEFAULT);
    wxConvUI = &wxConvUTF8;
    // The program's texts are written in German: a German user needs no catalog.
    locale.AddCatalog("setup", wxLANGUAGE_GERMAN, "UTF-8");
    locale.AddCatalog("wxstd", wxLANGUAGE_ENGLISH, "UTF-8");
}
