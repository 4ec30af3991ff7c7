// What the installer does with one entry of the payload archive: the check, the copy and the size all ask here.
#pragma once

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "payload/EntryName.h"

class wxZipEntry;

// The selection and the name rules for one entry. The check before the point
// of no return and the copy both decide through PlanEntry, so the check
// passes no entry that the copy would then refuse.
struct EntryPlan {
    enum class Action {
        Skip,      // not selected for this run
        Copy,      // selected: written to path, in targetDirs[fields.directoryIndex]
        NoName,    // a name marked as UTF-8 that is not: neither the file nor whether it is selected can be told
        NoPlace    // selected, but its name gives no file in a target directory; path is where it would have gone
    };
    Action action = Action::Skip;
    wxString name;     // the entry's name as shown and logged (see EntryTextName)
    EntryName fields;
    wxString path;
};

EntryPlan PlanEntry(const wxZipEntry& entry, const wxArrayString& targetDirs, std::uint32_t components,
                    std::uint32_t platform);
