// Placeholder until this step is written.
#include "setup/Setup.h"

bool Setup::CheckSystem(const wxString& dir) { LoadOemInfo(dir); return true; }
