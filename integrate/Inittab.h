// The driver's entry in init's table, for systems without runlevel directories.
#pragma once

#include <wx/string.h>

// init's table, "/etc/inittab", and the driver's entry in it. The table's text
// is held one character per byte (ISO 8859-1): whatever encoding its lines are
// in, every line keeps its bytes and its own line end (LF, CRLF, CR, or none on
// the last line) through an edit.

// The table without its first line matching "^cp:[0-9S]*:wait.*$" (the line
// and its line end go); unchanged when no line matches.
wxString WithoutInittabEntry(const wxString& table);

// The table with the line "cp:0123456S:wait:" + runlevelScriptPath and a line
// feed inserted before the first line matching "^# [Ee]nd of .*$", or else
// appended at the end, after giving a last line without a line end its line feed.
wxString WithInittabEntry(const wxString& table, const wxString& runlevelScriptPath);

// Reads the table at path, links followed. False, silently, when the path is
// not a regular file or cannot be read.
bool ReadInittab(const wxString& path, wxString& table);

// Replaces the content of the regular file at path (or behind the symbolic
// link at path, which stays a link) by the table: written to a temporary file
// beside it with the old file's owner and mode, flushed to disk and renamed over
// it, so that the table is never missing or half written. False, silently, with
// the old file untouched, when any of this fails.
bool WriteInittab(const wxString& path, const wxString& table);

// The edits of the installation steps on the file at path; a missing or
// unreadable table is left alone, and one that the edit does not change is not
// written.
void RemoveInittabEntry(const wxString& path);
void AddInittabEntry(const wxString& path, const wxString& runlevelScriptPath);
