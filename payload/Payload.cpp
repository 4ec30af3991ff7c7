// Extracts the selected payload entries into their target directories, and sizes them for the disk-space line.
#include "setup/Setup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <memory>

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/zipstrm.h>

#include "payload/ArchiveReader.h"
#include "payload/DosTime.h"
#include "payload/EntryPlan.h"
#include "payload/WritebackAhead.h"
#include "setup/Log.h"

namespace {

enum class Outcome { Extracted, NotCreated, NotWritten, NotRead };

struct Extraction {
    Outcome outcome;
    wxString path;   // the file's full path, or the name it would have had
    bool timeLimited = false;   // the file got the latest time this system holds, not the entry's later one
};

// Copies the entry's data into the file. The reader tells a complete entry
// from a damaged one (bad checksum or length, broken compressed data), which
// the output side never notices.
Outcome CopyEntryData(ArchiveReader& archive, const wxZipEntry& entry, wxFile& file, WritebackAhead& writeback)
{
    bool written = true;
    const ArchiveReader::Data data = archive.ReadData(entry, [&](const char* piece, size_t size) {
        written = file.Write(piece, size) == size;
        writeback.Written(file.fd(), size);
        return written;
    });
    if (!written)
        return Outcome::NotWritten;
    return data == ArchiveReader::Data::Whole ? Outcome::Extracted : Outcome::NotRead;
}

// Opens the file for writing: made with the mode given, or an existing file
// emptied (it keeps its own permissions), as the library's wxFile::Create
// does. Anything else at its name is removed and replaced by the file, never
// opened: a link (to a file elsewhere, say) would be written through, a FIFO
// would block the open for good, a device would take the data. What cannot
// be removed means no file. Where the file cannot be made for another reason,
// the library's own attempt reports why.
bool CreateFile(wxFile& file, const wxString& path, int mode)
{
    const wxCharBuffer name = path.fn_str();
    // Non-blocking as well: should a FIFO be put at the name between the look
    // and the open, the open fails instead of waiting for a reader.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = open(name, flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
        struct stat status;
        if (lstat(name, &status) != 0)
            return false;
        if (S_ISDIR(status.st_mode))
            return file.Create(path, true, mode);   // fails, and says why
        if (S_ISREG(status.st_mode)) {
            fd = open(name, flags | O_TRUNC);
            // Something else may have been put there since the look.
            if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
                close(fd);
                return false;
            }
        } else {
            if (!wxRemoveFile(path))
                return false;
            fd = open(name, flags | O_CREAT | O_EXCL, mode);
        }
    }
    if (fd < 0)
        return errno != EEXIST && errno != ELOOP && errno != ENXIO && file.Create(path, true, mode);
    file.Attach(fd);
    return true;
}

// The entry's time on the open file; through its name where that fails, so
// that the failure is reported as before. A time later than time_t holds (on
// a system where it ends in 2038) becomes the latest one it holds: false then.
bool SetFileTime(wxFile& file, const wxString& path, const wxDateTime& time)
{
    const std::int64_t entrySeconds = (time.GetValue() / 1000).GetValue();
    const time_t seconds = static_cast<time_t>(ClampToTimeBits(entrySeconds));
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (futimens(file.fd(), times) != 0) {
        const wxDateTime held(wxLongLong(seconds) * 1000);
        wxFileName(path).SetTimes(&held, &held, nullptr);
    }
    return seconds == entrySeconds;
}

// The latest time this system's time_t holds, as the log shows it.
wxString LatestTimeText()
{
    const time_t latest = static_cast<time_t>(ClampToTimeBits(INT64_MAX));
    struct tm utc;
    char text[64];
    if (!gmtime_r(&latest, &utc) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
        return wxString::Format("%lld", static_cast<long long>(latest));
    return text;
}

// Writes the selected entries' files.
class Extractor {
public:
    Extractor(const wxArrayString& targetDirs, WritebackAhead& writeback) : targetDirs(targetDirs), writeback(writeback)
    {
    }

    // Writes the entry to its place (the plan's action is Copy).
    Extraction Extract(ArchiveReader& archive, const wxZipEntry& entry, const EntryPlan& plan);

private:
    void MakeDirectory(const wxString& dir);

    const wxArrayString& targetDirs;
    WritebackAhead& writeback;
    wxArrayString madeDirs;   // made in this run, so not looked up again for every file
};

Extraction Extractor::Extract(ArchiveReader& archive, const wxZipEntry& entry, const EntryPlan& plan)
{
    MakeDirectory(targetDirs[plan.fields.directoryIndex]);
    const wxString& path = plan.path;

    // The upper 16 bits of the external attributes are the Unix mode word; an
    // existing file keeps its own permissions.
    wxFile file;
    if (!CreateFile(file, path, static_cast<int>(entry.GetExternalAttributes() >> 16)))
        return {Outcome::NotCreated, path};
    Outcome outcome = CopyEntryData(archive, entry, file, writeback);
    const wxDateTime time = entry.GetDateTime();
    const bool timeLimited = time.IsValid() && !SetFileTime(file, path, time);
    writeback.Finished(file.fd(), path.BeforeLast('/'));
    if (!file.Close() && outcome == Outcome::Extracted)
        outcome = Outcome::NotWritten;
    return {outcome, path, timeLimited};
}

void Extractor::MakeDirectory(const wxString& dir)
{
    if (dir.empty() || madeDirs.Index(dir) != wxNOT_FOUND)
        return;
    if (wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL))
        madeDirs.push_back(dir);
}

// The archive as CheckPayload opened it; opened by its name only where no
// check ran before.
std::unique_ptr<ArchiveReader> OpenPayload(const OpenedArchive* checked)
{
    if (checked)
        return std::unique_ptr<ArchiveReader>(new ArchiveReader(*checked));
    return std::unique_ptr<ArchiveReader>(new ArchiveReader(PayloadArchivePath()));
}

} // namespace

wxLongLong Setup::GetPayloadSize() const
{
    ArchiveReader archive(PayloadArchivePath());
    wxLongLong size = 0;
    for (std::unique_ptr<wxZipEntry> entry = archive.NextEntry(); entry; entry = archive.NextEntry()) {
        const EntryPlan plan = PlanEntry(*entry, targetDirs, components, platform);
        if (plan.action == EntryPlan::Action::Copy || plan.action == EntryPlan::Action::NoPlace)
            size += entry->GetSize();
    }
    return size;
}

bool Setup::CopyFiles()
{
    const wxString archivePath = PayloadArchivePath();
    const std::unique_ptr<ArchiveReader> opened = OpenPayload(checkedPayload.get());
    ArchiveReader& archive = *opened;
    if (!IsPayloadReadable(archive, archivePath, logFile))
        return archive.GetState() == ArchiveReader::State::Missing;

    const int total = archive.GetTotalEntries();
    WritebackAhead writeback;
    Extractor extractor(targetDirs, writeback);
    bool result = true;
    bool timeLimitLogged = false;
    int index = 0;
    for (std::unique_ptr<wxZipEntry> entry = archive.NextEntry(); entry; entry = archive.NextEntry(), ++index) {
        const EntryPlan plan = PlanEntry(*entry, targetDirs, components, platform);
        if (plan.action == EntryPlan::Action::Skip)
            continue;
        if (plan.action == EntryPlan::Action::NoName) {
            WriteLog(logFile, "Couldn't read the name of archive entry %d", index);
            result = false;
            continue;
        }
        if (!UICopyFiles(plan.name, index, total)) {
            WriteLog(logFile, "UICopyFiles returned FALSE");
            return false;
        }

        const Extraction done = plan.action == EntryPlan::Action::Copy ? extractor.Extract(archive, *entry, plan)
                                                                      : Extraction{Outcome::NotCreated, plan.path};
        if (done.timeLimited && !timeLimitLogged) {
            WriteLog(logFile, "%s is dated later than this system's file times reach; it and every later-dated file get %s",
                     done.path, LatestTimeText());
            timeLimitLogged = true;
        }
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
            // Nothing after a damaged entry is trusted.
            WriteLog(logFile, "Couldn't read archive entry %s", plan.name);
            return false;
        }
    }

    if (!archive.DirectoryReadWhole()) {
        WriteLog(logFile, "Couldn't read archive %s", archivePath);
        return false;
    }
    writebackFlushes = writeback.Flushes();
    return result;
}
