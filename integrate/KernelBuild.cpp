// Placeholder until this step is written.
#include "setup/Setup.h"

bool Setup::BuildKernelModule(const wxString&) { return true; }
