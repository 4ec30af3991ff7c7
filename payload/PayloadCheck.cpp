// Checks the payload before the point of no return: every selected entry read once, nothing written.
#include "setup/Setup.h"

#include <memory>

#include <wx/zipstrm.h>

#include "payload/ArchiveReader.h"
#include "payload/EntryPlan.h"
#include "setup/Log.h"

// Runs after the last question and before anything on the system changes:
// decides every entry as CopyFiles will, reads every entry it will copy, as it
// will read it, and checks its length and CRC, writing nothing. An archive
// the copy would refuse (a damaged medium, an entry with no place to go) then
// ends the run while the previous installation is still in place. The file
// stays open for CopyFiles, so that the copy reads what was checked.
bool Setup::CheckPayload()
{
    const wxString archivePath = PayloadArchivePath();
    ArchiveReader archive(archivePath);
    checkedPayload = CheckedPayload(archive.Keep().release(), [](OpenedArchive* file) { delete file; });
    if (!IsPayloadReadable(archive, archivePath, logFile))
        return archive.GetState() == ArchiveReader::State::Missing;

    const auto keepChecking = [this](const char*, size_t) { return UIContinueCheck(); };
    int index = 0;
    for (std::unique_ptr<wxZipEntry> entry = archive.NextEntry(); entry; entry = archive.NextEntry(), ++index) {
        const EntryPlan plan = PlanEntry(*entry, targetDirs, components, platform);
        switch (plan.action) {
        case EntryPlan::Action::Skip:
            continue;
        case EntryPlan::Action::NoName:
            WriteLog(logFile, "Couldn't read the name of archive entry %d", index);
            return false;
        case EntryPlan::Action::NoPlace:
            WriteLog(logFile, "Archive entry %s has no place to be installed: %s", plan.name, plan.path);
            return false;
        case EntryPlan::Action::Copy:
            break;
        }
        switch (archive.ReadData(*entry, keepChecking)) {
        case ArchiveReader::Data::Whole:
            break;
        case ArchiveReader::Data::Damaged:
            WriteLog(logFile, "Couldn't read archive entry %s", plan.name);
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
