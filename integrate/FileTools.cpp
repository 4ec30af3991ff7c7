// Script writing and the file operations of the installation and removal steps.
// None of them stops at a failed item: the library reports it on standard error
// and the next item is tried.
#include "integrate/FileTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/strconv.h>

#include "integrate/PackageHeaders.h"
#include "integrate/SystemPaths.h"
#include "setup/PackageDir.h"
#include "setup/Log.h"

namespace {

const char* const kPlaceholder = "##OEMPATH##";

bool ExistsAsAnything(const wxString& path)
{
    return wxFileName::Exists(path, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW);
}

// The link's own content, relative targets kept relative.
wxString LinkContent(const wxString& link)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(link.fn_str(), target, sizeof target);
    return length > 0 ? wxString(target, *wxConvFileName, static_cast<size_t>(length)) : wxString();
}

void MoveLinkAcrossFileSystems(const wxString& source, const wxString& destination)
{
    const wxString target = LinkContent(source);
    if (target.empty())
        return;
    if (IsSymlink(destination) || wxFileExists(destination))
        wxRemoveFile(destination);
    if (symlink(target.fn_str(), destination.fn_str()) == 0)
        wxRemoveFile(source);
}

// The names of the non-directory entries of dir that match pattern; a link to a
// directory counts as a directory and hidden names never match.
wxArrayString MatchingNames(const wxString& dir, const wxString& pattern)
{
    wxArrayString paths;
    wxDir::GetAllFiles(dir, &paths, pattern, wxDIR_FILES);
    wxArrayString names;
    for (const wxString& path : paths)
        names.Add(wxFileName(path).GetFullName());
    return names;
}

// Enumerates the entries of one kind, never following a symbolic link: a link to
// a directory is listed among the files.
wxArrayString ListEntries(const wxDir& dir, int kind)
{
    wxArrayString names;
    wxString name;
    for (bool found = dir.GetFirst(&name, wxEmptyString, kind | wxDIR_HIDDEN | wxDIR_NO_FOLLOW); found;
         found = dir.GetNext(&name))
        names.Add(name);
    return names;
}

// The path with every link and "." or ".." resolved; the path as given when
// it cannot be resolved (it does not exist).
wxString ResolvedPath(const wxString& path)
{
    char* resolved = realpath(path.fn_str(), nullptr);
    if (!resolved)
        return path;
    const wxString result(resolved, *wxConvFileName);
    free(resolved);
    return result;
}

// keptDir holds what was taken from systemDir, and below it, what was taken
// from systemDir's subdirectories. The backup's own directories are real ones,
// so only those are descended into.
void RestoreTreeToOrigin(const wxString& keptDir, const wxString& systemDir)
{
    wxArrayString subdirs;
    {
        wxDir dir(keptDir);
        if (!dir.IsOpened())
            return;
        subdirs = ListEntries(dir, wxDIR_DIRS);
    }
    for (const wxString& name : subdirs)
        RestoreTreeToOrigin(keptDir + "/" + name, systemDir + "/" + name);
    if (!systemDir.empty())
        RestoreFiles(keptDir, systemDir, "*");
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

void RemoveIfExists(const wxString& path)
{
    if (wxFileExists(path))
        wxRemoveFile(path);
}

// Only a complete copy takes the destination's place: a copy cut short (a full
// disk) leaves the destination as it was, never a truncated file that would
// later pass for the real one (an uninstaller, a header).
void CopyIfExists(const wxString& source, const wxString& destination)
{
    if (!wxFileExists(source))
        return;
    const wxString temporary = wxFileName::CreateTempFileName(destination + ".");
    if (temporary.empty())
        return;
    if (!wxCopyFile(source, temporary, true) || wxRename(temporary, destination) != 0)
        wxRemoveFile(temporary);
}

// A rename keeps a symbolic link a link. Where no rename is possible (another
// file system) the library would copy what the link points to instead, so the
// link is made anew at the destination. A copy that fails half way leaves the
// source where it was, and the truncated copy it made is removed: in a backup
// it would later be put back in the place of the system's own file.
void MoveFile(const wxString& source, const wxString& destination)
{
    if (IsSymlink(source)) {
        if (wxRename(source, destination) != 0)
            MoveLinkAcrossFileSystems(source, destination);
        return;
    }
    const bool destinationExisted = ExistsAsAnything(destination);
    if (!wxRenameFile(source, destination, true) && !destinationExisted && ExistsAsAnything(source) &&
        ExistsAsAnything(destination))
        wxRemoveFile(destination);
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

void RestoreFiles(const wxString& backupDir, const wxString& systemDir, const wxString& pattern)
{
    if (!wxDirExists(backupDir) || !wxDirExists(systemDir))
        return;
    for (const wxString& name : MatchingNames(backupDir, pattern)) {
        const wxString systemPath = systemDir + "/" + name;
        // Removing a name that is not there would only put an error on the console.
        if (wxFileName::Exists(systemPath, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW))
            wxRemoveFile(systemPath);
        MoveFile(backupDir + "/" + name, systemPath);
    }
}

// Depth first. Links inside the tree are removed as links: descending through
// one would delete whatever lies outside the tree where it points.
void RemoveTree(const wxString& directory)
{
    if (!wxDirExists(directory))
        return;
    if (IsSymlink(directory)) {
        wxRemoveFile(directory);
        return;
    }
    {
        wxDir dir(directory);
        if (dir.IsOpened()) {
            for (const wxString& name : ListEntries(dir, wxDIR_DIRS))
                RemoveTree(directory + "/" + name);
            for (const wxString& name : ListEntries(dir, wxDIR_FILES))
                wxRemoveFile(directory + "/" + name);
        }
    }
    wxRmdir(directory);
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

wxString BackupDirFor(const wxString& backupRoot, const wxString& systemDir)
{
    return backupRoot + "/system" + ResolvedPath(systemDir);
}

void RestoreToOrigins(const wxString& backupRoot)
{
    const wxString kept = backupRoot + "/system";
    if (wxDirExists(kept) && !IsSymlink(kept))
        RestoreTreeToOrigin(kept, wxEmptyString);
}

bool HoldsBackupsByOrigin(const wxString& backupRoot)
{
    const wxString kept = backupRoot + "/system";
    if (!wxDirExists(kept))
        return false;
    wxArrayString entries;
    wxDir::GetAllFiles(kept, &entries, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
    return !entries.empty();
}

void SyncFileSystemOf(int fd)
{
    // Through syscall(): the C library's own syncfs() would raise the oldest C
    // library the installer starts on to 2.14.
    if (syscall(SYS_syncfs, fd) != 0 && errno == ENOSYS)
        sync();
}

void SyncFileSystems(const wxArrayString& paths)
{
    std::set<dev_t> synced;
    for (const wxString& path : paths) {
        struct stat st;
        const wxString existing = ExistingAncestor(path, st);
        if (!synced.insert(st.st_dev).second)
            continue;
        const int fd = open(existing.fn_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        SyncFileSystemOf(fd);
        close(fd);
    }
}

void SyncInstallationPlaces(const wxString& installDir)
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
    SyncFileSystems(places);
}
