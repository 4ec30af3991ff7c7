// The backup of the system's own CAPI libraries and headers inside the
// installation directory, in the layout every version of this installer
// restores: backup/lib holds what came from the 32-bit library directory
// (/usr/lib32, or /usr/lib without it), backup/lib64 what came from /usr/lib64,
// backup/include what came from /usr/include. An older version puts these back
// into the directories as it finds them and then deletes the whole backup.
//
// What the layout cannot say, the directory each was really taken from (a
// /usr/lib32 made after the installation must not draw the system's library
// out of /usr/lib), is noted in the record backup/origins, which older
// versions neither restore nor need. The record only chooses between /usr/lib
// and /usr/lib32 for backup/lib: no record, however rewritten, sends a backup
// anywhere but into the directory it may have come from.
#pragma once

#include <cstdio>

#include <wx/string.h>

enum class BackupPlace { Lib, Lib64, Include };

// The backup directory of place: INSTALL/backup/lib, lib64 or include.
wxString BackupDir(const wxString& installDir, BackupPlace place);

// Moves the entries of systemDir that match pattern into place's backup
// directory, after noting systemDir in the record. Nothing when none matches.
void BackUpInto(const wxString& installDir, BackupPlace place, const wxString& systemDir, const wxString& pattern);

// Copies the entry name of systemDir into place's backup directory, noted as
// above; the entry itself stays. True once the copy is on disk.
bool KeepCopyIn(const wxString& installDir, BackupPlace place, const wxString& systemDir, const wxString& name);

// Puts every entry of the backup back where it came from: this layout by its
// record, the layouts of earlier versions (backup/system/<path>, files directly
// in backup, this layout without a record) by their own rules. Then the backup
// goes. When an entry cannot go back (it may not: another directory, another
// name, a destination inside the installation directory or the entry itself),
// the whole backup stays for a later attempt, the log says so, and the result
// is false.
bool RestoreBackup(const wxString& installDir, FILE* log);
