// Placeholder until this step is written.
#include "setup/Setup.h"

bool Setup::PreInstall() { return true; }
