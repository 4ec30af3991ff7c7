// Writes the installation log: its header and its time-stamped lines.
#include "setup/Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <wx/filename.h>
#include <wx/strconv.h>

namespace {

wxString FormatLogTime(const wxDateTime& time)
{
    return time.Format("%c");
}

// The line in the C library's multibyte encoding; empty when it cannot be converted.
wxCharBuffer ToLocale(const wxString& line)
{
    return line.mb_str(*wxConvCurrent);
}

// An empty HOME names no directory; the library would take the root directory
// for it. Like an unset HOME it gives way to the user's home from the password
// database.
bool HomeIsEmpty()
{
    const char* home = getenv("HOME");
    return home && !*home;
}

wxString PasswordHome()
{
    const struct passwd* user = getpwuid(getuid());
    return user && user->pw_dir && *user->pw_dir ? wxString(user->pw_dir, *wxConvFileName) : wxString();
}

} // namespace

wxString GetLogPath()
{
    wxFileName name;
    const wxString passwordHome = HomeIsEmpty() ? PasswordHome() : wxString();
    if (!passwordHome.empty())
        name.AssignDir(passwordHome);
    else
        name.AssignHomeDir();
    name.SetFullName("setup.log");
    return name.GetFullPath();
}

// The log may lie in a directory that another user controls (sudo keeping the
// caller's HOME). Root appends only to a plain file of its own name: a final
// symbolic link is not followed, a FIFO does not block the open, and whatever
// was opened is refused unless it is a regular file with a single link, so
// that neither a link nor a hard link turns the log into a write to a system
// file.
FILE* OpenLog(const wxString& path, const wxDateTime& started)
{
    const int fd = open(path.fn_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0666);
    if (fd < 0)
        return nullptr;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
        close(fd);
        return nullptr;
    }
    FILE* log = fdopen(fd, "a");
    if (!log) {
        close(fd);
        return nullptr;
    }
    // Each line reaches the file at once: the log of a run that is killed or
    // crashes shows how far it got.
    setvbuf(log, nullptr, _IOLBF, 0);
    fprintf(log, "--- Installer started on %s\n", static_cast<const char*>(ToLocale(FormatLogTime(started))));
    return log;
}

void CloseLog(FILE* log)
{
    if (log)
        fclose(log);
}

void WriteLog(FILE* log, const wxString& text)
{
    if (!log)
        return;
    const wxString line = FormatLogTime(wxDateTime::Now()) + ": " + text + "\n";
    const wxCharBuffer bytes = ToLocale(line);
    if (bytes.length() > 0)
        fputs(bytes, log);
}

void WriteLogContinuation(FILE* log, const wxString& line)
{
    if (!log)
        return;
    const wxCharBuffer bytes = ToLocale(line);
    fprintf(log, "   %s\n", bytes.data() ? bytes.data() : "");
}
