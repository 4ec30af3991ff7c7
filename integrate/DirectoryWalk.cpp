// Directory walks by the bytes of the names on disk: the listing, the pattern
// match and the removal all work on those bytes, and a name becomes text only
// where that text gives the same bytes back.
#include "integrate/DirectoryWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <wx/strconv.h>

#include "setup/Log.h"

namespace {

std::string Bytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data(), bytes.length());
}

bool GivesBytes(const wxString& text, const std::string& bytes)
{
    const wxCharBuffer converted = text.fn_str();
    return converted.length() == bytes.size() && memcmp(converted.data(), bytes.data(), bytes.size()) == 0;
}

using Entry = DirectoryEntry;

using NameFilter = std::function<bool(const char* name)>;

// The entries of the open directory fd that pass the filter, "." and ".."
// left out. fd stays open.
bool ReadEntries(int fd, std::vector<Entry>& entries, const NameFilter& wanted = nullptr)
{
    const int listed = dup(fd);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            close(listed);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || (wanted && !wanted(name)))
            continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;   // gone meanwhile
        entries.push_back({name, S_ISDIR(st.st_mode)});
    }
    closedir(dir);
    return true;
}

bool ReadEntries(const wxString& dir, std::vector<Entry>& entries, const NameFilter& wanted = nullptr)
{
    const int fd = open(Bytes(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ReadEntries(fd, entries, wanted);
    close(fd);
    return read;
}

// Calls found with the name of each entry of dir that MatchingNames takes.
void ForEachMatch(const wxString& dir, const wxString& pattern, LinksToDirectories links,
                  const std::function<void(const std::string&)>& found)
{
    const std::string wildcards = Bytes(pattern);
    std::vector<Entry> entries;
    if (!ReadEntries(dir, entries, [&wildcards](const char* name) {
            return name[0] != '.' && fnmatch(wildcards.c_str(), name, 0) == 0;
        }))
        return;
    const std::string dirBytes = Bytes(dir);
    for (const Entry& entry : entries) {
        if (entry.directory)
            continue;
        struct stat target;
        if (links == LinksToDirectories::AreDirectories && stat((dirBytes + "/" + entry.name).c_str(), &target) == 0 &&
            S_ISDIR(target.st_mode))
            continue;
        found(entry.name);
    }
}

void LogLeft(FILE* log, const std::string& path, int error)
{
    WriteLog(log, wxString::Format("Couldn't remove %s: %s", PathForLog(path), wxString(strerror(error), *wxConvCurrent)));
}

// Removes the emptied directory name of the open directory at (AT_FDCWD for
// the path itself). A file system mounted there is not the installation's: its
// directory stays, emptied, and only the log says so.
bool RemoveEmptiedDirectory(int at, const char* name, const std::string& path, FILE* log)
{
    if (unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    if (errno == EBUSY) {
        WriteLog(log, "Left the mount point " + PathForLog(path) + " in place, emptied");
        return true;
    }
    LogLeft(log, path, errno);
    return false;
}

bool RemoveEntries(int fd, const std::string& path, FILE* log);

bool RemoveFileEntry(int at, const char* name, const std::string& path, FILE* log)
{
    if (unlinkat(at, name, 0) == 0 || errno == ENOENT)
        return true;
    LogLeft(log, path, errno);
    return false;
}

// The subdirectory name of the open directory at, with everything below it.
bool RemoveSubdirectory(int at, const char* name, const std::string& path, FILE* log)
{
    // Opened without following a link: one put at the name meanwhile is
    // removed as the link it is, never descended through.
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            return RemoveFileEntry(at, name, path, log);
        if (errno == ENOENT)
            return true;
        LogLeft(log, path, errno);
        return false;
    }
    const bool emptied = RemoveEntries(fd, path, log);
    close(fd);
    return emptied && RemoveEmptiedDirectory(at, name, path, log);
}

// Empties the open directory fd, whose path is path; true when it is empty.
// Every entry is tried, whatever became of the ones before.
bool RemoveEntries(int fd, const std::string& path, FILE* log)
{
    std::vector<Entry> entries;
    if (!ReadEntries(fd, entries)) {
        LogLeft(log, path, errno);
        return false;
    }
    bool emptied = true;
    for (const Entry& entry : entries) {
        const std::string child = path + "/" + entry.name;
        const char* name = entry.name.c_str();
        if (!(entry.directory ? RemoveSubdirectory(fd, name, child, log) : RemoveFileEntry(fd, name, child, log)))
            emptied = false;
    }
    return emptied;
}

bool HoldsAnyFileBelow(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<Entry> entries;
    ReadEntries(fd, entries);
    close(fd);
    for (const Entry& entry : entries)
        if (!entry.directory || HoldsAnyFileBelow(dir + "/" + entry.name))
            return true;
    return false;
}

} // namespace

bool NameAsFileText(const std::string& bytes, wxString& text)
{
    // The library's own reading first: under a UTF-8 locale it is the one
    // that gives the bytes back. Under another, the C library's reading does.
    text = wxString(bytes.data(), *wxConvFileName, bytes.size());
    if (GivesBytes(text, bytes))
        return true;
    text = wxString(bytes.data(), wxConvLibc, bytes.size());
    return GivesBytes(text, bytes);
}

wxString PathForLog(const std::string& bytes)
{
    const wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!utf8.empty() && utf8.mb_str(*wxConvCurrent).length() > 0)
        return utf8;
    wxString text;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        text += byte < 0x80 ? wxString(wxUniChar(byte)) : wxString::Format("\\x%02x", byte);
    }
    return text;
}

wxArrayString MatchingNames(const wxString& dir, const wxString& pattern, LinksToDirectories links)
{
    wxArrayString names;
    ForEachMatch(dir, pattern, links, [&names](const std::string& name) {
        wxString text;
        if (NameAsFileText(name, text))
            names.Add(text);
    });
    return names;
}

bool HoldsMatchingEntries(const wxString& dir, const wxString& pattern)
{
    bool holds = false;
    ForEachMatch(dir, pattern, LinksToDirectories::AreDirectories, [&holds](const std::string&) { holds = true; });
    return holds;
}

wxArrayString SubdirectoryNames(const wxString& dir)
{
    std::vector<Entry> entries;
    wxArrayString names;
    if (!ReadEntries(dir, entries))
        return names;
    for (const Entry& entry : entries) {
        wxString text;
        if (entry.directory && NameAsFileText(entry.name, text))
            names.Add(text);
    }
    return names;
}

std::vector<DirectoryEntry> DirectoryEntries(const std::string& dir)
{
    std::vector<Entry> entries;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return entries;
    ReadEntries(fd, entries);
    close(fd);
    return entries;
}

bool HoldsAnyFileBelow(const wxString& dir)
{
    return HoldsAnyFileBelow(Bytes(dir));
}

bool RemoveEntry(const wxString& path, FILE* log)
{
    const std::string bytes = Bytes(path);
    struct stat st;
    if (lstat(bytes.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || unlink(bytes.c_str()) == 0 || errno == ENOENT)
        return true;
    LogLeft(log, bytes, errno);
    return false;
}

bool RemoveDirectoryTree(const wxString& directory, FILE* log)
{
    const std::string top = Bytes(directory);
    struct stat st;
    if (lstat(top.c_str(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        // A link to a directory goes as a link; a link to anything else is no tree.
        struct stat target;
        if (stat(top.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
            return true;
        if (unlink(top.c_str()) == 0 || errno == ENOENT)
            return true;
        LogLeft(log, top, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LogLeft(log, top, errno);
        return false;
    }
    const bool emptied = RemoveEntries(fd, top, log);
    close(fd);
    return emptied && RemoveEmptiedDirectory(AT_FDCWD, top.c_str(), top, log);
}
