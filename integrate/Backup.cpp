// The backup of the system's own CAPI libraries and headers, its record of
// where each part came from, and the restore of this and earlier layouts.
#include "integrate/Backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "integrate/DirectoryWalk.h"
#include "integrate/FileTools.h"
#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/Log.h"

namespace {

// The record: one line per backup directory, its name, a blank and the
// resolved path of the directory it was taken from.
const char* const kRecordName = "/origins";

using Record = std::map<std::string, std::string>;

const BackupPlace kPlaces[] = {BackupPlace::Lib64, BackupPlace::Lib, BackupPlace::Include};

const char* PlaceName(BackupPlace place)
{
    switch (place) {
    case BackupPlace::Lib:
        return "lib";
    case BackupPlace::Lib64:
        return "lib64";
    case BackupPlace::Include:
        return "include";
    }
    return "";
}

const char* PatternOf(BackupPlace place)
{
    return place == BackupPlace::Include ? kHeaderPattern : kLibraryPattern;
}

// Where an older version puts a backup directory back: the directories as
// they are found at the time of the restore.
wxString DefaultOrigin(BackupPlace place)
{
    switch (place) {
    case BackupPlace::Lib:
        return Get32BitLibraryDir();
    case BackupPlace::Lib64:
        return kLib64Dir;
    case BackupPlace::Include:
        return kIncludeDir;
    }
    return wxEmptyString;
}

wxString BackupRoot(const wxString& installDir)
{
    return installDir + "/backup";
}

// The path with every link and "." or ".." resolved; the path as given when
// it cannot be resolved (it does not exist).
std::string ResolvedPath(const wxString& path)
{
    const wxCharBuffer given = path.fn_str();
    char* resolved = realpath(given.data(), nullptr);
    if (!resolved)
        return given.data();
    const std::string result(resolved);
    free(resolved);
    return result;
}

// A record that is missing, not a regular file or unreadable counts as empty:
// the directories are then restored by the older rules.
Record ReadRecord(const wxString& backupRoot)
{
    Record record;
    const int fd = open((backupRoot + kRecordName).fn_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return record;
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) {
        char buffer[65536];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.assign(buffer, static_cast<size_t>(got));
    }
    close(fd);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, 1, "/") == 0)
            record[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return record;
}

std::string RecordText(const Record& record)
{
    std::string text;
    for (const auto& [place, origin] : record)
        text += place + " " + origin + "\n";
    return text;
}

wxString OriginOf(const Record& record, BackupPlace place)
{
    const auto found = record.find(PlaceName(place));
    return found != record.end() ? wxString(found->second.c_str(), *wxConvFileName) : DefaultOrigin(place);
}

// The backup directory, with its entries in its parents on disk: a copy
// flushed into it must not be lost with the directory itself.
void MakeBackupDir(const wxString& installDir, BackupPlace place)
{
    if (wxDirExists(BackupDir(installDir, place)))
        return;
    wxFileName::Mkdir(BackupDir(installDir, place), 0777, wxPATH_MKDIR_FULL);
    SyncDirectory(BackupRoot(installDir));
    SyncDirectory(installDir);
}

// Notes systemDir as the origin of place's backup directory, before anything
// goes into it. A path the record cannot hold (a line feed in it) is left to
// the older rules.
void NoteOrigin(const wxString& installDir, BackupPlace place, const wxString& systemDir)
{
    MakeBackupDir(installDir, place);
    const std::string origin = ResolvedPath(systemDir);
    if (origin.empty() || origin[0] != '/' || origin.find('\n') != std::string::npos)
        return;
    Record record = ReadRecord(BackupRoot(installDir));
    if (record[PlaceName(place)] == origin)
        return;
    record[PlaceName(place)] = origin;
    WriteFileDurably(BackupRoot(installDir) + kRecordName, RecordText(record), 0644);
}

bool HoldsMatches(const wxString& dir, const wxString& pattern)
{
    return wxDirExists(dir) && HoldsMatchingEntries(dir, pattern);
}

// ---- the layout of the version before: backup/system/<resolved path>

// keptDir holds what was taken from systemDir, and below it, what was taken
// from systemDir's subdirectories. The backup's own directories are real ones,
// so only those are descended into.
void RestoreTreeToOrigin(const wxString& keptDir, const wxString& systemDir)
{
    for (const wxString& name : SubdirectoryNames(keptDir))
        RestoreTreeToOrigin(keptDir + "/" + name, systemDir + "/" + name);
    if (!systemDir.empty())
        RestoreFiles(keptDir, systemDir, "*");
}

wxString KeptByOrigin(const wxString& backupRoot)
{
    return backupRoot + "/system";
}

void RestoreToOrigins(const wxString& backupRoot)
{
    const wxString kept = KeptByOrigin(backupRoot);
    if (wxDirExists(kept) && !IsSymlink(kept))
        RestoreTreeToOrigin(kept, wxEmptyString);
}

bool HoldsBackupsByOrigin(const wxString& backupRoot)
{
    return HoldsAnyFileBelow(KeptByOrigin(backupRoot));
}

} // namespace

wxString BackupDir(const wxString& installDir, BackupPlace place)
{
    return BackupRoot(installDir) + "/" + PlaceName(place);
}

void BackUpInto(const wxString& installDir, BackupPlace place, const wxString& systemDir, const wxString& pattern)
{
    if (!HoldsMatches(systemDir, pattern))
        return;
    NoteOrigin(installDir, place, systemDir);
    BackupFiles(systemDir, BackupDir(installDir, place), pattern);
}

bool KeepCopyIn(const wxString& installDir, BackupPlace place, const wxString& systemDir, const wxString& name)
{
    NoteOrigin(installDir, place, systemDir);
    return CopyDurably(systemDir + "/" + name, BackupDir(installDir, place) + "/" + name);
}

bool RestoreBackup(const wxString& installDir, FILE* log)
{
    const wxString backup = BackupRoot(installDir);
    if (!wxDirExists(backup))
        return true;
    const Record record = ReadRecord(backup);
    RestoreToOrigins(backup);
    // The first installations kept the files directly in backup.
    RestoreFiles(backup, "/usr/lib", kLibraryPattern);
    RestoreFiles(backup, kIncludeDir, kHeaderPattern);
    // lib64 before lib: where an earlier installation backed up one directory
    // under both names (/usr/lib64 -> lib), lib64 holds the links it had just
    // made there, and the system's own files from lib must be the ones that stay.
    for (BackupPlace place : kPlaces)
        RestoreFiles(BackupDir(installDir, place), OriginOf(record, place), PatternOf(place));

    bool left = HoldsBackupsByOrigin(backup) || HoldsMatches(backup, kLibraryPattern) ||
                HoldsMatches(backup, kHeaderPattern);
    for (BackupPlace place : kPlaces)
        left = left || HoldsMatches(BackupDir(installDir, place), PatternOf(place));
    if (left) {
        WriteLog(log, "Couldn't restore the files in %s", backup);
        return false;
    }
    RemoveTree(backup);
    return true;
}
