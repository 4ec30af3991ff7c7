// Chooses the installer's language and loads the package's catalogs for it.
#include "app/Locale.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/strconv.h>

wxLanguage ChooseLanguage(const wxLanguageInfo* systemLanguage, const wxString& packageDir)
{
    if (!systemLanguage)
        return wxLANGUAGE_ENGLISH;
    const wxString shortName = systemLanguage->CanonicalName.BeforeFirst('_');
    return wxDirExists(packageDir + "/" + shortName) ? wxLANGUAGE_DEFAULT : wxLANGUAGE_ENGLISH;
}

wxString InitLocale(wxLocale& locale, const wxString& packageDir)
{
    const wxLanguage language = ChooseLanguage(wxLocale::GetLanguageInfo(wxLANGUAGE_DEFAULT), packageDir);
    wxLocale::AddCatalogLookupPathPrefix(packageDir);
    wxString note;
    {
        // The library would warn on standard error; the catalogs below load
        // all the same, and the log says what happened.
        wxLogNull quiet;
        if (!locale.Init(language, wxLOCALE_LOAD_DEFAULT))
            note = wxString::Format("No locale for %s on this system; the texts are English",
                                    wxLocale::GetLanguageName(language));
    }
    wxConvUI = &wxConvUTF8;
    // The program's texts are written in German: a German user needs no catalog.
    locale.AddCatalog("setup", wxLANGUAGE_GERMAN, "UTF-8");
    locale.AddCatalog("wxstd", wxLANGUAGE_ENGLISH, "UTF-8");
    return note;
}
