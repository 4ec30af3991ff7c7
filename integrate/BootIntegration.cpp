// Placeholder until this step is written.
#include "setup/Setup.h"

bool Setup::WriteScripts(wxString&) { return true; }
void Setup::WriteUdevRules() {}
void Setup::HookIntoBoot(const wxString&) {}
void Setup::StartDriver() {}
