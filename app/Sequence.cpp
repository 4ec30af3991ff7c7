// Placeholder until this step is written.
#include "app/ConsoleSetup.h"

int ConsoleSetup::RunSequence(const wxString&) { return 0; }
bool IsRoot() { return true; }
wxString FormatSize(wxLongLong) { return wxString(); }
