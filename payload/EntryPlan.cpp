// What the installer does with one entry of the payload archive: the check, the copy and the size all ask here.
#include "payload/EntryPlan.h"

#include <limits.h>

#include <wx/filename.h>
#include <wx/zipstrm.h>

#include "payload/ArchiveReader.h"

namespace {

// One file directly in a target directory of the table, under a name the
// file system takes (the longest name of one component is NAME_MAX bytes).
bool HasPlace(const wxArrayString& targetDirs, const EntryName& fields)
{
    return fields.directoryIndex >= 0 && fields.directoryIndex < static_cast<long>(targetDirs.size()) &&
           IsPlainFileName(fields.fileName) && fields.fileName.utf8_str().length() <= NAME_MAX;
}

// A file there would stand where a target directory is, or above one: the
// directory could not be made, or the file not created, whichever comes first.
bool TakesDirectoryPlace(const wxArrayString& targetDirs, const wxString& path)
{
    for (const wxString& dir : targetDirs)
        if (!dir.empty() && (dir == path || dir.StartsWith(path + "/")))
            return true;
    return false;
}

// For the log only: where an entry without a valid place would have gone.
wxString IntendedPath(const wxArrayString& targetDirs, const EntryName& fields, const wxString& entryName)
{
    if (fields.directoryIndex < 0 || fields.directoryIndex >= static_cast<long>(targetDirs.size()))
        return entryName;
    const wxString& dir = targetDirs[fields.directoryIndex];
    return dir.empty() ? fields.fileName : dir + "/" + fields.fileName;
}

} // namespace

EntryPlan PlanEntry(const wxZipEntry& entry, const wxArrayString& targetDirs, std::uint32_t components,
                    std::uint32_t platform)
{
    EntryPlan plan;
    if (entry.GetInternalName().empty()) {
        // The reader leaves a name marked as UTF-8 that is not empty.
        plan.action = EntryPlan::Action::NoName;
        return plan;
    }
    const bool nameIsText = EntryTextName(entry, plan.name);
    plan.fields = SplitEntryName(plan.name);
    if (!IsEntrySelected(plan.fields, components, platform))
        return plan;

    // A name that is not text would not create the file under its own bytes,
    // nor one that the locale's file-name conversion cannot give.
    wxString fileNameOnDisk;
    if (nameIsText && HasPlace(targetDirs, plan.fields) && FileNameOnDisk(plan.fields.fileName, fileNameOnDisk)) {
        plan.path = wxFileName(targetDirs[plan.fields.directoryIndex], fileNameOnDisk).GetFullPath();
        plan.action = TakesDirectoryPlace(targetDirs, plan.path) ? EntryPlan::Action::NoPlace : EntryPlan::Action::Copy;
        return plan;
    }
    plan.action = EntryPlan::Action::NoPlace;
    plan.path = IntendedPath(targetDirs, plan.fields, plan.name);
    return plan;
}
