// Placeholder until this step is written.
#include "integrate/FileTools.h"

bool WriteScript(const wxString&, LineTemplate, const wxString&, FILE*) { return false; }
void RemoveIfExists(const wxString&) {}
void CopyIfExists(const wxString&, const wxString&) {}
void MoveFile(const wxString&, const wxString&) {}
void BackupFiles(const wxString&, const wxString&, const wxString&) {}
void RestoreFiles(const wxString&, const wxString&, const wxString&) {}
void RemoveTree(const wxString&) {}
wxString GetPackageSubdirFilePath(const wxString&, const wxString&) { return wxString(); }
wxString Get32BitLibraryDir() { return "/usr/lib"; }
