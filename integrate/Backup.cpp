// The backup of the system's own CAPI libraries and headers, its record of
// where each part came from, and the restore of this and earlier layouts.
#include "integrate/Backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "integrate/DirectoryWalk.h"
#include "integrate/FileTools.h"
#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/Log.h"

namespace {

// The record: one line per backup directory, its name, a blank and the
// directory it was taken from.
const char* const kRecordName = "/origins";
const off_t kRecordLimit = 65536;
// Lines of a damaged record named in the log, at most; the rest are counted.
const size_t kIgnoredLinesLogged = 10;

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

// The directories a backup directory may go back into, and nothing else,
// whatever the record says: the one it may have come from.
std::vector<std::string> DirectoriesOf(BackupPlace place)
{
    switch (place) {
    case BackupPlace::Lib:
        return {"/usr/lib", "/usr/lib32"};
    case BackupPlace::Lib64:
        return {kLib64Dir};
    case BackupPlace::Include:
        return {kIncludeDir};
    }
    return {};
}

// Where a backup directory goes back without a record, as an older version
// puts it back: the directories as they are found at the time of the restore.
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

std::string FileNameBytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return bytes.data() ? bytes.data() : "";
}

// The path with every link and "." or ".." resolved; the path as given when
// it cannot be resolved (it does not exist).
std::string ResolvedPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    const std::string result(resolved);
    free(resolved);
    return result;
}

// The directory of place that value names: as this version writes it, or with
// its links resolved, as the version before wrote it. Empty for any other value.
std::string AllowedOrigin(BackupPlace place, const std::string& value)
{
    for (const std::string& dir : DirectoriesOf(place))
        if (value == dir || value == ResolvedPath(dir))
            return dir;
    return std::string();
}

// "/usr/lib or /usr/lib32"
std::string Listed(const std::vector<std::string>& dirs)
{
    std::string text;
    for (const std::string& dir : dirs)
        text += (text.empty() ? "" : " or ") + dir;
    return text;
}

// The record's line for the log: printable ASCII as it is, any other byte as
// \xNN, a long line cut short.
wxString Shown(const std::string& line)
{
    const size_t shownBytes = 60;
    wxString shown;
    for (size_t i = 0; i < line.size() && i < shownBytes; ++i) {
        const unsigned char byte = static_cast<unsigned char>(line[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            shown += wxUniChar(byte);
        else
            shown += wxString::Format("\\x%02x", byte);
    }
    if (line.size() > shownBytes)
        shown += wxString::Format("... (%lu bytes)", static_cast<unsigned long>(line.size()));
    return shown;
}

// The record's text. Anything but a regular file of at most 64 KiB counts as
// no record, and says so in the log; a missing record (an older version's
// backup) is no record without a word.
std::string ReadRecordText(const wxString& path, FILE* log)
{
    const int fd = open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            WriteLog(log, "Ignoring %s: not a regular file", path);
        return std::string();
    }
    struct stat st;
    std::string text;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        WriteLog(log, "Ignoring %s: not a regular file", path);
    } else if (st.st_size > kRecordLimit) {
        WriteLog(log, "Ignoring %s: larger than 64 KiB", path);
    } else {
        char buffer[4096];
        ssize_t got;
        while (text.size() <= static_cast<size_t>(kRecordLimit) && (got = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// The record, each line checked: it names a backup directory and one of the
// directories that one may go back into. Any other line (a damaged or
// rewritten record, a line cut short) counts as no record for its directory,
// with a line in the log.
Record ReadRecord(const wxString& backupRoot, FILE* log)
{
    const wxString path = backupRoot + kRecordName;
    const std::string text = ReadRecordText(path, log);
    Record record;
    size_t ignored = 0;
    const auto ignore = [&](const std::string& line, const wxString& why) {
        if (++ignored <= kIgnoredLinesLogged)
            WriteLog(log, "Ignoring \"%s\" in %s: %s", Shown(line), path, why);
    };
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) {
            ignore(line, "the line has no end");
            break;
        }
        start = end + 1;
        const std::string name = line.substr(0, line.find(' '));
        const std::string value = name.size() < line.size() ? line.substr(name.size() + 1) : std::string();
        bool known = false;
        for (BackupPlace place : kPlaces) {
            if (name != PlaceName(place))
                continue;
            known = true;
            const std::string origin = AllowedOrigin(place, value);
            if (!origin.empty())
                record[name] = origin;
            else
                ignore(line, name + " goes back only into " + Listed(DirectoriesOf(place)));
        }
        if (!known)
            ignore(line, "no backup directory of that name");
    }
    if (ignored > kIgnoredLinesLogged)
        WriteLog(log, "Ignoring %lu more lines in %s", static_cast<unsigned long>(ignored - kIgnoredLinesLogged), path);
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

// The directory of place that systemDir is, as the record names it: where
// /usr/lib32 is a link to lib, /usr/lib, which stays the same directory
// whatever becomes of the link.
std::string OriginName(BackupPlace place, const wxString& systemDir)
{
    for (const std::string& dir : DirectoriesOf(place))
        if (SameDirectory(dir, systemDir))
            return dir;
    return std::string();
}

// Notes systemDir as the origin of place's backup directory, before anything
// goes into it.
void NoteOrigin(const wxString& installDir, BackupPlace place, const wxString& systemDir)
{
    MakeBackupDir(installDir, place);
    const std::string origin = OriginName(place, systemDir);
    if (origin.empty())
        return;
    Record record = ReadRecord(BackupRoot(installDir), nullptr);
    if (record[PlaceName(place)] == origin)
        return;
    record[PlaceName(place)] = origin;
    WriteFileDurably(BackupRoot(installDir) + kRecordName, RecordText(record), 0644);
}

bool HoldsMatches(const wxString& dir, const wxString& pattern)
{
    return wxDirExists(dir) && HoldsMatchingEntries(dir, pattern);
}

// True when path, its links resolved, is installDir or lies inside it.
bool LeadsInto(const wxString& path, const wxString& installDir)
{
    const std::string resolved = ResolvedPath(FileNameBytes(path));
    const std::string inside = ResolvedPath(FileNameBytes(installDir));
    return resolved == inside || resolved.rfind(inside + "/", 0) == 0;
}

// Puts the entries of backupDir that match pattern back into systemDir. Never
// into the installation directory, whatever link leads there: they would go
// with it, or land on the backup itself.
void RestoreInto(const wxString& backupDir, const wxString& systemDir, const wxString& pattern,
                 const wxString& installDir, FILE* log)
{
    if (!HoldsMatches(backupDir, pattern))
        return;
    if (LeadsInto(systemDir, installDir)) {
        WriteLog(log, "Keeping %s in the backup: %s leads into the installation directory", backupDir, systemDir);
        return;
    }
    RestoreFiles(backupDir, systemDir, pattern, log);
}

// ---- the layout of the version before: backup/system/<resolved path>

// The name pattern of what may go back into systemDir: the CAPI libraries into
// the library directories, the CAPI headers into the header directory, nothing
// anywhere else.
wxString PatternForSystemDir(const wxString& systemDir)
{
    if (systemDir == kIncludeDir)
        return kHeaderPattern;
    for (const char* dir : kLibraryDirs)
        if (systemDir == dir)
            return kLibraryPattern;
    return wxEmptyString;
}

void LogKept(const std::string& path, FILE* log)
{
    WriteLog(log, "Keeping %s in the backup: only libcapi* in /usr/lib, /usr/lib32 or /usr/lib64 and "
                  "capi*.h in /usr/include go back",
             PathForLog(path));
}

// Names each file below dir, which stays in the backup.
void LogKeptBelow(const std::string& dir, FILE* log)
{
    for (const DirectoryEntry& entry : DirectoryEntries(dir))
        if (entry.directory)
            LogKeptBelow(dir + "/" + entry.name, log);
        else
            LogKept(dir + "/" + entry.name, log);
}

// keptDir holds what was taken from systemDir, and below it, what was taken
// from systemDir's subdirectories. The backup's own directories are real ones,
// so only those are descended into. Whatever may not go back stays, and the
// log names it.
void RestoreTreeToOrigin(const wxString& keptDir, const wxString& systemDir, const wxString& installDir, FILE* log)
{
    const std::string keptBytes = FileNameBytes(keptDir);
    const std::vector<DirectoryEntry> entries = DirectoryEntries(keptBytes);
    for (const DirectoryEntry& entry : entries) {
        wxString name;
        if (!entry.directory)
            continue;
        if (NameAsFileText(entry.name, name))
            RestoreTreeToOrigin(keptDir + "/" + name, systemDir + "/" + name, installDir, log);
        else
            LogKeptBelow(keptBytes + "/" + entry.name, log);   // no system directory has such a name
    }
    const wxString pattern = PatternForSystemDir(systemDir);
    std::set<std::string> restorable;
    if (!pattern.empty())
        for (const wxString& name : MatchingNames(keptDir, pattern))
            restorable.insert(FileNameBytes(name));
    for (const DirectoryEntry& entry : entries)
        if (!entry.directory && restorable.count(entry.name) == 0)
            LogKept(keptBytes + "/" + entry.name, log);
    if (!pattern.empty())
        RestoreInto(keptDir, systemDir, pattern, installDir, log);
}

wxString KeptByOrigin(const wxString& backupRoot)
{
    return backupRoot + "/system";
}

void RestoreToOrigins(const wxString& backupRoot, const wxString& installDir, FILE* log)
{
    const wxString kept = KeptByOrigin(backupRoot);
    if (wxDirExists(kept) && !IsSymlink(kept))
        RestoreTreeToOrigin(kept, wxEmptyString, installDir, log);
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
    const Record record = ReadRecord(backup, log);
    RestoreToOrigins(backup, installDir, log);
    // The first installations kept the files directly in backup.
    RestoreInto(backup, "/usr/lib", kLibraryPattern, installDir, log);
    RestoreInto(backup, kIncludeDir, kHeaderPattern, installDir, log);
    // lib64 before lib: where an earlier installation backed up one directory
    // under both names (/usr/lib64 -> lib), lib64 holds the links it had just
    // made there, and the system's own files from lib must be the ones that stay.
    for (BackupPlace place : kPlaces)
        RestoreInto(BackupDir(installDir, place), OriginOf(record, place), PatternOf(place), installDir, log);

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
