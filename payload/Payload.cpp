#include "setup/Setup.h"

#include <memory>
#include <vector>

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/PackageDir.h"
#include "payload/EntryName.h"
#include "setup/Log.h"

namespace {

// Entry data is streamed through this buffer; no entry is held whole in memory.
const size_t kCopyBufferSize = 128 * 1024;

enum class Outcome { Extracted, NotCreated, NotWritten, NotRead };

struct Extraction {
    Outcome outcome;
    wxString path;   // the file's full path, or the name it would have had
};

wxString ArchivePath()
{
    return GetPackageFilePath("data.zip");
}

// A package without a payload is not an error; one whose payload cannot be read is.
bool ArchiveIsMissing(const wxString& path)
{
    return !wxFileName::Exists(path, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW);
}

bool HasTarget(const wxArrayString& targetDirs, const EntryName& name)
{
    return name.directoryIndex >= 0 && name.directoryIndex < static_cast<long>(targetDirs.size()) &&
           IsPlainFileName(name.fileName);
}

// For the log only: where an entry without a valid target would have gone.
wxString IntendedPath(const wxArrayString& targetDirs, const EntryName& name, const wxString& entryName)
{
    if (name.directoryIndex < 0 || name.directoryIndex >= static_cast<long>(targetDirs.size()))
        return entryName;
    const wxString& dir = targetDirs[name.directoryIndex];
    return dir.empty() ? name.fileName : dir + "/" + name.fileName;
}

// Copies the rest of the current entry into the file. The zip stream's own
// state tells a complete entry (end of entry) from a damaged one (bad checksum
// or length, broken compressed data), which the output side never notices.
Outcome CopyEntryData(wxZipInputStream& zip, wxFile& file, std::vector<char>& buffer)
{
    for (;;) {
        const size_t count = zip.Read(buffer.data(), buffer.size()).LastRead();
        if (count == 0)
            break;
        if (file.Write(buffer.data(), count) != count)
            return Outcome::NotWritten;
    }
    return zip.GetLastError() == wxSTREAM_EOF ? Outcome::Extracted : Outcome::NotRead;
}

Extraction ExtractEntry(wxZipInputStream& zip, const wxZipEntry& entry, const EntryName& name,
                        const wxArrayString& targetDirs, std::vector<char>& buffer)
{
    if (!HasTarget(targetDirs, name))
        return {Outcome::NotCreated, IntendedPath(targetDirs, name, entry.GetInternalName())};

    const wxString& dir = targetDirs[name.directoryIndex];
    if (!dir.empty())
        wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL);
    const wxString path = wxFileName(dir, name.fileName).GetFullPath();

    // The upper 16 bits of the external attributes are the Unix mode word; an
    // existing file keeps its own permissions.
    wxFile file;
    if (!file.Create(path, true, static_cast<int>(entry.GetExternalAttributes() >> 16)))
        return {Outcome::NotCreated, path};
    Outcome outcome = CopyEntryData(zip, file, buffer);
    if (!file.Close() && outcome == Outcome::Extracted)
        outcome = Outcome::NotWritten;

    const wxDateTime time = entry.GetDateTime();
    if (time.IsValid())
        wxFileName(path).SetTimes(&time, &time, nullptr);
    return {outcome, path};
}

} // namespace

wxLongLong Setup::GetPayloadSize() const
{
    wxFileInputStream archive(ArchivePath());
    if (!archive.IsOk())
        return 0;

    wxZipInputStream zip(archive, wxConvLocal);
    wxLongLong size = 0;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        if (IsEntrySelected(SplitEntryName(entry->GetInternalName()), components, platform))
            size += entry->GetSize();
    }
    return size;
}

bool Setup::CopyFiles()
{
    const wxString archivePath = ArchivePath();
    wxFileInputStream archive(archivePath);
    if (!archive.IsOk()) {
        if (ArchiveIsMissing(archivePath))
            return true;
        WriteLog(logFile, "Couldn't read archive %s", archivePath);
        return false;
    }

    wxZipInputStream zip(archive, wxConvLocal);
    const int total = zip.GetTotalEntries();
    std::vector<char> buffer(kCopyBufferSize);
    bool result = true;
    int index = 0;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry;
         entry.reset(zip.GetNextEntry()), ++index) {
        const EntryName name = SplitEntryName(entry->GetInternalName());
        if (!IsEntrySelected(name, components, platform))
            continue;
        if (!UICopyFiles(entry->GetInternalName(), index, total)) {
            WriteLog(logFile, "UICopyFiles returned FALSE");
            return false;
        }

        const Extraction done = ExtractEntry(zip, *entry, name, targetDirs, buffer);
        switch (done.outcome) {
        case Outcome::Extracted:
            break;
        case Outcome::NotCreated:
            WriteLog(logFile, "Couldn't create file %s", done.path);
            result = false;
            break;
        case Outcome::NotWritten:
            WriteLog(logFile, "Couldn't write file %s", done.path);
            result = false;
            break;
        case Outcome::NotRead:
            // After a damaged entry the reader delivers the following ones empty.
            WriteLog(logFile, "Couldn't read archive entry %s", entry->GetInternalName());
            return false;
        }
    }

    // An archive the reader cannot make sense of (truncated, not a zip at all)
    // simply delivers no entries; only the stream's state tells it from an
    // empty one.
    if (zip.GetLastError() != wxSTREAM_EOF) {
        WriteLog(logFile, "Couldn't read archive %s", archivePath);
        return false;
    }
    return result;
}
