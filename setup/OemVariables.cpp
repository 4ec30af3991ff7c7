// Expands the product variables of oeminfo.dat in the texts the installer shows.
#include "setup/Setup.h"

wxString ExpandOemVariables(const OemVariables& variables, const wxString& text)
{
    wxString result = text;
    bool inside = false;
    size_t start = 0;
    wxString name;
    size_t i = 0;
    while (i < result.length()) {
        const wxUniChar c = result[i];
        if (!inside) {
            if (c == '<') {
                inside = true;
                start = i;
                name.clear();
            }
            ++i;
            continue;
        }
        if (c != '>') {
            name += c;
            ++i;
            continue;
        }
        const OemVariables::const_iterator found = variables.find(name);
        const wxString value = found != variables.end() ? found->second : wxString();
        result.replace(start, i - start + 1, value);
        inside = false;
        // Scanning resumes after the value: a value is put in as it is, never
        // expanded itself (a title naming its own placeholder would otherwise
        // grow for ever).
        i = start + value.length();
    }
    return result;
}
