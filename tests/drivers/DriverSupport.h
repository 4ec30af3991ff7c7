// What the driver programs share: their "--name value" options and the
// package's catalog, loaded as the installer loads it.
#pragma once

#include <functional>
#include <memory>

#include <wx/intl.h>
#include <wx/string.h>

// Hands every "--name value" pair to take, which returns false for an option
// it does not know. False on such an option or a name without a value.
inline bool ParseOptionPairs(int argc, char** argv,
                             const std::function<bool(const wxString& name, const wxString& value)>& take)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!take(argv[i], wxString::FromUTF8(argv[i + 1])))
            return false;
    }
    return argc % 2 == 1;
}

// The package's catalog for the language; null for a language the library does not know.
inline std::unique_ptr<wxLocale> LoadCatalog(const wxString& packageDir, const wxString& language)
{
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(language);
    if (!info)
        return nullptr;
    auto locale = std::make_unique<wxLocale>();
    locale->Init(info->Language, wxLOCALE_DONT_LOAD_DEFAULT);
    locale->AddCatalogLookupPathPrefix(packageDir);
    locale->AddCatalog("setup");
    return locale;
}
