// Walking directories by the bytes of their entries' names, as they are on
// disk. The library's directory listing converts each name through one
// character set and its file functions convert it back through another: under
// an ISO 8859-1 locale a UTF-8 name comes back as other bytes, and the entry
// is missed. These functions never convert a name they act on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

// The text the library's file functions turn back into exactly these bytes;
// false for a name no text stands for in this locale (bytes that are not
// UTF-8 under a UTF-8 locale or "C").
bool NameAsFileText(const std::string& bytes, wxString& text);

// A path for the log and the console: the name as read in the locale's
// encoding where it can be written in it, else with its bytes above 0x7f
// written as \xNN.
wxString PathForLog(const std::string& bytes);

enum class LinksToDirectories { AreDirectories, AreEntries };

// The names of dir's entries that are not directories and match pattern ("*"
// and "?" wildcards; names beginning with "." never match), as text for the
// file functions. Where links count as directories, a link to a directory is
// left out and a dangling link is listed. A name no text stands for is left
// out too; HoldsMatchingEntries still sees it.
wxArrayString MatchingNames(const wxString& dir, const wxString& pattern,
                            LinksToDirectories links = LinksToDirectories::AreDirectories);
bool HoldsMatchingEntries(const wxString& dir, const wxString& pattern);

// The names of dir's subdirectories, hidden ones included; a link to a
// directory is not one.
wxArrayString SubdirectoryNames(const wxString& dir);

struct DirectoryEntry {
    std::string name;   // its bytes on disk
    bool directory;     // a directory itself, not a link to one
};

// All entries of the directory whose path has these bytes, hidden ones
// included, "." and ".." left out; none when it cannot be read. A link is
// never followed, at the top or inside.
std::vector<DirectoryEntry> DirectoryEntries(const std::string& dir);

// Whether anything but directories lies anywhere below dir (links are not
// followed).
bool HoldsAnyFileBelow(const wxString& dir);

// Removes the file or link at path (a link as a link, whatever it points to);
// a directory is left alone. True when nothing but a directory is left there,
// also when there was nothing; else the log says why.
bool RemoveEntry(const wxString& path, FILE* log);

// Removes directory with everything below it, depth first, never through a
// link: a link at the top or inside is removed as a link. Each entry that
// cannot be removed is named in the log with the reason and the walk goes on.
// A directory that is a mount point is emptied and stays, with a log line: it
// is not the installation's. True when nothing else is left, also when there
// was nothing; a path that is no directory is left alone.
bool RemoveDirectoryTree(const wxString& directory, FILE* log);
