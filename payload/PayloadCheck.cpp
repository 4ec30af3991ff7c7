// Checks the payload before the point of no return: every selected entry read once, nothing written.
#include "setup/Setup.h"

#include <memory>

#include <wx/zipstrm.h>

#include "payload/ArchiveReader.h"
#include "payload/EntryName.h"
#include "setup/Log.h"

// Runs after the last question and before anything on the system changes:
// reads every entry CopyFiles will copy, as it will read it, and checks its
// length and CRC, writing nothing. A damaged medium then ends the run while
// the previous installation is still in place.
bool Setup::CheckPayload()
{
    const wxString archivePath = PayloadArchivePath();
    ArchiveReader archive(archivePath);
    if (!IsPayloadReadable(archive, archivePath, logFile))
        return archive.GetState() == ArchiveReader::State::Missing;

    const auto keepChecking = [this](const char*, size_t) { return UIContinueCheck(); };
    for (std::unique_ptr<wxZipEntry> entry = archive.NextEntry(); entry; entry = archive.NextEntry()) {
        wxString entryName;
        EntryTextName(*entry, entryName);
        if (!IsEntrySelected(SplitEntryName(entryName), components, platform))
            continue;
        switch (archive.ReadData(*entry, keepChecking)) {
        case ArchiveReader::Data::Whole:
            break;
        case ArchiveReader::Data::Damaged:
            WriteLog(logFile, "Couldn't read archive entry %s", entryName);
            return false;
        case ArchiveReader::Data::Refused:
            WriteLog(logFile, "Payload check stopped");
            return false;
        }
    }

    if (!archive.DirectoryReadWhole()) {
        WriteLog(logFile, "Couldn't read archive %s", archivePath);
        return false;
    }
    return true;
}
