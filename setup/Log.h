// The installation log in the user's home directory.
#pragma once

#include <cstdio>

#include <wx/datetime.h>
#include <wx/string.h>

// The installation log: "setup.log" in the home directory, appended to by every run.

// Full path of the log file of the user running the installer.
wxString GetLogPath();

// Opens the log for appending and writes its header line with the given start
// time; null when the file cannot be opened or is anything but a regular file
// with a single link (a symbolic link, a FIFO, a device, a directory).
FILE* OpenLog(const wxString& path, const wxDateTime& started);

void CloseLog(FILE* log);

// One time-stamped entry; the text is taken literally.
void WriteLog(FILE* log, const wxString& text);

// One time-stamped entry from a printf-style format and its arguments.
template <typename... Args>
void WriteLog(FILE* log, const wxString& format, Args... args)
{
    if (log)
        WriteLog(log, wxString::Format(format, args...));
}

// One untimestamped line of a command's output: three blanks, the line, a line feed.
void WriteLogContinuation(FILE* log, const wxString& line);
