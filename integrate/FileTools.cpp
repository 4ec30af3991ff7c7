// Script writing and the file operations of the installation and removal steps.
// None of them stops at a failed item: the library reports it on standard error
// (a removal: the log) and the next item is tried. The copies of optional files
// alone fail quietly.
#include "integrate/FileTools.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include "integrate/DirectoryWalk.h"
#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/PackageDir.h"
#include "setup/Log.h"
#include "setup/RegularFile.h"

namespace {

const char* const kPlaceholder = "##OEMPATH##";

// The bytes the file functions give path on disk.
std::string NameBytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

// The link's own content, its bytes as they are on disk, relative targets
// kept relative.
std::string LinkContent(const wxString& link)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(link.fn_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool CopyBytes(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer, static_cast<size_t>(got)))
            return false;
    }
}

// The template of a temporary name beside destination, for mkostemp. It begins
// with a dot, which no name pattern matches: one left by a power cut is never
// taken for a library or a header.
wxCharBuffer TemporaryNameBeside(const wxFileName& destination)
{
    return (destination.GetPath() + "/." + destination.GetFullName() + ".XXXXXX").fn_str();
}

// A new file in destination's directory, filled by fill, flushed to disk and
// then renamed to destination.
template <typename Fill>
bool ReplaceDurably(const wxString& destination, mode_t mode, Fill fill)
{
    const wxFileName name(destination);
    const wxCharBuffer temporaryName = TemporaryNameBeside(name);
    char* temporary = const_cast<char*>(temporaryName.data());
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return false;
    bool done = fill(fd) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    done = close(fd) == 0 && done;
    if (done && rename(temporary, destination.fn_str()) == 0)
        return SyncDirectory(name.GetPath());
    unlink(temporary);
    return false;
}

// The copy of a link: made under a name of its own beside destination, with
// the original's owner and times, then renamed over destination in one step.
bool CopyLinkDurably(const wxString& source, const struct stat& original, const wxString& destination)
{
    const std::string target = LinkContent(source);
    if (target.empty())
        return false;
    const wxFileName name(destination);
    const wxCharBuffer temporaryName = TemporaryNameBeside(name);
    char* temporary = const_cast<char*>(temporaryName.data());
    // mkostemp only finds a free name: the link takes it at once.
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    unlink(temporary);
    if (symlink(target.c_str(), temporary) != 0)
        return false;
    (void)!lchown(temporary, original.st_uid, original.st_gid);
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    utimensat(AT_FDCWD, temporary, times, AT_SYMLINK_NOFOLLOW);
    if (rename(temporary, destination.fn_str()) == 0)
        return SyncDirectory(name.GetPath());
    unlink(temporary);
    return false;
}

// The source's permission bits, as a plain copy gives them.
bool CopyPermissions(int in, const wxFile& out)
{
    struct stat st;
    return fstat(in, &st) == 0 && fchmod(out.fd(), st.st_mode & 07777) == 0;
}

// The nearest existing ancestor of path (path itself when it exists).
wxString ExistingAncestor(wxString path, struct stat& st)
{
    while (stat(path.fn_str(), &st) != 0 && path != "/") {
        path = wxPathOnly(path);
        if (path.empty())
            path = "/";
    }
    return path;
}

} // namespace

bool WriteScript(const wxString& path, LineTemplate lines, const wxString& value, FILE* log)
{
    ClearWayForFile(path);

    wxString text;
    for (LineTemplate line = lines; *line; ++line) {
        wxString lineText(*line);
        lineText.Replace(kPlaceholder, value);
        text += lineText + "\n";
    }

    wxFile script;
    if (!script.Create(path)) {
        WriteLog(log, "Failed to create script %s", path);
        return false;
    }
    // Every write is checked here (the text file class reports success after a
    // failed one): a script cut short by a full disk would pass for the real
    // one and do nothing when it runs.
    const bool written = script.Write(text, wxConvUTF8);
    if (!script.Close() || !written) {
        wxRemoveFile(path);
        WriteLog(log, "Failed to create script %s", path);
        return false;
    }
    chmod(path.fn_str(), 0755);
    return true;
}

void ClearWayForFile(const wxString& path)
{
    struct stat st;
    if (lstat(path.fn_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        wxRemoveFile(path);
}

void RemoveIfExists(const wxString& path, FILE* log)
{
    if (wxFileExists(path))
        RemoveEntry(path, log);
}

// Only a complete copy takes the destination's place: a copy cut short (a full
// disk) leaves the destination as it was, never a truncated file that would
// later pass for the real one (an uninstaller, a header). The source is read
// only when it is a regular file; anything else at its name counts as missing.
bool CopyIfExists(const wxString& source, const wxString& destination)
{
    const int in = OpenRegularFile(source);
    if (in < 0)
        return true;
    const wxLogNull quiet;
    wxFile copy;
    const wxString temporary = wxFileName::CreateTempFileName(destination + ".", &copy);
    const bool copied = !temporary.empty() && CopyBytes(in, copy.fd()) && CopyPermissions(in, copy) && copy.Close() &&
                        wxRename(temporary, destination) == 0;
    close(in);
    if (!copied && !temporary.empty()) {
        copy.Close();
        wxRemoveFile(temporary);
    }
    return copied;
}

bool SyncDirectory(const wxString& dir)
{
    const int fd = open(dir.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

bool WriteFileDurably(const wxString& path, const std::string& bytes, mode_t mode)
{
    return ReplaceDurably(path, mode, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

bool CopyDurably(const wxString& source, const wxString& destination)
{
    struct stat st;
    if (lstat(source.fn_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return CopyLinkDurably(source, st, destination);
    if (!S_ISREG(st.st_mode))
        return false;
    // Opened without waiting and checked again: what stands at the name may
    // have changed since it was looked at.
    const int from = open(source.fn_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat opened;
    const bool copied = fstat(from, &opened) == 0 && S_ISREG(opened.st_mode) &&
                        ReplaceDurably(destination, opened.st_mode & 07777, [&](int to) {
                            // The owner is kept where this process may give it, and
                            // the times as a rename keeps them: build tools compare
                            // them, and a restored header must not look newer.
                            (void)!fchown(to, opened.st_uid, opened.st_gid);
                            const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
                            return CopyBytes(from, to) && futimens(to, times) == 0;
                        });
    close(from);
    return copied;
}

// A rename keeps a link a link and is done in one step. Across file systems
// the entry is copied instead, and the copy and its directory are on disk
// before the source goes: a power cut in between leaves both, never neither.
// A copy that fails leaves the source where it was and nothing at the
// destination's name that was not there before.
void MoveFile(const wxString& source, const wxString& destination)
{
    if (rename(source.fn_str(), destination.fn_str()) == 0)
        return;
    if (errno != EXDEV) {
        wxLogSysError(wxString("Failed to rename the file '%s' to '%s'"), source, destination);
        return;
    }
    if (CopyDurably(source, destination))
        wxRemoveFile(source);
    else
        wxLogSysError(wxString("Failed to copy the file '%s' to '%s'"), source, destination);
}

void BackupFiles(const wxString& systemDir, const wxString& backupDir, const wxString& pattern)
{
    if (!wxDirExists(systemDir))
        return;
    const wxArrayString names = MatchingNames(systemDir, pattern);
    if (names.empty())
        return;
    wxFileName::Mkdir(backupDir, 0777, wxPATH_MKDIR_FULL);
    for (const wxString& name : names)
        MoveFile(systemDir + "/" + name, backupDir + "/" + name);
}

bool IsSameEntry(const wxString& first, const wxString& second)
{
    struct stat a, b;
    return lstat(first.fn_str(), &a) == 0 && lstat(second.fn_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Nothing is removed before the move: the rename replaces what holds the
// system's name in one step (across file systems, the durable copy does), so
// the name never stands empty, and an entry whose system name leads back to
// the entry itself is never deleted.
void RestoreFiles(const wxString& backupDir, const wxString& systemDir, const wxString& pattern, FILE* log)
{
    if (!wxDirExists(backupDir) || !wxDirExists(systemDir))
        return;
    for (const wxString& name : MatchingNames(backupDir, pattern)) {
        const wxString kept = backupDir + "/" + name;
        const wxString systemPath = systemDir + "/" + name;
        if (IsSameEntry(kept, systemPath)) {
            WriteLog(log, "Keeping %s in the backup: %s is that file itself", PathForLog(NameBytes(kept)),
                     PathForLog(NameBytes(systemPath)));
            continue;
        }
        MoveFile(kept, systemPath);
    }
}

bool RemoveTree(const wxString& directory, FILE* log)
{
    return RemoveDirectoryTree(directory, log);
}

wxString GetPackageSubdirFilePath(const wxString& subdir, const wxString& name)
{
    wxFileName path(GetPackageDir(), name);
    path.AppendDir(subdir);
    return path.GetFullPath();
}

wxString Get32BitLibraryDir()
{
    return wxDirExists("/usr/lib32") ? "/usr/lib32" : "/usr/lib";
}

bool SameDirectory(const wxString& first, const wxString& second)
{
    struct stat a, b;
    return stat(first.fn_str(), &a) == 0 && stat(second.fn_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The error's text in English, as the rest of the log, whatever the locale.
wxString EnglishErrorText(int error)
{
    const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!plain)
        return wxString::Format("error %d", error);
    const wxString text(strerror_l(error, plain), wxConvLibc);
    freelocale(plain);
    return text;
}

} // namespace

int SyncFileSystemOf(int fd)
{
    // Through syscall(): the C library's own syncfs() would raise the oldest C
    // library the installer starts on to 2.14.
    if (syscall(SYS_syncfs, fd) == 0)
        return 0;
    const int error = errno;
    if (error != ENOSYS)
        return error;
    sync();
    return 0;
}

void LogFailedFlush(FILE* log, const wxString& dir, int error)
{
    WriteLog(log, "Couldn't flush the file system of %s to disk: %s", dir, EnglishErrorText(error));
}

bool SyncFileSystems(const wxArrayString& paths, FILE* log)
{
    bool synced = true;
    std::set<dev_t> done;
    for (const wxString& path : paths) {
        struct stat st;
        const wxString existing = ExistingAncestor(path, st);
        if (!done.insert(st.st_dev).second)
            continue;
        const int fd = open(existing.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        const int error = SyncFileSystemOf(fd);
        close(fd);
        if (error != 0) {
            LogFailedFlush(log, existing, error);
            synced = false;
        }
    }
    return synced;
}

bool SyncInstallationPlaces(const wxString& installDir, FILE* log)
{
    // Every place the integration writes to or removes from: each file system
    // they lie on is synced once.
    wxArrayString places;
    places.Add(installDir);
    for (const wxString& path : {wxString(kInitDScriptPath), wxString(kRcDScriptPath), wxString(kInittabPath),
                                 UdevRulesPath(), wxString(kIncludeDir) + "/"})
        places.Add(wxFileName(path).GetPath());
    for (const wxString& link : RunlevelLinkPaths())
        places.Add(wxFileName(link).GetPath());
    for (const char* dir : kLibraryDirs)
        places.Add(dir);
    for (const wxString& link : AllToolLinkPaths())
        places.Add(wxFileName(link).GetPath());
    return SyncFileSystems(places, log);
}
