// Adds the driver's entry to init's table and takes it out again, every other byte kept.
#include "integrate/Inittab.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <wx/buffer.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/strconv.h>

#include "setup/RegularFile.h"

namespace {

const char* const kDriverEntryPattern = "^cp:[0-9S]*:wait.*$";
const char* const kEndMarkerPattern = "^# [Ee]nd of .*$";
const char* const kDriverEntryPrefix = "cp:0123456S:wait:";

// One line of the table: its text runs from start to end, its line end from
// end to next.
struct Line {
    bool found;
    size_t start;
    size_t end;
    size_t next;
};

// A line ends at LF, at CRLF or at a CR alone; the last one may have no end.
Line LineFrom(const wxString& table, size_t start)
{
    const size_t end = table.find_first_of("\r\n", start);
    if (end == wxString::npos)
        return {true, start, table.length(), table.length()};
    size_t next = end + 1;
    if (table[end] == '\r' && next < table.length() && table[next] == '\n')
        ++next;
    return {true, start, end, next};
}

// The first line whose text (without its line end) matches the pattern.
Line FindLine(const wxString& table, const char* pattern)
{
    const wxRegEx regex(pattern);
    for (size_t start = 0; start < table.length();) {
        const Line line = LineFrom(table, start);
        if (regex.Matches(table.substr(line.start, line.end - line.start)))
            return line;
        start = line.next;
    }
    return {false, 0, 0, 0};
}

// The file behind a path that may be a symbolic link.
wxString RealPath(const wxString& path)
{
    char resolved[PATH_MAX];
    return realpath(path.fn_str(), resolved) ? wxString(resolved, *wxConvFileName) : path;
}

} // namespace

wxString WithoutInittabEntry(const wxString& table)
{
    const Line entry = FindLine(table, kDriverEntryPattern);
    wxString result(table);
    if (entry.found)
        result.erase(entry.start, entry.next - entry.start);
    return result;
}

wxString WithInittabEntry(const wxString& table, const wxString& runlevelScriptPath)
{
    const wxString entry = kDriverEntryPrefix + runlevelScriptPath + "\n";
    const Line marker = FindLine(table, kEndMarkerPattern);
    if (marker.found)
        return table.substr(0, marker.start) + entry + table.substr(marker.start);

    // A last line without its line end would run into the appended entry.
    const bool unterminated = !table.empty() && table.Last() != '\n' && table.Last() != '\r';
    return table + (unterminated ? "\n" : "") + entry;
}

bool ReadInittab(const wxString& path, wxString& table)
{
    wxMemoryBuffer bytes;
    if (!ReadRegularFile(path, bytes))
        return false;
    table = bytes.IsEmpty() ? wxString()
                            : wxString(static_cast<const char*>(bytes.GetData()), wxConvISO8859_1, bytes.GetDataLen());
    return true;
}

bool WriteInittab(const wxString& path, const wxString& table)
{
    wxLogNull quiet;
    // Every character is one byte; a character beyond ISO 8859-1 cannot be written.
    const wxCharBuffer bytes = table.mb_str(wxConvISO8859_1);
    if (bytes.length() != table.length())
        return false;

    const wxString target = RealPath(path);
    struct stat original;
    if (stat(target.fn_str(), &original) != 0 || !S_ISREG(original.st_mode))
        return false;

    wxFile temporary;
    const wxString temporaryPath = wxFileName::CreateTempFileName(target + ".", &temporary);
    if (temporaryPath.empty())
        return false;
    // The owner first: changing it may clear set-id bits of the mode.
    const bool written = temporary.Write(bytes.data(), bytes.length()) == bytes.length() &&
                         fchown(temporary.fd(), original.st_uid, original.st_gid) == 0 &&
                         fchmod(temporary.fd(), original.st_mode & 07777) == 0 && temporary.Flush() &&
                         temporary.Close();
    if (!written || wxRename(temporaryPath, target) != 0) {
        temporary.Close();
        wxRemoveFile(temporaryPath);
        return false;
    }
    return true;
}

void RemoveInittabEntry(const wxString& path)
{
    wxString table;
    if (!ReadInittab(path, table))
        return;
    const wxString edited = WithoutInittabEntry(table);
    if (edited != table)
        WriteInittab(path, edited);
}

void AddInittabEntry(const wxString& path, const wxString& runlevelScriptPath)
{
    wxString table;
    if (ReadInittab(path, table))
        WriteInittab(path, WithInittabEntry(table, runlevelScriptPath));
}
