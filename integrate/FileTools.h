// The file operations the installation and removal steps share: scripts, copies, moves, backups.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include <wx/arrstr.h>
#include <wx/string.h>

// A built-in script or Makefile: lines without terminators, ended by a null pointer.
using LineTemplate = const char* const*;

// Replaces the file at path by the template's lines, "##OEMPATH##" replaced by
// value, with mode 0755. False (and "Failed to create script %s" in the log) when
// the file cannot be created or written whole; nothing is left at the path then.
bool WriteScript(const wxString& path, LineTemplate lines, const wxString& value, FILE* log);

// Removes whatever stands at path, unless it is a directory, so that a file
// can be made there: a link or a device would take what is written, a FIFO
// would hold the creation up until something reads it.
void ClearWayForFile(const wxString& path);
// Removes the file at path, or the link there to a file; anything else stays.
// What cannot be removed is named in the log, with the reason.
void RemoveIfExists(const wxString& path, FILE* log = nullptr);
// A copy that fails leaves the destination as it was, prints nothing and
// returns false (a missing source is no failure). A move that fails leaves its
// source where it was and no partial copy at the destination.
bool CopyIfExists(const wxString& source, const wxString& destination);
void MoveFile(const wxString& source, const wxString& destination);
// Copies a file, or a link as a link, to destination, replacing what is there
// in one rename; true once the copy and its directory entry are on disk. The
// copy keeps the mode, the owner and the times, as a move would. Anything else
// at source (a directory, a FIFO, a device) is not copied.
bool CopyDurably(const wxString& source, const wxString& destination);
// Replaces the file at path by one holding bytes, on disk with its directory
// entry once it returns true; what stood there before stays on failure.
bool WriteFileDurably(const wxString& path, const std::string& bytes, mode_t mode);
// Flushes a directory's entries to disk: a name made, renamed or removed in it
// survives a power cut.
bool SyncDirectory(const wxString& dir);
void BackupFiles(const wxString& systemDir, const wxString& backupDir, const wxString& pattern);
// Moves each entry of backupDir that matches pattern to its name in systemDir,
// over whatever holds that name, by the names' bytes as they are on disk. An
// entry whose name in systemDir is the entry itself (the same file, reached
// directly or through a link on the way) stays, with a line in log.
void RestoreFiles(const wxString& backupDir, const wxString& systemDir, const wxString& pattern,
                  FILE* log = nullptr);
// Removes a directory tree, by its entries' names as they are on disk. A link
// at the top, like every link inside, is removed as a link: the tree never
// reaches out through one. True when nothing of it is left; the log names
// each entry that could not be removed.
bool RemoveTree(const wxString& directory, FILE* log = nullptr);
wxString GetPackageSubdirFilePath(const wxString& subdir, const wxString& name);

// "/usr/lib32" when it is a directory, else "/usr/lib".
wxString Get32BitLibraryDir();

// True when both paths name one entry (same device and inode): links on the
// way to either are followed, a link at the end is the link itself.
bool IsSameEntry(const wxString& first, const wxString& second);

// True when both paths name one directory (same device and inode), however
// many links lie on the way.
bool SameDirectory(const wxString& first, const wxString& second);

// Flushes to disk the file system that holds the open file fd; on a kernel
// that cannot flush one file system alone (before 2.6.39), all of them.
// 0, or the flush's error: with EIO (a failing or pulled disk, a network file
// system that lost its server) what was written may not be on disk.
int SyncFileSystemOf(int fd);

// The log line of a flush of the file system of dir that failed with error.
void LogFailedFlush(FILE* log, const wxString& dir, int error);

// Flushes to disk the file systems that hold the given paths (or, for a path
// that no longer exists, its nearest existing ancestor), each one once. False
// when a flush failed; the log names the directory and the error.
bool SyncFileSystems(const wxArrayString& paths, FILE* log);

// SyncFileSystems for every place an installation or removal writes to: the
// installation directory, the library, header and tool directories and /etc.
bool SyncInstallationPlaces(const wxString& installDir, FILE* log);
